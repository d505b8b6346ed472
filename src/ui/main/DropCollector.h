#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QObject;

namespace sorvane::ui {

// The one way the main window's three drop targets read a drop: they accept
// drags that carry URLs; each drop is collected on its own, and its local
// file URLs are handed on once all of them are read, after the drop handler
// has returned, on the main thread. Remote and non-file URLs are dropped
// silently; a drop without any file is still accepted and routes nothing.
namespace DropCollector {

using Route = std::function<void(const QList<QUrl>& urls)>;

// The local file URLs among the data's URLs, in their order.
QList<QUrl> localFiles(const QMimeData* data);

void dragEnter(QDragEnterEvent* event);
void dragMove(QDragMoveEvent* event);
// Accepts the drop as a copy (the drag source never deletes anything) and
// calls route later with the drop's files, unless it has none or context
// is gone by then.
void drop(QDropEvent* event, QObject* context, Route route);

}  // namespace DropCollector
}  // namespace sorvane::ui
