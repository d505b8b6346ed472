/*
 * Judges a typed destination path by its text and joins category names onto a folder.
 * validateCategoryPath() trims the text, tests length and forbidden characters, tidies the
 * slashes, expands the tilde, then tests the single folder names and last the path as a whole. The
 * first failed test supplies the message, so the order of the tests decides what the user reads.
 * appendCategoryName() runs none of these tests; it replaces or drops the parts it cannot use.
 */
#include "model/PathValidationUtility.h"

#include "model/UserFolders.h"
#include "platform/Graphemes.h"

#include <QChar>
#include <QDir>
#include <QStringList>

namespace sorvane {

namespace {

const QLatin1String kSystemPrefixes[] = {
    QLatin1String("/System"), QLatin1String("/Library"), QLatin1String("/Applications"), QLatin1String("/bin"),
    QLatin1String("/etc"),    QLatin1String("/usr"),     QLatin1String("/var"),          QLatin1String("/tmp"),
    QLatin1String("/dev"),    QLatin1String("/proc"),
};

// The folders that hold the users' own folders: "/Users/" as on the desktop
// this program first ran on, "/home/" on Linux.
const QLatin1String kUsersFolders[] = {QLatin1String("/Users/"), QLatin1String("/home/")};

bool isDotName(const QString& name) { return name == QLatin1String(".") || name == QLatin1String(".."); }

// Walks whole code points, not UTF-16 units, so letters stored as surrogate pairs count too.
// Combining marks also count; a name such as "---" has none of these and fails.
bool hasLetterOrNumber(const QString& text) {
    for (const char32_t codePoint : text.toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint)) return true;
    }
    return false;
}

}  // namespace

// The prefixes end in a slash, so "/home" itself and "/homework/x" do not match.
bool PathValidationUtility::isUnderUsersFolder(const QString& expandedPath) {
    for (const QLatin1String prefix : kUsersFolders) {
        if (expandedPath.startsWith(prefix)) return true;
    }
    return false;
}

bool PathValidationUtility::isSystemPath(const QString& expandedPath) {
    // The user's own folders are never system folders, wherever the system
    // keeps them (a home under /var/home, Documents on another disk).
    if (isUnderUsersFolder(expandedPath) || UserFolders::isInOwnFolder(expandedPath)) return false;
    for (const QLatin1String prefix : kSystemPrefixes) {
        if (expandedPath.startsWith(prefix)) return true;
    }
    return false;
}

// Returns the message of the first failed test, or nothing when the name passes. It expects one
// name without slashes, as the split in validateCategoryPath() delivers it.
std::optional<QString> PathValidationUtility::validatePathComponent(const QString& name) {
    if (Graphemes::count(name) > maxComponentLength || name.toUtf8().size() > maxComponentBytes) {
        // Both values go into a single arg() call, so a "%2" typed inside the name stays as typed
        // and is not taken for a placeholder.
        return QStringLiteral("Folder name '%1' too long (max %2 characters)")
            .arg(name, QString::number(maxComponentLength));
    }
    if (name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' '))) {
        return QStringLiteral("Folder name '%1' cannot start or end with spaces").arg(name);
    }
    // Tested before the leading dot, since both names would otherwise get the message about hidden
    // folders.
    if (isDotName(name)) return QStringLiteral("Folder name cannot be '.' or '..'");
    if (name.startsWith(QLatin1Char('.'))) {
        return QStringLiteral("Folder name '%1' cannot start with dot (creates hidden folder)").arg(name);
    }
    if (!hasLetterOrNumber(name)) {
        return QStringLiteral("Folder name '%1' must contain at least one letter or number").arg(name);
    }
    return std::nullopt;
}

PathValidationResult PathValidationUtility::validateCategoryPath(const QString& path) {
    const auto invalid = [](const QString& message) { return PathValidationResult{false, message}; };

    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return invalid(QStringLiteral("Path cannot be empty"));
    if (Graphemes::count(trimmed) > maxPathLength) {
        return invalid(QStringLiteral("Path too long (max %1 characters)").arg(QString::number(maxPathLength)));
    }
    if (trimmed.contains(QLatin1Char(':'))) {
        return invalid(QStringLiteral("Path cannot contain colon (:) character"));
    }
    if (trimmed.contains(QChar(u'\0'))) return invalid(QStringLiteral("Path cannot contain null character"));

    // One replace pass only halves a run of slashes: "a///b" becomes "a//b", hence the loop. A
    // lone "/" keeps its slash and is turned down further on.
    QString cleaned = trimmed;
    while (cleaned.contains(QLatin1String("//"))) cleaned.replace(QLatin1String("//"), QLatin1String("/"));
    if (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/'))) cleaned.chop(1);
    if (cleaned.isEmpty()) return invalid(QStringLiteral("Path becomes empty after cleaning"));

    const QString expanded = UserFolders::expandTilde(cleaned);
    // Measured after the tilde is expanded, because the expansion can make the path longer than
    // what was typed.
    if (expanded.toUtf8().size() > maxPathBytes) {
        return invalid(QStringLiteral("Path too long (max %1 characters)").arg(QString::number(maxPathLength)));
    }
    const QStringList names = expanded.split(QLatin1Char('/'), Qt::SkipEmptyParts);

    // The users folder and the user's own folder need not be valid folder
    // names, but "." and ".." there would still lead elsewhere. The home
    // folder's own names are the system's, wherever it lies.
    qsizetype firstTested = 0;
    const QString home = UserFolders::home();
    const qsizetype homeNames = home.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    // With "/home/user/Work" there are three names and testing starts at index 2, "Work". A bare
    // "/home/user" has too few names to enter this branch.
    if (isUnderUsersFolder(expanded) && names.size() >= 3) {
        firstTested = 2;
        if (isDotName(names[0]) || isDotName(names[1])) {
            return invalid(QStringLiteral("Folder name cannot be '.' or '..'"));
        }
    } else if (homeNames > 0 && expanded.startsWith(home + QLatin1Char('/')) && names.size() > homeNames) {
        // For a home of "/var/home/user" this is 3, so "/var/home/user/Work" has only "Work"
        // tested.
        firstTested = homeNames;
    }
    // Both branches above leave at least one name to test, so this catches a path without any
    // names, such as "/".
    if (firstTested >= names.size()) {
        return invalid(QStringLiteral("Path must contain at least one user-defined folder name"));
    }
    for (qsizetype i = firstTested; i < names.size(); ++i) {
        if (auto message = validatePathComponent(names[i])) return invalid(*message);
    }

    // A bare home folder gets this far: for "/home/user" firstTested stays 0 and both names can
    // pass as ordinary folder names.
    if (expanded == QLatin1String("/") || expanded == home || expanded == home + QLatin1Char('/')) {
        return invalid(QStringLiteral("Path cannot resolve to root or home directory only"));
    }
    // Relies on the loop above having refused "..": a path like "/home/user/../../etc" starts with
    // "/home/" and would otherwise pass as a user's folder.
    if (isSystemPath(expanded)) return invalid(QStringLiteral("Path conflicts with system directories"));
    return {true, std::nullopt};
}

// Joining "/data/" and "a//./../b" gives "/data/a/_/b". A name without usable parts returns the
// folder without its trailing slashes.
QString PathValidationUtility::appendCategoryName(const QString& folder, const QString& name) {
    QString result = folder;
    while (result.endsWith(QLatin1Char('/'))) result.chop(1);
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        result += QLatin1Char('/');
        result += part == QLatin1String("..") ? QStringLiteral("_") : part;
    }
    // Chopping turns the root folder into an empty string; it becomes "/" again here when no part
    // was appended.
    return result.isEmpty() ? QStringLiteral("/") : result;
}

}  // namespace sorvane
