/*
 * Finds the user's home, data, configuration and document folders, and creates private ones. The
 * environment comes first, and home() is the base that the other fallbacks build on. Nothing is
 * cached, so two calls may differ if the environment changed between them. ownFolders gathers the
 * cleaned list that isInOwnFolder tests paths against.
 */
#include "model/UserFolders.h"

#include "model/StructuredLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace sorvane::UserFolders {

namespace {

// A relative value counts as unset, so it never gets resolved against the working folder; empty
// text tells the caller to use its fallback.
QString absoluteEnv(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return {};
}

QString homeOfUser(const QString& user) {
    const QByteArray name = user.toLocal8Bit();
    struct passwd* entry = ::getpwnam(name.constData());
    if (entry == nullptr || entry->pw_dir == nullptr) return {};
    // Copied into a string at once, since a later password lookup may overwrite the record.
    return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
}

}  // namespace

QString home() {
    const QString fromEnv = absoluteEnv("HOME");
    if (!fromEnv.isEmpty()) return fromEnv;
    if (struct passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
        return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
    }
    return QDir::homePath();
}

QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~root/x" the slash is at 5, so the user is the 4 characters "root" and the rest is
    // "/x". Without a slash, the length -1 takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    const QString base = user.isEmpty() ? home() : homeOfUser(user);
    if (base.isEmpty()) return path;
    // Joining a home of "/" to "/x" would give "//x".
    if (base == QLatin1String("/") && rest.startsWith(QLatin1Char('/'))) return rest;
    return base + rest;
}

QString dataHome() {
    const QString fromEnv = absoluteEnv("XDG_DATA_HOME");
    return fromEnv.isEmpty() ? home() + QStringLiteral("/.local/share") : fromEnv;
}

QString configHome() {
    const QString fromEnv = absoluteEnv("XDG_CONFIG_HOME");
    return fromEnv.isEmpty() ? home() + QStringLiteral("/.config") : fromEnv;
}

QString documents() {
    const QString located = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!located.isEmpty()) return QDir::cleanPath(located);
    return home() + QStringLiteral("/Documents");
}

QStringList ownFolders() {
    QStringList folders;
    const auto add = [&folders](const QString& folder) {
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return;
        const QString clean = QDir::cleanPath(folder);
        // Compared after cleaning, so a user folder set to the home folder itself adds nothing.
        // The root is left out because every absolute path would lie inside it.
        if (clean != QLatin1String("/") && !folders.contains(clean)) folders << clean;
    };
    add(home());
    for (const auto location :
         {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
          QStandardPaths::MusicLocation, QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,
          QStandardPaths::PublicShareLocation, QStandardPaths::TemplatesLocation}) {
        add(QStandardPaths::writableLocation(location));
    }
    return folders;
}

bool isInOwnFolder(const QString& path) {
    const QStringList folders = ownFolders();
    return std::any_of(folders.cbegin(), folders.cend(), [&path](const QString& folder) {
        // The added slash keeps /home/u2 out of /home/u. This compares text only, so the path must
        // come in absolute and cleaned.
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    });
}

QString appDataFolder() { return dataHome() + QLatin1Char('/') + StructuredLogger::subsystem(); }

QString makePrivateFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QFileInfo info(clean);
    // A folder that is already there keeps the mode it has.
    if (info.isDir()) return {};
    if (info.exists()) return QStringLiteral("%1 exists and is not a folder").arg(clean);

    // Walk down from the root, creating each missing level.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0) continue;
        // Saved first, because the QFileInfo check may change errno. EEXIST is the usual answer
        // for upper levels, and also covers another process creating the folder meanwhile. On a
        // real failure the levels already made stay.
        const int error = errno;
        if (error == EEXIST && QFileInfo(current).isDir()) continue;
        return QStringLiteral("Could not create folder %1: %2")
            .arg(current, QString::fromLocal8Bit(std::strerror(error)));
    }
    return {};
}

}  // namespace sorvane::UserFolders
