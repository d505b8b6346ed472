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
};

}  // namespace sorvane
