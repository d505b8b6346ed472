#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <vector>

class QSettings;

namespace sorvane {

// The application's two preferences, and the answer to "into which folder do
// a category's files go?".
//
// Preferences live in "$XDG_CONFIG_HOME/<application id>/preferences.conf"
// (QSettings, INI form): "customDirectories" holds the JSON text of one object
// from category name to folder path; "useLazyCategoryStore" is a Boolean, true
// when absent or unusable. Both are read once, at creation.
class SettingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useLazyCategoryStore READ useLazyCategoryStore NOTIFY useLazyCategoryStoreChanged)

public:
    static inline const QString customDirectoriesKey = QStringLiteral("customDirectories");
    static inline const QString useLazyCategoryStoreKey = QStringLiteral("useLazyCategoryStore");

    explicit SettingsManager(QObject* parent = nullptr);

    const QHash<QString, QUrl>& customDirectories() const { return customDirectories_; }
    bool useLazyCategoryStore() const { return useLazyCategoryStore_; }

    // The category's destination folder, first rule that applies:
    // 1. the "path" of the first entry of that exact name in the categories
    //    file ("~" expanded; a relative path is taken under the home folder,
    //    and counts as none when its ".." parts leave it; an empty path
    //    counts as none);
    // 2. the custom folder stored under that name;
    // 3. Documents plus the name as nested folders, never leaving Documents.
    // Never fails, logs nothing, does not check that the folder exists. The
    // file is re-parsed only when its identity, size or modification time
    // changed, so an edit applies to the next call.
    QUrl getBaseDirectory(const QString& categoryName) const;

    void setUseLazyCategoryStore(bool value);
    void setCustomDirectory(const QString& categoryName, const QUrl& folder);
    void removeCustomDirectory(const QString& categoryName);

    // Where the preferences are kept for the current environment.
    static QString preferencesFilePath();

Q_SIGNALS:
    void customDirectoriesChanged();
    void useLazyCategoryStoreChanged();

private:
    struct PathEntry {
        QString name;                // canonically composed
        std::optional<QString> path; // only when "path" is a string
    };
    struct FileStamp {
        QString path;
        qint64 device = 0;
        qint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    void loadCustomDirectories(const QSettings& settings);
    void saveCustomDirectories();
    // Writes one preference, making the private preferences folder first.
    static void storePreference(const QString& key, const QVariant& value);
    std::optional<QString> getCategoryPathFromCache(const QString& categoryName) const;

    QHash<QString, QUrl> customDirectories_;
    bool useLazyCategoryStore_ = true;

    mutable QMutex cacheMutex_;
    mutable std::optional<FileStamp> cachedStamp_;
    mutable std::vector<PathEntry> cachedEntries_;  // empty when the document is unusable
};

}  // namespace sorvane
