#pragma once

#include <QUrl>

#include <functional>

namespace sorvane::ui {

// What a row asks of the desktop: preview a file, show a file selected in the
// file manager, open a folder.
// None of them reports whether it worked.
namespace DesktopActions {

enum class Kind { Preview, Reveal, OpenFolder };

// The preview is Sorvane's own preview window; onDismiss runs when it closes
// or shows another file.
void preview(const QUrl& file, std::function<void()> onDismiss = {});
// Over the freedesktop file-manager interface on the session bus; when no
// file manager answers, the file's folder is opened instead.
void reveal(const QUrl& file);
void openFolder(const QUrl& folder);

// The folder of a URL: the URL without its last path component.
QUrl folderOf(const QUrl& url);

// Tests take the requests instead of the desktop; an empty handler restores
// the desktop.
using Handler = std::function<void(Kind kind, const QUrl& url)>;
void setHandler(Handler handler);

}  // namespace DesktopActions
}  // namespace sorvane::ui
