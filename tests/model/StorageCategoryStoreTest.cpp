/*
 * Checks how CategoryStore loads a category list from its JSON file, takes in the result of a
 * generation task and merges it into memory and onto disk. Most cases write the file, load it into
 * a store, hand over a task, await ensureEmbeddingsAvailable and drain the background save before
 * they read the file again. The file and the static snapshot are what a store shares with the code
 * around it, so the cases look at both. The merge rules are also tested alone through static
 * functions, and the last cases cover saves held up by a lock, the quit, the shared instance and
 * process exit.
 */
#include "model/CategoryStore.h"
#include "model/QuitWork.h"
#include "support/TestSupport.h"
#include "StorageTestHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoroTimer>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace sorvane;
using namespace sorvane::test;
using State = CategoryStore::EmbeddingsState;

namespace {

class CategoryStoreTest : public ::testing::Test {
protected:
    TemporaryHome home;
    LogCapture logs;

    // Has to be the path the store itself reads, or every load in these cases would find no file.
    QString cachePath() const { return home.appDataDir() + QStringLiteral("/categories.json"); }
    // Writes past the store, so after a load it also plays the part of another writer changing the
    // file behind the store's back.
    void writeFile(const QList<Category>& list) {
        writeBytes(cachePath(), CategoryCoding::encodeDocument(list));
    }
    // Decodes what is on disk now, not what the store holds. Call waitForBackgroundSaves first
    // when the result of a save is wanted, or the old content may come back.
    QList<Category> fileContent() { return CategoryCoding::decodeDocument(readBytes(cachePath())); }
};

// Builds a task that is complete before the store sees it. The future shares its state with the
// promise, so the result outlives the local promise. finish() has to come before the return,
// because a QPromise destroyed unfinished cancels its future.
CategoryStore::GenerationTask finishedTask(QList<Category> result) {
    QPromise<QList<Category>> promise;
    promise.start();
    promise.addResult(std::move(result));
    promise.finish();
    return promise.future();
}

// The list is taken by value because the coroutine suspends: a reference to the caller's temporary
// would dangle by the time co_return reads it.
QCoro::Task<QList<Category>> delayedGeneration(QList<Category> result, int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_return result;
}

// Suspends once before throwing, so the failure comes up after the caller already has its task and
// reaches whoever awaits it.
QCoro::Task<QList<Category>> failingGeneration() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw std::runtime_error("model gone");
}

}  // namespace

// The state is loadedFromCache only if every category is both ready and has vectors, which an
// empty list meets trivially. A single category that falls short gives notLoaded, yet the load
// still returns true and the list is still published.
TEST_F(CategoryStoreTest, LoadStatesFollowTheFile) {
    struct Case {
        const char* what;
        QList<Category> list;
        State expected;
    };
    // Here and in the next category, status and vectors contradict each other: neither a vector
    // such as {1.f} without the ready status nor the status without a vector is enough.
    const Category failedWithVectors =
        makeCategory(QStringLiteral("F"), {QStringLiteral("x")}, Category::EmbeddingStatus::failed, {{1.f}});
    const Category readyWithoutVectors =
        makeCategory(QStringLiteral("R"), {QStringLiteral("x")}, Category::EmbeddingStatus::ready);
    const std::vector<Case> cases = {
        {"empty array", {}, State::loadedFromCache},
        {"all ready",
         {readyCategory(QStringLiteral("A")), readyCategory(QStringLiteral("B"))},
         State::loadedFromCache},
        {"one pending",
         {readyCategory(QStringLiteral("A")), makeCategory(QStringLiteral("P"))},
         State::notLoaded},
        {"ready without vectors", {readyWithoutVectors}, State::notLoaded},
        {"failed with vectors", {failedWithVectors}, State::notLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.list);
        // Each row needs a new store, since loadFromCache does not read the file again on an
        // initialised one.
        CategoryStore store;
        EXPECT_TRUE(runTask(store.loadFromCache()));
        EXPECT_EQ(runTask(store.getEmbeddingsState()), c.expected);
        EXPECT_EQ(namesOf(runTask(store.get())), namesOf(c.list));
        EXPECT_EQ(namesOf(CategoryStore::snapshot()), namesOf(c.list));
        EXPECT_EQ(runTask(store.lastLoadOutcome()), CategoryStore::LoadOutcome::loaded);
    }
}

TEST_F(CategoryStoreTest, MissingFileIsNotLoadedWithoutLogLine) {
    CategoryStore store;
    EXPECT_FALSE(runTask(store.loadFromCache()));
    EXPECT_EQ(runTask(store.getEmbeddingsState()), State::notLoaded);
    // Initialised means that a load was tried, not that it found a list: loadFromCache has just
    // returned false.
    EXPECT_TRUE(runTask(store.isAlreadyInitialized()));
    EXPECT_TRUE(runTask(store.isEmpty()));
    EXPECT_EQ(runTask(store.lastLoadOutcome()), CategoryStore::LoadOutcome::noFile);
    EXPECT_TRUE(logs.lines().isEmpty());
}

TEST_F(CategoryStoreTest, UnreadableFileKeepsPreviousListAndLogs) {
    writeFile({readyCategory(QStringLiteral("A"))});
    CategoryStore store;
    runTask(store.loadFromCache());
    writeBytes(cachePath(), "[{]");
    // Must be a reload, as loadFromCache would return without looking at the broken bytes. The
    // list keeps A, but the state drops to notLoaded even though A still has its vectors.
    runTask(store.reloadFromCache());
    EXPECT_EQ(namesOf(runTask(store.get())), QStringList{QStringLiteral("A")});
    EXPECT_EQ(namesOf(CategoryStore::snapshot()), QStringList{QStringLiteral("A")});
    EXPECT_EQ(runTask(store.getEmbeddingsState()), State::notLoaded);
    EXPECT_EQ(runTask(store.lastLoadOutcome()), CategoryStore::LoadOutcome::unreadable);
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[Storage] Failed to load from cache: Failed to load categories cache: ")));
}

TEST_F(CategoryStoreTest, LoadOnInitialisedStoreDoesNotReadUntilReload) {
    writeFile({readyCategory(QStringLiteral("A"))});
    CategoryStore store;
    runTask(store.loadFromCache());
    writeFile({readyCategory(QStringLiteral("A")), readyCategory(QStringLiteral("B"))});
    // The file already holds A and B here. The call still reports true, and the size of 1 shows
    // that it did not read them.
    EXPECT_TRUE(runTask(store.loadFromCache()));
    EXPECT_EQ(runTask(store.get()).size(), 1);
    runTask(store.reloadFromCache());
    EXPECT_EQ(runTask(store.get()).size(), 2);
}

TEST_F(CategoryStoreTest, EnsureEmbeddingsByState) {
    writeFile({readyCategory(QStringLiteral("A"))});
    CategoryStore store;
    runTask(store.loadFromCache());
    // loadedFromCache returns at once, even with a stored task.
    runTask(store.setGenerationTask(finishedTask({})));
    // Storing a task moves the state to generating, so the reload is needed to bring it back to
    // loadedFromCache while the task stays stored.
    runTask(store.reloadFromCache());
    EXPECT_NO_THROW(runTask(store.ensureEmbeddingsAvailable()));

    // notLoaded without a task fails with the store error.
    writeFile({makeCategory(QStringLiteral("P"))});
    CategoryStore fresh;
    runTask(fresh.reloadFromCache());
    // Caught by hand rather than with EXPECT_THROW so that the error's value can be compared, not
    // just its type.
    try {
        runTask(fresh.ensureEmbeddingsAvailable());
        FAIL() << "expected CategoryStoreError";
    } catch (const CategoryStoreError& error) {
        EXPECT_EQ(error, CategoryStoreError::noGenerationTaskProvided());
    }
}

TEST_F(CategoryStoreTest, GenerationIsMergedPublishedAndSaved) {
    // B, the only one without vectors, sits between two ready categories so that a merge which
    // moved it to the end would show.
    writeFile({readyCategory(QStringLiteral("A")), makeCategory(QStringLiteral("B")),
               readyCategory(QStringLiteral("C"))});
    CategoryStore store;
    runTask(store.reloadFromCache());
    QList<Category> generated = {readyCategory(QStringLiteral("B"), 0.9f)};
    runTask(store.setGenerationTask(CategoryStore::makeGenerationTask(delayedGeneration(generated, 20))));
    // The state changes as soon as the task is stored, before anyone awaits it.
    EXPECT_EQ(runTask(store.getEmbeddingsState()), State::generating);
    runTask(store.ensureEmbeddingsAvailable());

    EXPECT_EQ(runTask(store.getEmbeddingsState()), State::ready);
    const QList<Category> list = runTask(store.get());
    EXPECT_EQ(namesOf(list), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(list[1].embeddingStatus, Category::EmbeddingStatus::ready);
    // The snapshot already carries the new vectors when ensureEmbeddingsAvailable returns; only
    // the file lags behind until the save has run.
    EXPECT_EQ(CategoryStore::snapshot()[1].embeddings, generated[0].embeddings);

    store.waitForBackgroundSaves();
    const QList<Category> saved = fileContent();
    EXPECT_EQ(namesOf(saved), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(saved[1].embeddings, generated[0].embeddings);
}

TEST_F(CategoryStoreTest, FailingTaskChangesNothing) {
    writeFile({makeCategory(QStringLiteral("P"))});
    CategoryStore store;
    runTask(store.reloadFromCache());
    runTask(store.setGenerationTask(CategoryStore::makeGenerationTask(failingGeneration())));
    EXPECT_THROW(runTask(store.ensureEmbeddingsAvailable()), std::runtime_error);
    // A failure does not reset the state: it stays generating until something else, such as a
    // reload, changes it.
    EXPECT_EQ(runTask(store.getEmbeddingsState()), State::generating);
    // Nothing should have been queued. The wait makes sure that a save started by mistake would
    // have reached the file before the check.
    store.waitForBackgroundSaves();
    EXPECT_EQ(fileContent()[0].embeddingStatus, Category::EmbeddingStatus::pending);
}

// The actor stays free while the generation runs: a reload can come in between.
TEST_F(CategoryStoreTest, ReloadDuringGenerationResetsState) {
    writeFile({makeCategory(QStringLiteral("P"))});
    CategoryStore store;
    runTask(store.reloadFromCache());
    runTask(store.setGenerationTask(
        CategoryStore::makeGenerationTask(delayedGeneration({readyCategory(QStringLiteral("P"))}, 200))));
    // Proves that the reload ended while ensureEmbeddingsAvailable was still waiting: it starts at
    // 20 ms, the generation ends at 200 ms. If the store were blocked for the whole wait, this
    // would still be false afterwards.
    bool reloaded = false;
    // Declared after store and reloaded, so it is destroyed before them. The timer and the
    // callback are tied to it and cannot run later on dangling references.
    QObject context;
    QTimer::singleShot(20, &context,
                       [&] { QCoro::connect(store.reloadFromCache(), &context, [&] { reloaded = true; }); });
    runTask(store.ensureEmbeddingsAvailable());
    EXPECT_TRUE(reloaded);
    // The reload set notLoaded, since P is pending in the file, but the generation that ends
    // afterwards still moves the state to ready.
    EXPECT_EQ(runTask(store.getEmbeddingsState()), State::ready);
}

TEST(CategoryStoreMergeTest, MergeByName) {
    const QList<Category> current = {makeCategory("A"), makeCategory("B"), makeCategory("C")};
    // A known name is replaced in its place, an unknown one is appended: B stays at index 1 and D
    // becomes index 3.
    const QList<Category> merged =
        CategoryStore::mergeByName(current, {readyCategory("B", 0.1f), makeCategory("D")});
    EXPECT_EQ(namesOf(merged), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(merged[1].embeddingStatus, Category::EmbeddingStatus::ready);

    // With the same name twice in the result the first one wins: B gets 0.1, the 0.2 entry is
    // dropped and no second B appears.
    const QList<Category> twice =
        CategoryStore::mergeByName(current, {readyCategory("B", 0.1f), readyCategory("B", 0.2f)});
    EXPECT_EQ(namesOf(twice), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(twice[1].embeddings[0][0], 0.1f);

    EXPECT_EQ(namesOf(CategoryStore::mergeByName(current, {})), namesOf(current));
}

// The page's edits made during a generation survive the store's save.
TEST_F(CategoryStoreTest, BackgroundSaveDoesNotLoseConcurrentEdits) {
    writeFile({makeCategory("Keep"), makeCategory("Rename"), makeCategory("Redescribe"), makeCategory("Delete"),
               makeCategory("MovedOnly")});
    CategoryStore store;
    runTask(store.reloadFromCache());
    // Uses the names as they were at load time, so it also has vectors for categories that the
    // file is about to lose or rename.
    QList<Category> generated;
    for (const char* name : {"Keep", "Rename", "Redescribe", "Delete", "MovedOnly"}) {
        generated.append(readyCategory(QString::fromLatin1(name), 0.7f));
    }
    runTask(store.setGenerationTask(CategoryStore::makeGenerationTask(delayedGeneration(generated, 50))));

    // Meanwhile the category page edits the file.
    Category moved = makeCategory("MovedOnly");
    moved.path = QStringLiteral("/srv/elsewhere");
    // The store still holds the old five, so its save has to merge into what is on disk by then.
    // Vectors may only go to entries whose name and sentences still match, here Keep and
    // MovedOnly.
    writeFile({makeCategory("Keep"), makeCategory("Renamed"), makeCategory("Redescribe", {"new sentence"}),
               moved, makeCategory("Added")});

    runTask(store.ensureEmbeddingsAvailable());
    store.waitForBackgroundSaves();

    const QList<Category> saved = fileContent();
    // Unlike mergeByName, the merge into the file appends nothing: Delete stays deleted and the
    // old name Rename does not return.
    EXPECT_EQ(namesOf(saved), (QStringList{"Keep", "Renamed", "Redescribe", "MovedOnly", "Added"}));
    EXPECT_EQ(saved[0].embeddingStatus, Category::EmbeddingStatus::ready);
    EXPECT_EQ(saved[1].embeddingStatus, Category::EmbeddingStatus::pending);  // renamed: not ours any more
    EXPECT_EQ(saved[2].embeddingStatus, Category::EmbeddingStatus::pending);  // new sentences
    EXPECT_TRUE(saved[2].embeddings.empty());
    EXPECT_EQ(saved[3].embeddingStatus, Category::EmbeddingStatus::ready);
    // Only the vectors come from the store; the folder on disk is kept.
    EXPECT_EQ(saved[3].path, QStringLiteral("/srv/elsewhere"));
    EXPECT_EQ(saved[4].embeddingStatus, Category::EmbeddingStatus::pending);
}

TEST(CategoryStoreMergeTest, FileMergeNeverDowngradesOrRewritesNeedlessly) {
    const QList<Category> onDisk = {readyCategory("A", 0.3f), makeCategory("B")};
    Category failedA = makeCategory("A", {"about it"}, Category::EmbeddingStatus::failed);
    // An empty optional means there is nothing to write. A failed result must not replace the
    // ready A on disk, and in the next check equal vectors give no reason for a rewrite.
    EXPECT_FALSE(CategoryStore::mergeVectorsIntoFile(onDisk, {failedA}).has_value());
    EXPECT_FALSE(CategoryStore::mergeVectorsIntoFile(onDisk, {readyCategory("A", 0.3f)}).has_value());
    Category learnedB = readyCategory("B", 0.4f);
    learnedB.updatedAt = onDisk[1].updatedAt.addSecs(60);
    const auto merged = CategoryStore::mergeVectorsIntoFile(onDisk, {learnedB});
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ((*merged)[1].embeddingStatus, Category::EmbeddingStatus::ready);
    EXPECT_EQ((*merged)[1].updatedAt, learnedB.updatedAt);  // computing vectors is a change

    // A later edit on the page (its folder only) keeps its own time.
    Category editedB = makeCategory("B");
    // The later time wins. Counted from B's time on disk, the vectors are at 60 s and this edit at
    // 120 s, so the merge adds the vectors but keeps 120 s.
    editedB.updatedAt = learnedB.updatedAt.addSecs(60);
    const auto mergedAfterEdit = CategoryStore::mergeVectorsIntoFile({onDisk[0], editedB}, {learnedB});
    ASSERT_TRUE(mergedAfterEdit.has_value());
    EXPECT_EQ((*mergedAfterEdit)[1].updatedAt, editedB.updatedAt);
}

TEST_F(CategoryStoreTest, NoFileWritesWholeListButUnreadableFileIsLeftAlone) {
    {
        CategoryStore store;
        runTask(store.reloadFromCache());
        // With no file the list starts empty, so the merge appends Default and the save writes the
        // whole list instead of merging into an existing one.
        runTask(store.setGenerationTask(finishedTask({readyCategory("Default")})));
        runTask(store.ensureEmbeddingsAvailable());
        store.waitForBackgroundSaves();
        EXPECT_EQ(namesOf(fileContent()), QStringList{"Default"});
    }
    writeBytes(cachePath(), "not json");
    CategoryStore store;
    runTask(store.reloadFromCache());
    EXPECT_EQ(runTask(store.lastLoadOutcome()), CategoryStore::LoadOutcome::unreadable);
    runTask(store.setGenerationTask(finishedTask({readyCategory("Default")})));
    // Completes without an error although the save behind it fails: a failed save shows in the
    // log, not to the caller.
    runTask(store.ensureEmbeddingsAvailable());
    store.waitForBackgroundSaves();
    // The bytes have to stay exactly as they were, since overwriting a file that cannot be decoded
    // would destroy whatever it held.
    EXPECT_EQ(readBytes(cachePath()), QByteArray("not json"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Background cache save failed: ")));
}

// finishAllWork returns once the queued save has run; with the save stuck on
// the file's lock it returns at its limit, and the save still ends once the
// lock is free, nothing lost.
TEST_F(CategoryStoreTest, FinishAllWorkWaitsForQueuedSavesWithinItsLimit) {
    writeFile({makeCategory("A"), readyCategory("B", 0.25f)});
    CategoryStore store;
    runTask(store.reloadFromCache());
    {
        // Taken only after the reload, and held to the end of this block so that the save queued
        // below cannot write.
        ForeignWriteLock held(cachePath());
        ASSERT_TRUE(held.held());
        runTask(store.setGenerationTask(finishedTask({readyCategory("A")})));
        runTask(store.ensureEmbeddingsAvailable());  // queues the save of A's vectors
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(CategoryStore::finishAllWork(std::chrono::milliseconds(200)));
        // Long before the save gives up on the lock (30 s).
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_TRUE(fileContent()[0].embeddings.empty());
    }
    // The limit is well above the 30 s a save waits for the lock, so true means that the queue
    // really drained.
    EXPECT_TRUE(CategoryStore::finishAllWork(std::chrono::minutes(2)));
    const QList<Category> saved = fileContent();
    ASSERT_EQ(namesOf(saved), (QStringList{"A", "B"}));
    EXPECT_EQ(saved[0].embeddings, readyCategory("A").embeddings);
    // Only A needed writing; B's own 0.25 vectors have to come through the rewrite unchanged.
    EXPECT_EQ(saved[1].embeddings, readyCategory("B", 0.25f).embeddings);
}

// The quit does not cut short a save waiting on the file's lock: past the
// quit's own limit, the save is written once the other writer lets go.
TEST_F(CategoryStoreTest, QuitLetsASaveWaitingOnTheLockEnd) {
    writeFile({makeCategory("A"), readyCategory("B", 0.25f)});
    CategoryStore store;
    runTask(store.reloadFromCache());
    ForeignWriteLock held(cachePath());
    ASSERT_TRUE(held.held());
    runTask(store.setGenerationTask(finishedTask({readyCategory("A")})));
    runTask(store.ensureEmbeddingsAvailable());
    // Releases the lock at about 500 ms, well past the 100 ms given to the quit. It uses held by
    // reference, so it must be joined before held goes out of scope. Keep ASSERT checks out of the
    // lines up to join(): their early return would destroy a joinable thread, which ends the
    // process.
    std::thread otherWriter([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held.release();
    });
    EXPECT_TRUE(QuitWork::finish(std::chrono::milliseconds(100)));
    otherWriter.join();
    const QList<Category> saved = fileContent();
    ASSERT_EQ(namesOf(saved), (QStringList{"A", "B"}));
    EXPECT_EQ(saved[0].embeddings, readyCategory("A").embeddings);
    EXPECT_FALSE(logs.contains(QStringLiteral("busy")));
}

TEST(CategoryStoreSharedTest, SharedInstanceIsOneAcrossThreads) {
    TemporaryHome home;
    std::vector<QFuture<CategoryStore*>> futures;
    for (int i = 0; i < 8; ++i) {
        // Eight pool tasks may race to make the first call. Only the addresses are compared, so a
        // second instance would show as a second entry in the set.
        futures.push_back(QtConcurrent::run([] { return CategoryStore::shared().get(); }));
    }
    std::set<CategoryStore*> seen;
    for (auto& future : futures) seen.insert(future.result());
    seen.insert(CategoryStore::shared().get());
    EXPECT_EQ(seen.size(), 1u);
}

// The shared store's threads serve until the process ends: a program that
// returns from main() while loads are queued (a quit during a category load)
// ends cleanly, with nothing said on standard error, however the exit meets
// the loads. A thread that touches what the exit destroyed shows as a malloc
// abort now and then, and at every run under AddressSanitizer.
TEST(CategoryStoreSharedTest, ReturningFromMainWhileLoadsAreQueuedEndsCleanly) {
    TemporaryHome home;
    // The helper program has to sit in the same directory as this test binary; if it cannot be
    // started, waitForFinished returns false and the test stops there.
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane-test-store-at-exit");
    // Whether the exit meets a load depends on timing, so one good run proves little.
    for (int run = 0; run < 20; ++run) {
        QProcess process;
        process.start(program, {QStringLiteral("200")});
        // ASSERT rather than EXPECT, so that a hanging program costs one wait of 60 s and not
        // twenty.
        ASSERT_TRUE(process.waitForFinished(60000)) << "run " << run;
        // Checked along with the exit code, which means nothing after a crash.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "run " << run;
        EXPECT_EQ(process.exitCode(), 0) << "run " << run;
        const QByteArray errors = process.readAllStandardError();
        ASSERT_TRUE(errors.isEmpty()) << "run " << run << ": " << errors.left(2000).toStdString();
    }
}
