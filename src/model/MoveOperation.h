#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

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
    // there since. An inode of 0 means not recorded.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modificationTimeNs = 0;  // nanoseconds since the epoch
};

}  // namespace sorvane
