#pragma once

#include "model/ClassificationResult.h"
#include "model/FileItem.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace sorvane {

// The proposal for one listed file plus the user's later choices. Identified
// by id alone; it owns its FileItem and lists by value.
struct FileSuggestion {
    // Prefix of activeDestinationName while the custom folder is in force.
    static constexpr QLatin1String customPrefix{"Custom:"};

    QUuid id;
    FileItem file;
    QString suggestedFolder;
    double confidence = 0.0;
    QString reasoning;
    QString categoryName;
    bool isContentReadable = false;
    qint64 contentLength = 0;
    bool isEnglish = false;
    bool fileExists = true;
    bool fileExistsAtDestination = false;
    QList<ClassificationResult> topCategories;  // best first, at most 5 from the engine
    std::optional<QUrl> customDestination;
    std::optional<QString> activeDestinationName;
    std::optional<QString> customDestinationName;

    // Whether the custom folder is the destination in force.
    bool isCustomDestinationActive() const {
        return activeDestinationName.has_value() && activeDestinationName->startsWith(customPrefix);
    }

    // Where a move of this file would put it: baseDirectory/<file name>, or,
    // without a base, Documents/<sanitised suggestedFolder>/<file name>.
    // Reads no file and never fails.
    QUrl destinationURL(const std::optional<QUrl>& baseDirectory = std::nullopt) const;

    // A suggested folder name made safe as one path component: no "..", no
    // separators or reserved characters, trimmed, never empty, at most 100
    // user-perceived characters.
    static QString sanitizeFolderName(const QString& name);
};

// The user's Documents folder (XDG user dirs, else ~/Documents).
QString userDocumentsPath();

}  // namespace sorvane
