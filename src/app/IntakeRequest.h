#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace sorvane {

// What reaches the application from outside its window (the command line, a
// second launch, the file manager's action) is foreign input: only local
// files pass, and one request is bounded in size.
namespace IntakeRequest {

inline constexpr qsizetype maxItems = 1000;
inline constexpr qsizetype maxBytes = 1024 * 1024;

// True when the items fit in one request: at most maxItems, at most maxBytes
// of UTF-8 text in all.
bool withinLimits(const QStringList& items);

// The file URL of a local file named by a file URL ("file:///a.pdf",
// "file://localhost/a.pdf"); none for other schemes, a remote host, or a URL
// without an absolute path. Query and fragment are dropped.
std::optional<QUrl> localFileURL(const QUrl& url);

// Keeps the local file URLs of the list, in order, normalised.
QList<QUrl> localFileURLs(const QList<QUrl>& urls);

// One item of the Services message: a file URL or an absolute path. Anything
// else (plain text, a relative path, a remote URL) gives none.
std::optional<QUrl> serviceItemURL(const QString& item);

// One command-line argument naming a file: a path (relative ones taken under
// workingDirectory) or a URI; only local files give a URL.
std::optional<QUrl> argumentURL(const QString& argument, const QString& workingDirectory);

// An absolute local path without "." components, repeated slashes or "..":
// "/w/./a.txt" and "/w/x/../a.txt" give "/w/a.txt", so one file has one
// spelling. A ".." that follows a symbolic link leaves the link's target, so
// there the file system resolves the path up to it; a path of more than
// maxParentSteps ".." is left as it is (no user types that many).
QString cleanPath(const QString& absolutePath);
inline constexpr int maxParentSteps = 40;

// True when text starts like a URI ("scheme://", or "file:").
bool looksLikeURI(const QString& text);

}  // namespace IntakeRequest

// The program's command line: "sorvane FILE..." (paths or file URIs, what a
// desktop's Open With runs) or "sorvane --service ITEM..." (the file manager's
// action, the items sent as they are).
struct LaunchArguments {
    enum class Mode { open, service };
    Mode mode = Mode::open;
    // open: the files as URLs (remote and unusable ones left out);
    // service: the items verbatim.
    QList<QUrl> files;
    QStringList serviceItems;
    // Items the caps left out (counted for a warning).
    qsizetype dropped = 0;

    // Parses the arguments after the program name (the caller has handled
    // --help and --version). "--" ends the options.
    static LaunchArguments parse(const QStringList& arguments, const QString& workingDirectory);
};

}  // namespace sorvane
