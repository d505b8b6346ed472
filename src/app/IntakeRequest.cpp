/*
 * Turns text and URLs from outside into normalised local file URLs and bounds how much one request
 * carries. Command-line arguments pass through argumentURL and service items through
 * serviceItemURL; both send URIs to localFileURL and plain paths straight to cleanPath, so either
 * route ends in the same spelling of a path. LaunchArguments::parse splits the command line into a
 * mode and items, then trims from the end until withinLimits accepts the list. Nothing is kept
 * between calls, but cleanPath may consult the file system.
 */
#include "app/IntakeRequest.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace sorvane {

namespace IntakeRequest {

bool withinLimits(const QStringList& items) {
    if (items.size() > maxItems) return false;
    qsizetype bytes = 0;
    for (const QString& item : items) {
        bytes += item.toUtf8().size();
        if (bytes > maxBytes) return false;
    }
    return true;
}

QString cleanPath(const QString& absolutePath) {
    const QList<QStringView> parts = QStringView(absolutePath).split(u'/', Qt::SkipEmptyParts);
    // Checked before any file system lookup, since each ".." below can cost one. With 41 of them
    // the path comes back untouched.
    if (std::count(parts.begin(), parts.end(), u"..") > maxParentSteps) return absolutePath;
    QString result;  // empty: the root
    for (const QStringView part : parts) {
        if (part == u".") continue;
        if (part == u"..") {
            if (result.isEmpty()) continue;
            const QFileInfo info(result);
            if (info.isSymLink()) {
                // The parent of a link is the parent of its target: if /w/link points to /d/sub,
                // "/w/link/../a.txt" becomes "/d/a.txt", not "/w/a.txt". A target of "/" is stored
                // as empty, the form the root has in this loop.
                const QString target = info.canonicalFilePath();
                if (target.isEmpty()) return absolutePath;  // a dangling link: nothing to clean towards
                result = target == QLatin1String("/") ? QString() : target;
            }
            result.truncate(std::max<qsizetype>(0, result.lastIndexOf(u'/')));
            continue;
        }
        result += u'/';
        result += part;
    }
    return result.isEmpty() ? QStringLiteral("/") : result;
}

std::optional<QUrl> localFileURL(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString path = url.path();
    // path() is percent-decoded, so a "%00" in the URL shows up here as a null character and is
    // refused.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return std::nullopt;
    return QUrl::fromLocalFile(cleanPath(path));
}

QList<QUrl> localFileURLs(const QList<QUrl>& urls) {
    QList<QUrl> result;
    result.reserve(urls.size());
    for (const QUrl& url : urls) {
        if (auto local = localFileURL(url)) result << *local;
    }
    return result;
}

bool looksLikeURI(const QString& text) {
    // The "//" is required so that a file named "a:b.txt" still counts as a path; only "file:" is
    // recognised without it.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || scheme.match(text).hasMatch();
}

std::optional<QUrl> serviceItemURL(const QString& item) {
    if (item.isEmpty() || item.contains(QChar(0))) return std::nullopt;
    if (item.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(cleanPath(item));
    if (looksLikeURI(item)) return localFileURL(QUrl(item, QUrl::StrictMode));
    return std::nullopt;
}

std::optional<QUrl> argumentURL(const QString& argument, const QString& workingDirectory) {
    if (argument.isEmpty() || argument.contains(QChar(0))) return std::nullopt;
    if (looksLikeURI(argument)) return localFileURL(QUrl(argument, QUrl::StrictMode));
    return QUrl::fromLocalFile(cleanPath(QDir(workingDirectory).absoluteFilePath(argument)));
}

}  // namespace IntakeRequest

LaunchArguments LaunchArguments::parse(const QStringList& arguments, const QString& workingDirectory) {
    LaunchArguments result;
    // Only the first "--" is swallowed. After it, "--service" or another "--" is an ordinary item,
    // so files with such names can be opened.
    bool options = true;
    QStringList items;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && argument == QLatin1String("--service")) {
            result.mode = Mode::service;
        } else {
            items << argument;
        }
    }
    if (items.size() > IntakeRequest::maxItems) {
        result.dropped = items.size() - IntakeRequest::maxItems;
        items = items.mid(0, IntakeRequest::maxItems);
    }
    if (result.mode == Mode::service) {
        // Sent as they are: the receiver decides what is a file.
        while (!IntakeRequest::withinLimits(items)) {
            // Ends at the latest with an empty list, which is within the limits; a single item
            // above maxBytes is therefore dropped too.
            items.removeLast();
            ++result.dropped;
        }
        result.serviceItems = items;
        return result;
    }
    for (const QString& item : items) {
        if (auto url = IntakeRequest::argumentURL(item, workingDirectory)) result.files << *url;
    }
    // The byte limit is measured on the encoded URLs, where a space takes three bytes ("%20").
    // encoded and files run in parallel, so both must lose their last entry together.
    QStringList encoded;
    for (const QUrl& url : result.files) encoded << url.toString(QUrl::FullyEncoded);
    while (!IntakeRequest::withinLimits(encoded)) {
        encoded.removeLast();
        result.files.removeLast();
        ++result.dropped;
    }
    return result;
}

}  // namespace sorvane
