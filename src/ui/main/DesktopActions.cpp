/*
 * Sends each request either to an installed handler, which then replaces the desktop entirely, or
 * to the desktop itself. Previews open in PreviewWindow and folders go to QDesktopServices, while
 * reveal makes a D-Bus call and falls back to opening the folder that folderOf computes. The
 * handler is one process-wide value shared by the three requests.
 */
#include "ui/main/DesktopActions.h"

#include "ui/main/PreviewWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace sorvane::ui::DesktopActions {
namespace {

Handler& handler() {
    static Handler instance;
    return instance;
}

void openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

}  // namespace

void setHandler(Handler h) {
    handler() = std::move(h);
}

QUrl folderOf(const QUrl& url) {
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    return QUrl::fromLocalFile(QFileInfo(path).path());
}

// With a handler installed, onDismiss is dropped without being called.
void preview(const QUrl& file, std::function<void()> onDismiss) {
    if (handler()) return handler()(Kind::Preview, file);
    PreviewWindow::present(file, std::move(onDismiss));
}

void openFolder(const QUrl& folder) {
    if (handler()) return handler()(Kind::OpenFolder, folder);
    openUrl(folder);
}

void reveal(const QUrl& file) {
    if (handler()) return handler()(Kind::Reveal, file);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QUrl folder = folderOf(file);
    if (!bus.isConnected()) return openUrl(folder);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a file manager that is slow to start never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The folder is captured by value because reveal has returned by the time the reply arrives. A
    // missing service and no answer within 5000 ms both end here as errors. The watcher has no
    // parent, so it must delete itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) openUrl(folder);
        w->deleteLater();
    });
}

}  // namespace sorvane::ui::DesktopActions
