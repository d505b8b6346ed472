#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace sorvane {

// One performed move, kept in memory so that it can be reverted. Never stored
// on disk; a single-file revert finds its move by fileName.
struct MoveOperation {
    QUuid id;
    QUrl sourceURL;
    QUrl destinationURL;
    QDateTime timestamp;
    QString fileName;  // last path component of sourceURL
    // The moved file as the move left it at destinationURL, so that a revert
    // takes back only that file and never one that another program has put
    // there since; edits and touches keep it the same file. An inode of 0
    // means not recorded.
    quint64 inode = 0;
    std::optional<qint64> birthTimeNs;  // where the file system records it
};

}  // namespace sorvane
