/*
 * Fixes an item's name, type and size when it is listed; a missing or non-local file gets size 0.
 */
#include "model/FileItem.h"

#include <QFileInfo>

namespace sorvane {

FileItem::FileItem(const QUrl& fileUrl)
    : id(QUuid::createUuid()),
      url(fileUrl),
      name(fileUrl.fileName()),
      type(FileTypes::from(fileUrl)),
      addedAt(QDateTime::currentDateTime()) {
    const QFileInfo info(fileUrl.toLocalFile());
    size = info.exists() ? info.size() : 0;
}

}  // namespace sorvane
