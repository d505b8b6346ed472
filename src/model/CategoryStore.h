#pragma once

#include "model/Category.h"
#include "model/CategoryCacheManager.h"
#include "platform/Async.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>

#include <chrono>
#include <memory>
#include <optional>

namespace sorvane {

// The classification side's owner of the category list.
//
// It reads the categories file through a CategoryCacheManager of its own,
// records whether every category has its description vectors, waits for the
// task that computes missing vectors, merges the result, publishes the list as
// a process-wide snapshot and saves it back in the background.
//
// The store is an actor: its state lives on a private SerialExecutor and every
// operation below is a coroutine to co_await from the main thread. The store
// must outlive the coroutines started on it (the shared instance lives until
// the process ends; a private one is held by its service). The program lets
// the stores' queued work end before main() returns (finishAllWork).
//
// Driving it before a batch (what the classification service does):
//
//     auto store = CategoryStore::shared();          // or a private store
//     co_await store->reloadFromCache();
//     const auto state = co_await store->getEmbeddingsState();
//     if (state == notLoaded || somethingNeedsVectors(co_await store->get())) {
//         co_await store->setGenerationTask(
//             CategoryStore::makeGenerationTask(generateVectors()));  // a QCoro::Task
//     }
//     co_await store->ensureEmbeddingsAvailable();   // may throw
//
// Before building the default categories because the list is empty, ask
// lastLoadOutcome(): only `noFile` means there is nothing to lose; an
// `unreadable` file must not be replaced.
class CategoryStore {
public:
    enum class EmbeddingsState { notLoaded, loadedFromCache, generating, ready };

    // How the last load attempt ended.
    enum class LoadOutcome { notAttempted, loaded, noFile, unreadable, noCacheManager };

    // A running computation that yields the categories with their vectors, or
    // fails. Several waiters may wait for the same task.
    using GenerationTask = QFuture<QList<Category>>;

    CategoryStore();
    ~CategoryStore();
    CategoryStore(const CategoryStore&) = delete;
    CategoryStore& operator=(const CategoryStore&) = delete;

    // The process-wide instance, created once under a lock.
    static std::shared_ptr<CategoryStore> shared();

    // Lets the work queued on every store, and on its categories file's own
    // queue, run to its end and their threads stop, within `limit`; true when
    // all of it ended. For the end of the program, before main() returns: a
    // store held past it (the shared one, or one a suspended task holds)
    // would otherwise go on working while exit() destroys what work uses.
    static bool finishAllWork(std::chrono::milliseconds limit);

    // The snapshot that classification reads without entering the store: the
    // list published last by any store. Any thread.
    static QList<Category> snapshot();

    // Turns a coroutine producing the generated list into a GenerationTask.
    // The coroutine keeps running on its own thread's event loop; its failure
    // reaches whoever waits for the task.
    static GenerationTask makeGenerationTask(QCoro::Task<QList<Category>> task);

    QCoro::Task<QList<Category>> get();
    QCoro::Task<bool> isEmpty();
    QCoro::Task<bool> isAlreadyInitialized();
    QCoro::Task<EmbeddingsState> getEmbeddingsState();
    QCoro::Task<LoadOutcome> lastLoadOutcome();

    // Loads the file unless a load was already attempted; true when a list
    // was adopted (for an initialised store: whether the list is non-empty).
    QCoro::Task<bool> loadFromCache();
    // Forgets the earlier load and reads the file again.
    QCoro::Task<> reloadFromCache();
    QCoro::Task<> initializeFromCacheOnly();

    // Keeps the task and sets the state to `generating`.
    QCoro::Task<> setGenerationTask(const GenerationTask& task);
    // Waits for a handed-over generation and merges its result; returns at
    // once when every category already has its vectors. Throws
    // CategoryStoreError::noGenerationTaskProvided when vectors are missing and
    // no task was handed over, or the task's own error.
    QCoro::Task<> ensureEmbeddingsAvailable();

    // Writes the vectors of the current list to the categories file in the
    // background. The file is re-read under the write lock first, so edits
    // made meanwhile by the category page survive: vectors go only into
    // entries whose name and descriptions still match, and a category that is
    // gone from the file is not brought back. Without a file the whole list
    // is written; an unreadable file is left alone.
    void saveToCacheInBackground();

    // For tests and tools: blocks until queued background saves have run.
    void waitForBackgroundSaves();

    // Merge by name: each current category is replaced by the first new one of
    // its name; new names are appended in the new list's order.
    static QList<Category> mergeByName(const QList<Category>& current, const QList<Category>& incoming);
    // What the background save writes over `onDisk` (see saveToCacheInBackground);
    // nothing when the file would not change.
    static std::optional<QList<Category>> mergeVectorsIntoFile(const QList<Category>& onDisk,
                                                               const QList<Category>& ours);

private:
    struct State;

    static void publish(const QList<Category>& categories);
    bool loadLocked();  // runs on the executor
    void saveLocked();  // runs on the executor

    std::unique_ptr<CategoryCacheManager> cacheManager_;
    std::unique_ptr<State> state_;
    SerialExecutor executor_{QStringLiteral("CategoryStore")};
};

}  // namespace sorvane
