#pragma once

#include "model/FileItem.h"

#include <QList>
#include <QUrl>

namespace sorvane {

// Turns handed-over URLs into listed files. Stateless.
class FileProcessingHelper {
public:
    struct DuplicateSplit {
        QList<FileItem> newFiles;
        QList<QUrl> duplicates;
    };

    // One FileItem per local URL of a supported kind that names a regular
    // file or nothing at all, in URL order: a missing file is listed (its row
    // shows it missing). Folders, pipes and the like are not documents even
    // when their name says "x.pdf"; the same URL twice gives two items.
    // Each file of a supported kind that is not taken is logged with the
    // reason (a symbolic link, a name that is not valid UTF-8...).
    static QList<FileItem> extractSupportedFiles(const QList<QUrl>& urls);

    // Splits newFiles into those whose URL is not among existingFiles and the
    // URLs of those that are, both in the order of newFiles. Files of one
    // hand-over are not compared with each other.
    static DuplicateSplit findDuplicates(const QList<FileItem>& newFiles, const QList<FileItem>& existingFiles);

    // Earliest addedAt first; equal times keep their order.
    static QList<FileItem> sortFilesByDate(QList<FileItem> files);
};

}  // namespace sorvane
