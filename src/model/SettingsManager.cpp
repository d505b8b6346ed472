/*
 * Keeps two preferences in an INI file and works out which folder a category's files go into. The
 * constructor reads both preferences into members once; after that the setters change the members,
 * write the file through storePreference and emit a signal. getBaseDirectory asks the categories
 * file first, then the custom folders in memory, then falls back to a folder under Documents. The
 * categories file is parsed into a cache tied to its stat result, and cacheMutex_ guards that
 * cache and its stamp only.
 */
#include "model/SettingsManager.h"

#include "model/CategoryCacheManager.h"
#include "model/PathValidationUtility.h"
#include "model/StructuredLogger.h"
#include "model/UserFolders.h"
#include "platform/Graphemes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <sys/stat.h>

namespace sorvane {

namespace {

// A stored folder as an absolute path: "~" expanded, a relative path taken
// under the home folder (never the folder the program was started from).
// A relative path whose ".." parts climb out of the home folder is no folder:
// a hand-edited file must not send documents to /etc.
std::optional<QString> absoluteFolder(const QString& stored) {
    // Expansion comes first because "~/Work" does not count as absolute. A "~name" for an unknown
    // user comes back unchanged and is then an ordinary relative name under the home folder.
    const QString expanded = UserFolders::expandTilde(stored);
    if (QDir::isAbsolutePath(expanded)) return QDir::cleanPath(expanded);
    const QString home = QDir::cleanPath(UserFolders::home());
    const QString folder = QDir::cleanPath(home + QLatin1Char('/') + expanded);
    // The closing slash keeps siblings out: with home /home/u, "../u2" cleans to /home/u2, which
    // starts with "/home/u" but not with "/home/u/". A home of "/" already ends in one, and "//"
    // would match nothing.
    const QString homePrefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    if (folder != home && !folder.startsWith(homePrefix)) return std::nullopt;
    return folder;
}

// An empty result means the value is unusable and leaves the default to the caller. Any nonzero
// number is true, so "2" and "-1" are, while "TRUE" is neither an accepted word nor a number and
// gives nothing.
std::optional<bool> booleanFrom(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        // The INI form gives back text: "true"/"false" as QSettings writes
        // Booleans, or a number.
        const QString text = value.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
        bool isNumber = false;
        const qlonglong number = text.toLongLong(&isNumber);
        if (isNumber) return number != 0;
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
        value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong) {
        return value.toLongLong() != 0;
    }
    return std::nullopt;
}

}  // namespace

// Built anew at each call, so a write goes where the environment points at that moment, even if
// the constructor read another file.
QString SettingsManager::preferencesFilePath() {
    return UserFolders::configHome() + QLatin1Char('/') + StructuredLogger::subsystem() +
           QStringLiteral("/preferences.conf");
}

void SettingsManager::storePreference(const QString& key, const QVariant& value) {
    const QString file = preferencesFilePath();
    UserFolders::makePrivateFolder(QFileInfo(file).absolutePath());
    // The settings object lives for this call only: its destructor writes the change out, so
    // nothing stays pending after the return.
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(key, value);
}

SettingsManager::SettingsManager(QObject* parent) : QObject(parent) {
    const QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    loadCustomDirectories(settings);
    useLazyCategoryStore_ = booleanFrom(settings.value(useLazyCategoryStoreKey)).value_or(true);
}

void SettingsManager::loadCustomDirectories(const QSettings& settings) {
    const QVariant value = settings.value(customDirectoriesKey);
    QByteArray json;
    if (value.typeId() == QMetaType::QByteArray) json = value.toByteArray();
    else if (value.typeId() == QMetaType::QString) json = value.toString().toUtf8();
    else return;

    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return;
    const QJsonObject object = document.object();
    // Checked in a pass of its own before anything is inserted: {"A":"/x","B":3} must load
    // nothing, not just A.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return;  // one bad value spoils the whole preference
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString stored = it.value().toString();
        // From here on a bad folder costs only its own entry: blank text, a path that leaves the
        // home folder, or a folder that does not exist now.
        if (stored.trimmed().isEmpty()) continue;
        const auto folder = absoluteFolder(stored);
        if (folder && QFileInfo::exists(*folder)) customDirectories_.insert(it.key(), QUrl::fromLocalFile(*folder));
    }
}

// Rewrites the whole preference from the map, so the file then holds absolute paths where it may
// have held "~", and no entry that loading skipped.
void SettingsManager::saveCustomDirectories() {
    QJsonObject object;
    for (auto it = customDirectories_.cbegin(); it != customDirectories_.cend(); ++it) {
        object.insert(it.key(), it.value().toLocalFile());
    }
    storePreference(customDirectoriesKey,
                    QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// The write comes before the comparison, so choosing the value already in force still records it,
// for instance an explicit true where the key was absent. The signal is for real changes only.
void SettingsManager::setUseLazyCategoryStore(bool value) {
    storePreference(useLazyCategoryStoreKey, value);
    if (useLazyCategoryStore_ == value) return;
    useLazyCategoryStore_ = value;
    Q_EMIT useLazyCategoryStoreChanged();
}

void SettingsManager::setCustomDirectory(const QString& categoryName, const QUrl& folder) {
    customDirectories_.insert(categoryName, folder);
    saveCustomDirectories();
    Q_EMIT customDirectoriesChanged();
}

void SettingsManager::removeCustomDirectory(const QString& categoryName) {
    if (customDirectories_.remove(categoryName) == 0) return;
    saveCustomDirectories();
    Q_EMIT customDirectoriesChanged();
}

std::optional<QString> SettingsManager::getCategoryPathFromCache(const QString& categoryName) const {
    const QString filePath = CategoryCacheManager::defaultCacheFilePath();
    const QByteArray native = QFile::encodeName(filePath);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) return std::nullopt;
    // Taken before the file is read: if the file changes in between, the stored stamp is already
    // out of date and the next call parses again. The inode shows a replacement by rename, and the
    // change time an edit that kept size and modification time. Times are in nanoseconds: 5 s and
    // 20 ns give 5000000020.
    const FileStamp stamp{filePath,
                          qint64(info.st_dev),
                          qint64(info.st_ino),
                          qint64(info.st_size),
                          qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                          qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};

    QMutexLocker lock(&cacheMutex_);
    if (cachedStamp_ != stamp) {
        // Emptied before the open, so a file that cannot be opened leaves no stamp and the next
        // call tries again.
        cachedEntries_.clear();
        cachedStamp_.reset();
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        bool usable = document.isArray();
        const QJsonArray array = document.array();
        // One element that is not an object makes the whole document unusable, whereas an object
        // without a text name is merely skipped below.
        for (const QJsonValue& element : array) usable = usable && element.isObject();
        if (usable) {
            for (const QJsonValue& element : array) {
                const QJsonObject object = element.toObject();
                const QJsonValue name = object.value(QLatin1String("name"));
                if (!name.isString()) continue;
                const QJsonValue path = object.value(QLatin1String("path"));
                cachedEntries_.push_back({Graphemes::nfc(name.toString()),
                                          path.isString() ? std::optional(path.toString()) : std::nullopt});
            }
        }
        // Set for an unusable document too, so that it is not parsed again on every call until it
        // changes.
        cachedStamp_ = stamp;
    }

    const QString wanted = Graphemes::nfc(categoryName);
    for (const PathEntry& entry : cachedEntries_) {
        // An entry without a path does not end the search; a later one of the same name may still
        // supply it. An empty path does end it, and getBaseDirectory then treats it as none.
        if (entry.name == wanted && entry.path) return entry.path;
    }
    return std::nullopt;
}

QUrl SettingsManager::getBaseDirectory(const QString& categoryName) const {
    if (const auto stored = getCategoryPathFromCache(categoryName); stored && !stored->trimmed().isEmpty()) {
        if (const auto folder = absoluteFolder(*stored)) return QUrl::fromLocalFile(*folder);
    }
    if (const auto it = customDirectories_.constFind(categoryName); it != customDirectories_.cend()) {
        return it.value();
    }
    return QUrl::fromLocalFile(PathValidationUtility::appendCategoryName(UserFolders::documents(), categoryName));
}

}  // namespace sorvane
