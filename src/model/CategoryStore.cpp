#include "model/CategoryStore.h"

#include "platform/Async.h"
#include "model/StructuredLogger.h"

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>

#include <algorithm>
#include <set>

namespace sorvane {

namespace {

bool countsAsComplete(const Category& category) {
    return category.embeddingStatus == Category::EmbeddingStatus::ready && !category.embeddings.empty();
}

void logStorage(const QString& message) {
    StructuredLogger::logError([message] { return message; }, LogCategory::storage);
}

// Never destroyed, like the shared store whose thread publishes through
// them: a load still running when the process exits must not find them gone.
QMutex& categoriesLock() {
    static auto* mutex = new QMutex();
    return *mutex;
}

QList<Category>& cachedCategories() {
    static auto* categories = new QList<Category>();
    return *categories;
}

// The stores alive now, for finishAllWork. Never destroyed: a store may end
// on its own thread while the process exits.
struct LiveStores {
    QMutex lock;
    std::set<CategoryStore*> stores;
};
LiveStores& liveStores() {
    static auto* live = new LiveStores();
    return *live;
}

QCoro::Task<> forwardGeneration(QCoro::Task<QList<Category>> task,
                                std::shared_ptr<QPromise<QList<Category>>> promise) {
    try {
        QList<Category> result = co_await std::move(task);
        promise->addResult(std::move(result));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

// Resumes the waiting coroutine once the task has finished, whatever its outcome.
struct GenerationFinished {
    CategoryStore::GenerationTask task;
    bool await_ready() const { return task.isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        auto* watcher = new QFutureWatcher<QList<Category>>();
        // Deleted later: the waiter resumes from inside the watcher's signal.
        QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, waiting] {
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(task);
    }
    void await_resume() const {}
};

// Waits without blocking for a generation task; its failure is rethrown here.
QCoro::Task<QList<Category>> awaitGeneration(const CategoryStore::GenerationTask& generation) {
    // Copied before the first suspension: the caller's object need not outlive it.
    CategoryStore::GenerationTask task = generation;
    const GenerationFinished finished{task};
    co_await finished;
    task.waitForFinished();  // rethrows the task's own error
    if (task.resultCount() == 0) {
        throw std::runtime_error("The category generation was cancelled");
    }
    co_return task.result();
}

}  // namespace

struct CategoryStore::State {
    QList<Category> categories;
    EmbeddingsState embeddingsState = EmbeddingsState::notLoaded;
    std::optional<GenerationTask> generationTask;
    bool isInitialized = false;
    LoadOutcome lastLoad = LoadOutcome::notAttempted;
};

CategoryStore::CategoryStore() : state_(std::make_unique<State>()) {
    try {
        cacheManager_ = std::make_unique<CategoryCacheManager>();
    } catch (const std::exception& error) {
        logStorage(QStringLiteral("Failed to initialize cache manager: ") + QString::fromUtf8(error.what()));
    }
    QMutexLocker lock(&liveStores().lock);
    liveStores().stores.insert(this);
}

CategoryStore::~CategoryStore() {
    // First, so that finishAllWork never waits on a store being taken apart.
    QMutexLocker lock(&liveStores().lock);
    liveStores().stores.erase(this);
}

bool CategoryStore::finishAllWork(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    const auto left = [&deadline] { return std::chrono::milliseconds(deadline.remainingTime()); };
    QMutexLocker lock(&liveStores().lock);
    bool finished = true;
    // The store's work queues file work: its own queue first.
    for (CategoryStore* store : liveStores().stores)
        finished = store->executor_.waitForIdle(left()) && finished;
    for (CategoryStore* store : liveStores().stores) {
        if (store->cacheManager_) finished = store->cacheManager_->waitForQueuedWork(left()) && finished;
    }
    return finished;
}

std::shared_ptr<CategoryStore> CategoryStore::shared() {
    static QMutex initLock;
    // Never destroyed: the shared store lives until the process ends.
    static auto* instance = new std::shared_ptr<CategoryStore>();
    QMutexLocker lock(&initLock);
    if (!*instance) *instance = std::make_shared<CategoryStore>();
    return *instance;
}

QList<Category> CategoryStore::snapshot() {
    QMutexLocker lock(&categoriesLock());
    return cachedCategories();
}

void CategoryStore::publish(const QList<Category>& categories) {
    QMutexLocker lock(&categoriesLock());
    cachedCategories() = categories;
}

CategoryStore::GenerationTask CategoryStore::makeGenerationTask(QCoro::Task<QList<Category>> task) {
    auto promise = std::make_shared<QPromise<QList<Category>>>();
    promise->start();
    GenerationTask future = promise->future();
    // Runs on by itself; the promise carries its outcome.
    forwardGeneration(std::move(task), promise);
    return future;
}

QCoro::Task<QList<Category>> CategoryStore::get() {
    auto future = executor_.run([this] { return state_->categories; });
    co_return co_await future;
}

QCoro::Task<bool> CategoryStore::isEmpty() {
    auto future = executor_.run([this] { return state_->categories.isEmpty(); });
    co_return co_await future;
}

QCoro::Task<bool> CategoryStore::isAlreadyInitialized() {
    auto future = executor_.run([this] { return state_->isInitialized; });
    co_return co_await future;
}

QCoro::Task<CategoryStore::EmbeddingsState> CategoryStore::getEmbeddingsState() {
    auto future = executor_.run([this] { return state_->embeddingsState; });
    co_return co_await future;
}

QCoro::Task<CategoryStore::LoadOutcome> CategoryStore::lastLoadOutcome() {
    auto future = executor_.run([this] { return state_->lastLoad; });
    co_return co_await future;
}

bool CategoryStore::loadLocked() {
    State& s = *state_;
    if (s.isInitialized) return !s.categories.isEmpty();
    if (!cacheManager_) {
        s.embeddingsState = EmbeddingsState::notLoaded;
        s.isInitialized = true;
        s.lastLoad = LoadOutcome::noCacheManager;
        return false;
    }
    try {
        QList<Category> loaded = cacheManager_->load();
        s.categories = std::move(loaded);
        publish(s.categories);
        const bool complete = std::all_of(s.categories.cbegin(), s.categories.cend(), countsAsComplete);
        s.embeddingsState = complete ? EmbeddingsState::loadedFromCache : EmbeddingsState::notLoaded;
        s.isInitialized = true;
        s.lastLoad = LoadOutcome::loaded;
        return true;
    } catch (const CategoryCacheError& error) {
        if (error.kind() == CategoryCacheError::Kind::cacheNotFound) {
            s.lastLoad = LoadOutcome::noFile;
        } else {
            logStorage(QStringLiteral("Failed to load from cache: ") + error.description());
            s.lastLoad = LoadOutcome::unreadable;
        }
    } catch (const std::exception& error) {
        logStorage(QStringLiteral("Failed to load from cache: ") + QString::fromUtf8(error.what()));
        s.lastLoad = LoadOutcome::unreadable;
    }
    s.embeddingsState = EmbeddingsState::notLoaded;
    s.isInitialized = true;
    return false;
}

QCoro::Task<bool> CategoryStore::loadFromCache() {
    auto future = executor_.run([this] { return loadLocked(); });
    co_return co_await future;
}

QCoro::Task<> CategoryStore::reloadFromCache() {
    auto future = executor_.run([this] {
        state_->isInitialized = false;
        loadLocked();
    });
    co_await future;
}

QCoro::Task<> CategoryStore::initializeFromCacheOnly() {
    auto future = executor_.run([this] { loadLocked(); });
    co_await future;
}

QCoro::Task<> CategoryStore::setGenerationTask(const GenerationTask& task) {
    // The lambda takes its own copy before the first suspension.
    auto future = executor_.run([this, task] {
        state_->generationTask = task;
        state_->embeddingsState = EmbeddingsState::generating;
    });
    co_await future;
}

QCoro::Task<> CategoryStore::ensureEmbeddingsAvailable() {
    struct Pending {
        EmbeddingsState state;
        std::optional<GenerationTask> task;
    };
    // Futures and tasks are named before they are awaited: temporaries inside a
    // co_await expression are not reliably destroyed once by gcc 12.
    auto lookup = executor_.run([this] { return Pending{state_->embeddingsState, state_->generationTask}; });
    const Pending pending = co_await lookup;

    switch (pending.state) {
    case EmbeddingsState::loadedFromCache:
    case EmbeddingsState::ready: co_return;
    case EmbeddingsState::generating:
        if (!pending.task) co_return;
        break;
    case EmbeddingsState::notLoaded:
        if (!pending.task) throw CategoryStoreError::noGenerationTaskProvided();
        break;
    }

    // The actor stays free while the task runs, so a reload may come in between.
    auto waiting = awaitGeneration(*pending.task);
    QList<Category> generated = co_await std::move(waiting);
    auto finalize = executor_.run([this, generated = std::move(generated)] {
        State& s = *state_;
        s.categories = mergeByName(s.categories, generated);
        publish(s.categories);
        s.embeddingsState = EmbeddingsState::ready;
        s.generationTask.reset();
        saveLocked();
    });
    co_await finalize;
}

void CategoryStore::saveLocked() {
    if (!cacheManager_) return;
    QList<Category> ours = state_->categories;
    cacheManager_->mergeInBackground(
        [ours](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
            if (!onDisk) return ours;  // nothing on disk yet: the list becomes the file
            return mergeVectorsIntoFile(*onDisk, ours);
        });
}

void CategoryStore::saveToCacheInBackground() {
    executor_.run([this] { saveLocked(); });
}

void CategoryStore::waitForBackgroundSaves() {
    executor_.runSync([] {});
    if (cacheManager_) cacheManager_->waitForQueuedWork();
}

QList<Category> CategoryStore::mergeByName(const QList<Category>& current, const QList<Category>& incoming) {
    QList<Category> result;
    result.reserve(current.size() + incoming.size());
    for (const Category& category : current) {
        const auto match = std::find_if(incoming.cbegin(), incoming.cend(), [&](const Category& other) {
            return sameCategoryName(other.name, category.name);
        });
        result.append(match != incoming.cend() ? *match : category);
    }
    for (const Category& category : incoming) {
        const bool known = std::any_of(current.cbegin(), current.cend(), [&](const Category& other) {
            return sameCategoryName(other.name, category.name);
        });
        if (!known) result.append(category);
    }
    return result;
}

std::optional<QList<Category>> CategoryStore::mergeVectorsIntoFile(const QList<Category>& onDisk,
                                                                   const QList<Category>& ours) {
    QList<Category> result = onDisk;
    bool changed = false;
    for (Category& entry : result) {
        // Vectors belong to a name and its sentences: an entry renamed or
        // re-described on the category page keeps what the page gave it.
        const auto match = std::find_if(ours.cbegin(), ours.cend(), [&](const Category& mine) {
            return sameCategoryName(mine.name, entry.name) && mine.descriptions == entry.descriptions;
        });
        if (match == ours.cend()) continue;
        if (countsAsComplete(entry) && !countsAsComplete(*match)) continue;
        if (entry.embeddings == match->embeddings && entry.embeddingStatus == match->embeddingStatus) {
            continue;
        }
        entry.embeddings = match->embeddings;
        entry.embeddingStatus = match->embeddingStatus;
        // Computing the vectors is a change of the category; a later edit of
        // its folder on the category page keeps its own, later time.
        if (match->updatedAt.isValid() && (!entry.updatedAt.isValid() || match->updatedAt > entry.updatedAt)) {
            entry.updatedAt = match->updatedAt;
        }
        changed = true;
    }
    if (!changed) return std::nullopt;
    return result;
}

}  // namespace sorvane
