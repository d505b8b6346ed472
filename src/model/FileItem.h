#pragma once

#include "model/FileType.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <QUuid>

namespace sorvane {

// One listed file. Equality and hashing are by id alone: listing the same URL
// twice gives two different items.
struct FileItem {
    QUuid id;
    QUrl url;
    QString name;
    qint64 size = 0;
    FileType type = FileType::unsupported;
    QDateTime addedAt;
    bool isMoved = false;

    FileItem() = default;
    explicit FileItem(const QUrl& url);

    friend bool operator==(const FileItem& a, const FileItem& b) { return a.id == b.id; }
};

inline size_t qHash(const FileItem& item, size_t seed = 0) { return qHash(item.id, seed); }

}  // namespace sorvane
