/*
 * Joins a relative path to a root and accepts it only if it stays below, first by text, then by
 * resolved links.
 */
#include "platform/PathSafety.h"

#include <QDir>
#include <QFileInfo>

namespace sorvane {

std::optional<QString> pathInside(const QString& root, const QString& relative) {
    const QString cleanRoot = QDir::cleanPath(root);
    const QString candidate = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relative);
    // The trailing slash keeps siblings out: for root /data, /data2/x fails the test, and so does
    // /data itself.
    const QString prefix = cleanRoot + QLatin1Char('/');
    if (!candidate.startsWith(prefix)) return std::nullopt;
    const QFileInfo info(candidate);
    if (info.exists()) {
        const QString canonicalRoot = QFileInfo(cleanRoot).canonicalFilePath();
        const QString canonical = info.canonicalFilePath();
        if (canonicalRoot.isEmpty() || !canonical.startsWith(canonicalRoot + QLatin1Char('/')))
            return std::nullopt;
    }
    return candidate;
}

}  // namespace sorvane
