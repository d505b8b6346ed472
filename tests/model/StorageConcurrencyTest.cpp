#include "model/CategoryCacheManager.h"
#include "model/CategoryManager.h"
#include "model/CategoryStore.h"
#include "support/TestSupport.h"
#include "StorageTestHelpers.h"

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>

using namespace sorvane;
using namespace sorvane::test;

namespace {

QList<Category> bigList(const QString& prefix, int count) {
    QList<Category> list;
    for (int i = 0; i < count; ++i) {
        list.append(makeCategory(prefix + QString::number(i), {"one", "two", "three"}, Category::EmbeddingStatus::ready,
                                 std::vector<std::vector<float>>(3, std::vector<float>(384, 0.25f + float(i)))));
    }
    return list;
}

}  // namespace

// Both owners (and a third manager) save while a reader reads: the file on disk
// is always one complete, valid document.
TEST(StorageConcurrencyTest, FileIsAlwaysACompleteDocument) {
    TemporaryHome home;
    LogCapture logs;
    const QString path = home.appDataDir() + QStringLiteral("/categories.json");

    CategoryManager page;
    runTask(page.loadCategories());  // writes the defaults
    CategoryStore store;
    runTask(store.reloadFromCache());

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    QFuture<void> reader = QtConcurrent::run([&] {
        while (!stop.load()) {
            try {
                CategoryCoding::decodeDocument(readBytes(path));
            } catch (const std::exception&) {
                broken.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });

    QList<QFuture<void>> writers;
    for (int w = 0; w < 3; ++w) {
        writers.append(QtConcurrent::run([w] {
            CategoryCacheManager manager;
            for (int i = 0; i < 40; ++i) {
                manager.saveInBackground(bigList(QStringLiteral("W%1-").arg(w), 10 + (i % 7)));
            }
            manager.waitForQueuedWork();
        }));
    }
    for (int i = 0; i < 40; ++i) {
        store.saveToCacheInBackground();
        runTask(page.addCategory(QStringLiteral("Page %1").arg(i), QStringLiteral("a sentence"),
                                        QStringLiteral("/srv/p")));
    }
    for (auto& writer : writers) writer.waitForFinished();
    store.waitForBackgroundSaves();
    stop.store(true);
    reader.waitForFinished();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    EXPECT_NO_THROW(CategoryCoding::decodeDocument(readBytes(path)));
    // Every file was readable, so nothing was ever set aside.
    EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-")).isEmpty());
    EXPECT_FALSE(logs.contains(QStringLiteral("Failed to save categories cache")));
}
