/*
 * Hands a request for a file choice on to the panels, and splits added files into new ones and
 * duplicates of the listed ones. Nothing is kept between calls.
 */
#include "app/FileInputManager.h"

#include "app/FileProcessingHelper.h"

namespace sorvane {

void FileInputManager::showFilePicker(PanelProvider* panels, PanelProvider::Completion completion) {
    if (!panels || !completion) return;
    panels->chooseFiles(std::move(completion));
}

FileInputManager::Additions FileInputManager::handleAdditionalFiles(const QList<FileItem>& files,
                                                                    const QList<FileItem>& existingFiles) {
    auto split = FileProcessingHelper::findDuplicates(files, existingFiles);
    // With only duplicates, the listed files go back in their present order; the sorting below
    // happens only when something new arrived.
    if (split.newFiles.isEmpty()) {
        return {{}, existingFiles, std::move(split.duplicates)};
    }
    QList<FileItem> all = FileProcessingHelper::sortFilesByDate(split.newFiles);
    all += FileProcessingHelper::sortFilesByDate(existingFiles);
    return {std::move(split.newFiles), std::move(all), std::move(split.duplicates)};
}

}  // namespace sorvane
