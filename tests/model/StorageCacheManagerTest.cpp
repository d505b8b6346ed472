#include "model/CategoryCacheManager.h"
#include "model/CategoryManager.h"
#include "support/TestSupport.h"
#include "StorageTestHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using namespace sorvane;
using namespace sorvane::test;

namespace {

class CacheManagerTest : public ::testing::Test {
protected:
    TemporaryHome home;
    LogCapture logs;

    QString cachePath() const { return home.appDataDir() + QStringLiteral("/categories.json"); }
    QString earlierPath() const {
        return home.dataHome() + QStringLiteral("/com.mirobel.tarnel.development/categories.json");
    }
};

CategoryCacheError::Kind kindOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CategoryCacheError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CategoryCacheError thrown";
    return CategoryCacheError::Kind::saveError;
}

}  // namespace

TEST(CategoryCacheErrorTest, DescriptionsAreExact) {
    EXPECT_EQ(CategoryCacheError::saveError(QStringLiteral("disk full")).description(),
              QStringLiteral("Failed to save categories cache: disk full"));
    EXPECT_EQ(CategoryCacheError::loadError(QStringLiteral("bad")).description(),
              QStringLiteral("Failed to load categories cache: bad"));
    EXPECT_EQ(CategoryCacheError::cacheNotFound().description(),
              QStringLiteral("Categories cache file not found"));
    EXPECT_EQ(CategoryStoreError::noGenerationTaskProvided().description(),
              QStringLiteral("No generation task was provided by the AI service"));
}

TEST_F(CacheManagerTest, FreshInstallLoadThrowsNotFoundAndWritesNothing) {
    CategoryCacheManager manager;
    EXPECT_EQ(manager.cacheFilePath(), cachePath());
    EXPECT_EQ(kindOf([&] { manager.load(); }), CategoryCacheError::Kind::cacheNotFound);
    EXPECT_FALSE(QFileInfo::exists(cachePath()));
    EXPECT_TRUE(logs.lines().isEmpty());
    // The storage folder is private to the user.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(home.appDataDir()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CacheManagerTest, SaveThenLoadRoundTripsAndLeavesNoTemporaryFile) {
    CategoryCacheManager manager;
    const QList<Category> list = {readyCategory(QStringLiteral("A")), makeCategory(QStringLiteral("B"))};
    manager.save(list);
    EXPECT_FALSE(QFileInfo::exists(cachePath() + QStringLiteral(".tmp")));
    const QList<Category> loaded = manager.load();
    EXPECT_EQ(namesOf(loaded), namesOf(list));
    EXPECT_EQ(loaded[0].embeddings, list[0].embeddings);
    EXPECT_EQ(loaded[1].embeddingStatus, Category::EmbeddingStatus::pending);

    manager.save({});
    EXPECT_TRUE(QJsonDocument::fromJson(readBytes(cachePath())).isArray());
    EXPECT_TRUE(manager.load().isEmpty());
    EXPECT_EQ(manager.getCacheFileSize(), QFileInfo(cachePath()).size());
}

TEST_F(CacheManagerTest, UnencodableListFailsWithSaveErrorAndKeepsTheFile) {
    CategoryCacheManager manager;
    manager.save({readyCategory(QStringLiteral("A"))});
    const QByteArray before = readBytes(cachePath());
    Category bad = readyCategory(QStringLiteral("B"));
    bad.embeddings = {{std::numeric_limits<float>::quiet_NaN()}};
    EXPECT_EQ(kindOf([&] { manager.save({bad}); }), CategoryCacheError::Kind::saveError);
    EXPECT_EQ(readBytes(cachePath()), before);
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to save categories cache: ")));
}

TEST_F(CacheManagerTest, UndecodableFileFailsLoadAndStaysUnchanged) {
    CategoryCacheManager manager;
    const QByteArray bytes = R"([{"name":"A","descriptions":["x"],"embeddingStatus":"generating"}])";
    writeBytes(cachePath(), bytes);
    try {
        manager.load();
        FAIL() << "load should fail";
    } catch (const CategoryCacheError& error) {
        EXPECT_EQ(error.kind(), CategoryCacheError::Kind::loadError);
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("Failed to load categories cache: ")));
    }
    EXPECT_EQ(readBytes(cachePath()), bytes);
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to load categories cache: ")));
}

// An unreadable file is set aside before anything replaces it, so its bytes survive.
TEST_F(CacheManagerTest, SaveOverUnreadableFileSetsItAsideFirst) {
    CategoryCacheManager manager;
    const QByteArray garbage = "{ not json";
    writeBytes(cachePath(), garbage);
    manager.save({makeCategory(QStringLiteral("New"))});

    const QStringList backups =
        filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readBytes(home.appDataDir() + QLatin1Char('/') + backups[0]), garbage);
    EXPECT_EQ(namesOf(manager.load()), QStringList{QStringLiteral("New")});
    // One log line tells where the bytes went.
    EXPECT_TRUE(logs.contains(home.appDataDir() + QLatin1Char('/') + backups[0]))
        << logs.lines().join('\n').toStdString();

    // A readable file is replaced without a backup.
    manager.save({});
    EXPECT_EQ(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-")).size(),
              1);
}

// The backup name follows the clock's second, and a loaded machine may spend
// seconds on the save: other files hold every name of the next two minutes.
// The save is refused, and neither the file nor any of them is touched.
TEST_F(CacheManagerTest, SaveIsRefusedWhenTheUnreadableFileCannotBeSetAside) {
    CategoryCacheManager manager;
    writeBytes(cachePath(), "garbage");
    const QDateTime start = QDateTime::currentDateTime();
    QHash<QString, QByteArray> taken;
    for (int second = -1; second <= 120; ++second) {
        const QString name = cachePath() + QStringLiteral(".migration-backup-") +
                             start.addSecs(second).toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
        taken.insert(name, "something else " + QByteArray::number(second));
        writeBytes(name, taken.value(name));
    }
    ASSERT_TRUE(taken.contains(cachePath() + QStringLiteral(".migration-backup-") +
                               CategoryCacheManager::backupStamp()));

    EXPECT_EQ(kindOf([&] { manager.save({makeCategory(QStringLiteral("New"))}); }),
              CategoryCacheError::Kind::saveError);
    ASSERT_LT(start.secsTo(QDateTime::currentDateTime()), 120) << "the save outlasted the names taken";
    EXPECT_EQ(readBytes(cachePath()), QByteArray("garbage"));
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) EXPECT_EQ(readBytes(it.key()), it.value());
    EXPECT_EQ(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-")).size(),
              taken.size());
}

TEST_F(CacheManagerTest, MigratesEarlierFileOnceAndRenamesIt) {
    writeBytes(earlierPath(), CategoryCoding::encodeDocument({readyCategory(QStringLiteral("Old"))}));
    CategoryCacheManager manager;
    EXPECT_EQ(namesOf(manager.load()), QStringList{QStringLiteral("Old")});
    EXPECT_TRUE(QFileInfo::exists(cachePath()));
    EXPECT_FALSE(QFileInfo::exists(earlierPath()));
    const QStringList renamed =
        filesStartingWith(QFileInfo(earlierPath()).absolutePath(), QStringLiteral("categories.json.migrated-"));
    ASSERT_EQ(renamed.size(), 1);
    bool isNumber = false;
    renamed[0].section(QStringLiteral("migrated-"), 1).toLongLong(&isNumber);
    EXPECT_TRUE(isNumber);

    // A new earlier file is ignored while the current file exists.
    writeBytes(earlierPath(), CategoryCoding::encodeDocument({readyCategory(QStringLiteral("Other"))}));
    EXPECT_EQ(namesOf(manager.load()), QStringList{QStringLiteral("Old")});
    EXPECT_TRUE(QFileInfo::exists(earlierPath()));
}

TEST_F(CacheManagerTest, UndecodableEarlierFileFailsEveryLoadAndStaysInPlace) {
    writeBytes(earlierPath(), "[1, 2");
    CategoryCacheManager manager;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(kindOf([&] { manager.load(); }), CategoryCacheError::Kind::loadError);
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to migrate from old cache: ")));
    EXPECT_TRUE(QFileInfo::exists(earlierPath()));
    EXPECT_FALSE(QFileInfo::exists(cachePath()));
}

TEST_F(CacheManagerTest, CreateBackupCopiesBytesAndRefusesATakenName) {
    CategoryCacheManager manager;
    EXPECT_TRUE(manager.createBackup().isEmpty());  // no file: nothing to do
    manager.save({readyCategory(QStringLiteral("A"))});
    const QString first = manager.createBackup();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("categories.json.migration-backup-")));
    EXPECT_EQ(QFileInfo(first).fileName().size(),
              QStringLiteral("categories.json.migration-backup-").size() + 17);
    EXPECT_EQ(readBytes(first), readBytes(cachePath()));
    if (QFileInfo(first).fileName().endsWith(CategoryCacheManager::backupStamp())) {
        EXPECT_THROW(manager.createBackup(), StorageFileError);
    }
}

TEST_F(CacheManagerTest, BackgroundSaveWritesAndDroppedManagerWritesNothing) {
    {
        CategoryCacheManager manager;
        manager.saveInBackground({makeCategory(QStringLiteral("A"))});
        manager.waitForQueuedWork();
        EXPECT_EQ(namesOf(manager.load()), QStringList{QStringLiteral("A")});
    }
    // A save queued behind slow work, whose manager is gone before it runs.
    auto manager = std::make_unique<CategoryCacheManager>();
    QFile::remove(cachePath());
    manager->mergeInBackground([](const std::optional<QList<Category>>&) {
        QThread::msleep(100);
        return std::optional<QList<Category>>();
    });
    manager->saveInBackground({makeCategory(QStringLiteral("Late"))});
    manager.reset();
    EXPECT_FALSE(QFileInfo::exists(cachePath()));
}

TEST_F(CacheManagerTest, CreationFailsWhenTheStorageFolderCannotBeMade) {
    writeBytes(home.dataHome() + QStringLiteral("/blocker"), "file");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.dataHome() + QStringLiteral("/blocker")));
    EXPECT_THROW(CategoryCacheManager(), StorageFileError);
}

namespace {

// Entries of the storage folder whose names start with `prefix`, dangling
// links included.
QStringList entriesStartingWith(const QString& folder, const QString& prefix) {
    return QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// The category page's reset of a file that holds "Mine", refused for the
// lock: its error says `why` and the page still shows the file's list.
void expectPageResetRefused(const QString& why) {
    CategoryManager page;
    runTask(page.loadCategories());
    try {
        runTask(page.resetToDefaults());
        ADD_FAILURE() << "the reset went on without the lock";
    } catch (const CategoryCacheError& error) {
        EXPECT_TRUE(error.description().contains(why)) << error.description().toStdString();
    }
    EXPECT_EQ(namesOf(page.categories()), QStringList{QStringLiteral("Mine")});
}

}  // namespace

// A link whose target is gone is a file that cannot be read, not a missing
// file: loading fails, and a save sets the link aside before replacing it.
TEST_F(CacheManagerTest, DanglingLinkIsAnUnreadableFileNotAMissingOne) {
    CategoryCacheManager manager;
    const QString gone = home.home() + QStringLiteral("/elsewhere/categories.json");
    ASSERT_EQ(::symlink(QFile::encodeName(gone).constData(), QFile::encodeName(cachePath()).constData()), 0);

    EXPECT_EQ(kindOf([&] { manager.load(); }), CategoryCacheError::Kind::loadError);
    EXPECT_EQ(QFileInfo(cachePath()).symLinkTarget(), gone);

    manager.save({makeCategory(QStringLiteral("New"))});
    const QStringList backups =
        entriesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(QFileInfo(home.appDataDir() + QLatin1Char('/') + backups[0]).symLinkTarget(), gone);
    EXPECT_FALSE(QFileInfo(cachePath()).isSymLink());
    EXPECT_EQ(namesOf(manager.load()), QStringList{QStringLiteral("New")});
}

// When the file cannot be read, setting it aside fails for the same reason:
// the refusal names that reason once.
TEST_F(CacheManagerTest, RefusedSaveNamesItsCauseOnce) {
    CategoryCacheManager manager;
    ASSERT_TRUE(QDir().mkpath(cachePath()));  // a folder where the file belongs
    try {
        manager.save({makeCategory(QStringLiteral("New"))});
        FAIL() << "the save should be refused";
    } catch (const CategoryCacheError& error) {
        const QString text = error.description();
        EXPECT_EQ(error.kind(), CategoryCacheError::Kind::saveError);
        EXPECT_EQ(text.count(QStringLiteral("Could not read")), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(cachePath())) << text.toStdString();
    }
    EXPECT_TRUE(QFileInfo(cachePath()).isDir());
}

// A lock file that cannot be opened (a folder, a link, one left by another
// user) never lets a write go on without the lock: every kind of write is
// refused with the lock file named, and the file stays as it was.
TEST_F(CacheManagerTest, WritesAreRefusedWhenTheLockFileCannotBeOpened) {
    struct Obstacle {
        const char* what;
        std::function<void(const QString& lockPath)> make;
        QString reason;
    };
    std::vector<Obstacle> obstacles = {
        {"a folder", [](const QString& lockPath) { ASSERT_TRUE(QDir().mkpath(lockPath)); },
         QStringLiteral("it is a folder")},
        {"a dangling link",
         [](const QString& lockPath) {
             ASSERT_EQ(::symlink("/nonexistent/lock", QFile::encodeName(lockPath).constData()), 0);
         },
         QStringLiteral("it is a symbolic link")},
    };
    if (::geteuid() != 0) {
        obstacles.push_back({"another user's file",
                             [](const QString& lockPath) {
                                 writeBytes(lockPath, {});
                                 ASSERT_TRUE(QFile::setPermissions(lockPath, {}));
                             },
                             QStringLiteral("Permission denied")});
    }
    const QByteArray before = CategoryCoding::encodeDocument({makeCategory(QStringLiteral("Mine"))});
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.what);
        CategoryCacheManager manager;
        writeBytes(cachePath(), before);
        const QString lockPath = cachePath() + QStringLiteral(".lock");
        obstacle.make(lockPath);
        const LogCapture caseLogs;

        try {
            manager.save({makeCategory(QStringLiteral("New"))});
            ADD_FAILURE() << "the save went on without the lock";
        } catch (const CategoryCacheError& error) {
            EXPECT_EQ(error.kind(), CategoryCacheError::Kind::saveError);
            EXPECT_TRUE(error.description().contains(lockPath)) << error.description().toStdString();
            EXPECT_TRUE(error.description().contains(obstacle.reason)) << error.description().toStdString();
        }
        EXPECT_EQ(kindOf([&] {
                      manager.update([](const std::optional<QList<Category>>&) {
                          return std::optional<QList<Category>>(QList<Category>{});
                      });
                  }),
                  CategoryCacheError::Kind::saveError);
        manager.mergeInBackground([](const std::optional<QList<Category>>&) {
            return std::optional<QList<Category>>(QList<Category>{});
        });
        manager.saveInBackground({});
        manager.waitForQueuedWork();
        EXPECT_THROW(manager.createBackup(), StorageFileError);
        // The category page's reset is refused too, and writes no reset backup.
        expectPageResetRefused(lockPath);

        EXPECT_EQ(readBytes(cachePath()), before);
        EXPECT_TRUE(entriesStartingWith(home.appDataDir(), QStringLiteral("categories.json.")) ==
                    QStringList{QStringLiteral("categories.json.lock")});
        // Each save logs its failure; the two queued ones say so once more.
        EXPECT_EQ(caseLogs.lines().size(), 7) << caseLogs.lines().join('\n').toStdString();
        EXPECT_EQ(caseLogs.lines().filter(QStringLiteral("Background cache save failed: ")).size(), 2);

        QFile::remove(lockPath);
        QDir().rmdir(lockPath);
    }
}

// A writer that holds the lock and never lets go makes a write fail once the
// manager's limit has passed, with nothing written; once it lets go, writes
// go through again.
TEST_F(CacheManagerTest, AWriteWaitsForAHeldLockOnlyWithinItsLimit) {
    CategoryCacheManager manager;
    const QByteArray before = CategoryCoding::encodeDocument({makeCategory(QStringLiteral("Mine"))});
    writeBytes(cachePath(), before);
    manager.setLockWaitLimit(std::chrono::milliseconds(300));
    ForeignWriteLock other(cachePath());
    ASSERT_TRUE(other.held());

    QElapsedTimer clock;
    clock.start();
    try {
        manager.save({makeCategory(QStringLiteral("New"))});
        ADD_FAILURE() << "the save did not wait for the lock";
    } catch (const CategoryCacheError& error) {
        EXPECT_EQ(error.kind(), CategoryCacheError::Kind::saveError);
        EXPECT_TRUE(error.description().contains(QStringLiteral("busy"))) << error.description().toStdString();
    }
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(readBytes(cachePath()), before);
    EXPECT_FALSE(QFileInfo::exists(cachePath() + QStringLiteral(".tmp")));

    // The page's reset waits as long as the page does, then is refused with
    // no reset backup beside the file.
    expectPageResetRefused(QStringLiteral("busy"));
    EXPECT_EQ(readBytes(cachePath()), before);
    EXPECT_TRUE(entriesStartingWith(home.appDataDir(), QStringLiteral("categories.json.")) ==
                QStringList{QStringLiteral("categories.json.lock")});

    other.release();
    manager.save({makeCategory(QStringLiteral("New"))});
    EXPECT_EQ(namesOf(manager.load()), QStringList{QStringLiteral("New")});
}
