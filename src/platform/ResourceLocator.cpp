/*
 * Finds resource files and helper programs by trying a short list of folders in order and
 * returning the first match. path() goes through roots(), which rebuilds its list on every call,
 * so a changed environment variable takes effect at once. helperProgram() has its own folders and
 * ignores that variable. Both lists start from the executable's folder and end with one fixed at
 * build time.
 */
#include "platform/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace sorvane::ResourceLocator {

namespace {

QString executableDir() {
    // applicationDirPath needs an application object; fall back to /proc for
    // tools that look up resources before creating one.
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
    // Resolves the link and drops the last component: /opt/app/bin/tool gives /opt/app/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

}  // namespace

QStringList roots() {
    const QString overridden = qEnvironmentVariable("SORVANE_RESOURCE_DIR");
    QStringList candidates;
    if (!overridden.isEmpty()) {
        // The override is still checked below, so if it names no folder the result is empty, with
        // no fallback to the usual roots.
        candidates << overridden;
    } else {
        const QString exeDir = executableDir();
        if (!exeDir.isEmpty()) {
            candidates << exeDir + QStringLiteral("/../share/sorvane")
                       << exeDir + QStringLiteral("/../../resources");
        }
        candidates << QStringLiteral(SORVANE_INSTALL_DATADIR);
    }
    QStringList result;
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isDir()) continue;
        // Cleaning folds ".." away, so that different spellings of one folder compare equal:
        // /opt/app/bin/../share/sorvane becomes /opt/app/share/sorvane.
        const QString absolute = QDir::cleanPath(info.absoluteFilePath());
        if (!result.contains(absolute)) result << absolute;
    }
    return result;
}

std::optional<QString> path(const QString& name, const QString& type) {
    const QString relative = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    for (const QString& root : roots()) {
        const QString candidate = root + QLatin1Char('/') + relative;
        const QFileInfo info(candidate);
        // A folder of the same name does not end the search; the next root is tried.
        if (info.exists() && !info.isDir()) return candidate;
    }
    return std::nullopt;
}

std::optional<QString> helperProgram(const QString& name) {
    QStringList folders;
    const QString exeDir = executableDir();
    if (!exeDir.isEmpty())
        folders << exeDir << exeDir + QLatin1Char('/') + QStringLiteral(SORVANE_HELPER_DIR_FROM_BIN);
    folders << QStringLiteral(SORVANE_INSTALL_HELPER_DIR);
    for (const QString& folder : folders) {
        const QFileInfo info(folder + QLatin1Char('/') + name);
        // A file without execute permission is passed over, so a later folder can still supply the
        // program.
        if (info.isFile() && info.isExecutable()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return std::nullopt;
}

}  // namespace sorvane::ResourceLocator
