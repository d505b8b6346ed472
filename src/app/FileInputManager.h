#pragma once

#include "app/PanelProvider.h"
#include "model/FileItem.h"

#include <QList>
#include <QUrl>

namespace sorvane {

// File intake through the file panel and additions to a listed run. Stateless.
class FileInputManager {
public:
    struct Additions {
        QList<FileItem> newFiles;  // in intake order, for classification
        QList<FileItem> allFiles;  // the new files then the listed ones, each group by addedAt
        QList<QUrl> duplicateURLs;
    };

    // Opens the file panel without blocking; completion receives the chosen
    // URLs in the panel's order, once, and only when the user confirms.
    static void showFilePicker(PanelProvider* panels, PanelProvider::Completion completion);

    static Additions handleAdditionalFiles(const QList<FileItem>& files, const QList<FileItem>& existingFiles);
};

}  // namespace sorvane
