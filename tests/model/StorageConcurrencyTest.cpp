#include "model/CategoryCacheManager.h"
#include "model/CategoryManager.h"
#include "model/CategoryStore.h"
#include "support/TestSupport.h"
#include "StorageTestHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

using namespace sorvane;
using namespace sorvane::test;

namespace {

QList<Category> bigList(const QString& prefix, int count) {
    QList<Category> list;
    for (int i = 0; i < count; ++i) {
        list.append(
            makeCategory(prefix + QString::number(i), {"one", "two", "three"}, Category::EmbeddingStatus::ready,
                         std::vector<std::vector<float>>(3, std::vector<float>(384, 0.25f + float(i)))));
    }
    return list;
}

bool isBusyRefusal(const QString& text) {
    return text.contains(QStringLiteral("The categories file is busy")) &&
           text.contains(QStringLiteral("Nothing was written"));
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

    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    // Threads that join as they go out of scope, before the locals they read,
    // also when a step below throws.
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            try {
                CategoryCoding::decodeDocument(readBytes(path));
            } catch (const std::exception&) {
                broken.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });

    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([w] {
            CategoryCacheManager manager;
            for (int i = 0; i < 40; ++i) {
                manager.saveInBackground(bigList(QStringLiteral("W%1-").arg(w), 10 + (i % 7)));
            }
            manager.waitForQueuedWork();
        });
    }
    const auto pageAdds = [&](const QString& name) {
        try {
            runTask(page.addCategory(name, QStringLiteral("a sentence"), QStringLiteral("/srv/p")));
            return true;
        } catch (const std::exception& error) {
            // The page waits 3 s at most for the lock, as it waits on the main
            // thread; on a loaded machine the three writers above can hold it
            // longer. That refusal writes nothing, so it cannot break the file.
            EXPECT_TRUE(isBusyRefusal(QString::fromUtf8(error.what()))) << error.what();
            return false;
        }
    };
    for (int i = 0; i < 40; ++i) {
        store.saveToCacheInBackground();
        pageAdds(QStringLiteral("Page %1").arg(i));
    }
    for (auto& writer : writers) writer.join();
    store.waitForBackgroundSaves();
    // With the other writers done, nothing holds the lock for long: the
    // page's write lands, while the reader still reads. A page whose every
    // write were refused as busy would leave the file as the others made it.
    EXPECT_TRUE(pageAdds(QStringLiteral("Page last")));
    reader.request_stop();
    reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    QStringList names;
    try {
        for (const Category& category : CategoryCoding::decodeDocument(readBytes(path))) names << category.name;
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Page last"))) << names.join(QLatin1Char(',')).toStdString();
    // Every file was readable, so nothing was ever set aside.
    EXPECT_TRUE(
        filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-")).isEmpty());
    for (const QString& line : logs.lines()) {
        if (line.contains(QStringLiteral("Failed to save categories cache"))) {
            EXPECT_TRUE(isBusyRefusal(line)) << line.toStdString();
        }
    }
}

namespace {

constexpr int kMergesPerProcess = 80;
const char* const kWriterVariable = "SORVANE_TEST_STORAGE_WRITER";

// Starts this test program twice, as "A" and as "B" in `variable`, each
// running only the test `half`.
std::vector<std::unique_ptr<QProcess>> startHalves(const char* variable, const QString& half) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const char* name : {"A", "B"}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(variable), QString::fromLatin1(name));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=StorageConcurrencyTest.") + half});
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
    }
    return processes;
}

// Waits up to `milliseconds` for a half to end; it must have ended cleanly.
void expectCleanEnd(QProcess& process, int milliseconds) {
    if (!process.waitForFinished(milliseconds) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "a process did not finish in time";
        return;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
}

}  // namespace

// The writer half of the next test, run in a process of its own; skipped when
// the test program is started normally.
TEST(StorageConcurrencyTest, WriterProcess) {
    const QString writer = QString::fromLocal8Bit(qgetenv(kWriterVariable));
    if (writer.isEmpty()) GTEST_SKIP() << "started by WritersInTwoProcessesLoseNothing";
    LogCapture logs;
    CategoryCacheManager manager;
    for (int i = 0; i < kMergesPerProcess; ++i) {
        const QString name = QStringLiteral("%1-%2").arg(writer).arg(i);
        manager.mergeInBackground([name](const std::optional<QList<Category>>& onDisk) {
            QList<Category> list = onDisk.value_or(QList<Category>());
            list.append(makeCategory(name, {QStringLiteral("one"), QStringLiteral("two")}));
            return std::optional<QList<Category>>(list);
        });
    }
    manager.waitForQueuedWork();
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().join(QLatin1Char('\n')).toStdString();
}

// Two processes (two running instances, or the application and the benchmark
// tool) each add their categories by read-merge-write while a third reads: no
// read sees a broken file, no write fails and no addition is lost.
TEST(StorageConcurrencyTest, WritersInTwoProcessesLoseNothing) {
    TemporaryHome home;
    const QString path = home.appDataDir() + QStringLiteral("/categories.json");
    QDir().mkpath(home.appDataDir());

    std::vector<std::unique_ptr<QProcess>> writers =
        startHalves(kWriterVariable, QStringLiteral("WriterProcess"));
    if (::testing::Test::HasFailure()) return;

    int reads = 0;
    int broken = 0;
    QElapsedTimer clock;
    clock.start();
    const auto running = [&] {
        return std::any_of(writers.begin(), writers.end(),
                           [](const auto& p) { return p->state() != QProcess::NotRunning; });
    };
    while (running() && clock.elapsed() < 90000) {
        if (QFileInfo::exists(path)) {
            try {
                CategoryCoding::decodeDocument(readBytes(path));
            } catch (const std::exception&) {
                ++broken;
            }
            ++reads;
        }
        for (auto& process : writers) process->waitForFinished(1);
    }
    for (auto& process : writers) expectCleanEnd(*process, 0);
    if (::testing::Test::HasFailure()) return;

    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    QSet<QString> names;
    for (const Category& category : CategoryCoding::decodeDocument(readBytes(path)))
        names.insert(category.name);
    EXPECT_EQ(names.size(), 2 * kMergesPerProcess);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

namespace {

constexpr int kAdditionsPerPage = 50;
const char* const kPageVariable = "SORVANE_TEST_CATEGORY_PAGE";

}  // namespace

// The category page's half of the next test, run in a process of its own;
// skipped when the test program is started normally.
TEST(StorageConcurrencyTest, PageProcess) {
    const QString page = QString::fromLocal8Bit(qgetenv(kPageVariable));
    if (page.isEmpty()) GTEST_SKIP() << "started by CategoryPagesInTwoProcessesLoseNothing";
    LogCapture logs;
    CategoryManager manager;
    runTask(manager.loadCategories());
    for (int i = 0; i < kAdditionsPerPage; ++i) {
        runTask(manager.addCategory(QStringLiteral("%1-%2").arg(page).arg(i), QStringLiteral("a sentence"),
                                    QStringLiteral("/srv/%1").arg(page)));
    }
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().join(QLatin1Char('\n')).toStdString();
}

// Two running instances, each with its category page open, add categories at
// the same time: each addition goes into the file's current list, so every
// one of them is kept along with what the file held before.
TEST(StorageConcurrencyTest, CategoryPagesInTwoProcessesLoseNothing) {
    TemporaryHome home;
    const QString path = home.appDataDir() + QStringLiteral("/categories.json");
    writeBytes(path, CategoryCoding::encodeDocument({makeCategory(QStringLiteral("Mine"))}));

    std::vector<std::unique_ptr<QProcess>> pages = startHalves(kPageVariable, QStringLiteral("PageProcess"));
    for (auto& process : pages) expectCleanEnd(*process, 90000);

    const QStringList names = namesOf(CategoryCoding::decodeDocument(readBytes(path)));
    EXPECT_EQ(names.size(), 1 + 2 * kAdditionsPerPage);
    EXPECT_EQ(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
    EXPECT_EQ(names.first(), QStringLiteral("Mine"));
}
