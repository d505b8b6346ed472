#include "app/FileProcessingHelper.h"

#include "platform/SafeFileMove.h"

#include <QSet>

#include <algorithm>

namespace sorvane {

QList<FileItem> FileProcessingHelper::extractSupportedFiles(const QList<QUrl>& urls) {
    QList<FileItem> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        if (FileTypes::from(url) == FileType::unsupported) continue;
        if (!SafeFileMove::isRegularFile(url.toLocalFile())) continue;
        files.append(FileItem(url));
    }
    return files;
}

FileProcessingHelper::DuplicateSplit FileProcessingHelper::findDuplicates(
    const QList<FileItem>& newFiles, const QList<FileItem>& existingFiles) {
    QSet<QUrl> listed;
    listed.reserve(existingFiles.size());
    for (const FileItem& file : existingFiles) listed.insert(file.url);

    DuplicateSplit split;
    for (const FileItem& file : newFiles) {
        if (listed.contains(file.url)) {
            split.duplicates.append(file.url);
        } else {
            split.newFiles.append(file);
        }
    }
    return split;
}

QList<FileItem> FileProcessingHelper::sortFilesByDate(QList<FileItem> files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const FileItem& a, const FileItem& b) { return a.addedAt < b.addedAt; });
    return files;
}

}  // namespace sorvane
