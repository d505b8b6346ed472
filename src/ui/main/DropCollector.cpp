/*
 * Filters drags by whether they carry URLs and turns a drop into a list of local file URLs. The
 * drag handlers look only at the presence of URLs; the files themselves are checked in drop,
 * through localFiles. That list is copied into a queued call, so the route runs from the event
 * loop and not inside the drop event.
 */
#include "ui/main/DropCollector.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>

namespace sorvane::ui::DropCollector {
namespace {

// A file URL naming another host is refused, since its path would be looked up on this machine.
bool isLocalFile(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return false;
    const QString host = url.host();
    return (host.isEmpty() || host == QLatin1String("localhost")) && !url.toLocalFile().isEmpty();
}

bool carriesUrls(const QMimeData* data) {
    return data != nullptr && data->hasUrls();
}

}  // namespace

QList<QUrl> localFiles(const QMimeData* data) {
    QList<QUrl> urls;
    if (!carriesUrls(data)) return urls;
    for (const QUrl& url : data->urls()) {
        if (!isLocalFile(url)) continue;
        // "file://localhost/a" and "file:///a" are the same file.
        urls << QUrl::fromLocalFile(url.toLocalFile());
    }
    return urls;
}

void dragEnter(QDragEnterEvent* event) {
    if (!carriesUrls(event->mimeData())) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void dragMove(QDragMoveEvent* event) {
    if (!carriesUrls(event->mimeData())) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void drop(QDropEvent* event, QObject* context, Route route) {
    // The drag's data lives only as long as this event: read it now.
    const QList<QUrl> urls = localFiles(event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (urls.isEmpty() || !route) return;
    // Qt discards the queued call if context is destroyed first, so a route may capture context
    // itself.
    QMetaObject::invokeMethod(
        context, [urls, route = std::move(route)] { route(urls); }, Qt::QueuedConnection);
}

}  // namespace sorvane::ui::DropCollector
