// Wiring to the application state and the category vectors before each batch.
#include "classification/ONNXAIService.h"

#include "classification/AppStateLink.h"
#include "classification/EmbeddingWorker.h"
#include "model/CategoryCacheManager.h"
#include "model/CategoryDefaults.h"
#include "model/StructuredLogger.h"
#include "model/UserFolders.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QTimer>

namespace sorvane {

namespace {

// True for a pending category even if it still holds vectors, and for one without vectors whatever
// its status. A category marked failed with its vectors cleared is therefore picked up again by
// the next preparation.
bool needsVectors(const Category& category) {
    return category.embeddingStatus == Category::EmbeddingStatus::pending || category.embeddings.empty();
}

// The error's default textual form, for the batch driver's line.
QString textualForm(const std::exception& error) {
    // Only this kind of store error is shown by its bare name; an exception that is anything else
    // is worded by errorText.
    if (const auto* store = dynamic_cast<const CategoryStoreError*>(&error)) {
        switch (store->kind()) {
        case CategoryStoreError::Kind::noGenerationTaskProvided:
            return QStringLiteral("noGenerationTaskProvided");
        }
    }
    return errorText(error);
}

// The path is cleaned before the comparison, so "//" counts as the root too. An empty path, the
// root and a relative path are refused; "/home/user/Documents/" passes.
bool isUsableFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return !path.isEmpty() && clean != QLatin1String("/") && QDir::isAbsolutePath(clean);
}

}  // namespace

// Documents "/home/user/Documents/" and the name "Work" give "/home/user/Documents/Work": cleaning
// drops the trailing slash, so the join adds exactly one. With "/" as Documents and "/home/user"
// as home the result is the same.
QString ONNXAIService::defaultCategoryPath(const QString& name) {
    // A missing or root Documents folder would put the category's folder
    // straight under "/": use the home folder's Documents instead.
    QString documents = UserFolders::documents();
    if (isUsableFolder(documents)) {
        documents = QDir::cleanPath(documents);
    } else {
        const QString home = UserFolders::home();
        // Without a usable home either, a tilde path that every reader expands.
        documents = isUsableFolder(home) ? QDir::cleanPath(home) + QStringLiteral("/Documents")
                                         : QStringLiteral("~/Documents");
    }
    return documents + QLatin1Char('/') + name;
}

void ONNXAIService::setAppState(AppStateLink* appState) {
    appState_ = appState;
    // appState_ has to be set first, since the choice reads its preference. A store that
    // ensureCategoryStore picked earlier is replaced here.
    categoryStore_ = chooseCategoryStore();
    // The zero timer moves the load into a later turn of the event loop. With the service as
    // context object, the call is dropped if the service is destroyed before that turn.
    QTimer::singleShot(0, this, [this] { loadCategoryStoreTask(); });
}

// The shared store is used only when a living application state asks for the lazy store; a null
// state gives this service a new store of its own.
std::shared_ptr<CategoryStore> ONNXAIService::chooseCategoryStore() const {
    if (!appState_.isNull() && appState_->useLazyCategoryStore()) return CategoryStore::shared();
    return std::make_shared<CategoryStore>();
}

std::shared_ptr<CategoryStore> ONNXAIService::ensureCategoryStore() {
    // The choice is kept, because a private store is made anew by each call of chooseCategoryStore
    // and would not hold what an earlier one had loaded.
    if (!categoryStore_) categoryStore_ = chooseCategoryStore();
    return categoryStore_;
}

namespace {

// gcc 12 destroys temporaries of a co_await expression twice: every task
// below is named before it is awaited.
QCoro::Task<bool> needsLoad(const std::shared_ptr<CategoryStore>& storeArg) {
    // The parameter is a reference, and a coroutine frame keeps just that reference. This copy
    // holds the store alive across the suspensions below; the other coroutines copy their
    // reference arguments for the same reason.
    const std::shared_ptr<CategoryStore> store = storeArg;
    QCoro::Task<bool> initialisedTask = store->isAlreadyInitialized();
    const bool initialised = co_await std::move(initialisedTask);
    if (!initialised) co_return true;
    QCoro::Task<bool> emptyTask = store->isEmpty();
    const bool empty = co_await std::move(emptyTask);
    co_return empty;
}

// The store's list, re-read from the file first when the store is not
// initialised or holds no category.
QCoro::Task<QList<Category>> loadedCategories(const std::shared_ptr<CategoryStore>& storeArg) {
    const std::shared_ptr<CategoryStore> store = storeArg;
    QCoro::Task<bool> checking = needsLoad(store);
    const bool load = co_await std::move(checking);
    if (load) {
        QCoro::Task<> reloading = store->reloadFromCache();
        co_await std::move(reloading);
    }
    QCoro::Task<QList<Category>> getting = store->get();
    QList<Category> categories = co_await std::move(getting);
    co_return categories;
}

}  // namespace

// Unlike loadedCategories, this fills the store through initializeFromCacheOnly. A store that is
// initialised and holds categories is left alone, so a load that comes after a preparation does
// not read again.
QCoro::Task<void> ONNXAIService::loadCategoryStore() {
    std::shared_ptr<CategoryStore> store = ensureCategoryStore();
    QCoro::Task<bool> checking = needsLoad(store);
    const bool load = co_await std::move(checking);
    if (load) {
        QCoro::Task<> loading = store->initializeFromCacheOnly();
        co_await std::move(loading);
    }
    co_return;
}

void ONNXAIService::loadCategoryStoreTask() {
    // Runs by itself; the store outlives it.
    auto task = [](ONNXAIService* service) -> QCoro::Task<void> {
        QCoro::Task<void> loading = service->loadCategoryStore();
        co_await std::move(loading);
    };
    // The service is passed as a parameter because parameters are copied into the coroutine frame,
    // while a capture would live in the lambda object, which is gone once this method returns.
    // Dropping the returned task does not stop the coroutine.
    task(this);
}

EmbeddingWorker& ONNXAIService::embeddingWorker() {
    if (!embeddingWorker_) embeddingWorker_ = std::make_shared<EmbeddingWorker>(this);
    return *embeddingWorker_;
}

void ONNXAIService::updateGeneratingFlag() {
    bool generating = false;
    // The flag is the OR over the active preparations: if two hold it and one finishes, it stays
    // on, and the early return below spares the application state a repeated call.
    for (const auto& preparation : activePreparations_) generating |= preparation->holdsFlag;
    if (generating == flagShown_) return;
    flagShown_ = generating;
    if (!appState_.isNull()) appState_->setIsGeneratingCategories(generating);
}

QCoro::Task<std::optional<QString>> ONNXAIService::prepareForBatchClassification() {
    // Preparations run one after the other: a batch that arrives while vectors
    // are being learned waits for that generation instead of starting a second
    // one over the same categories, and the flag stays on until it is done.
    auto preparation = std::make_shared<Preparation>();
    // A batch that arrives in the middle of a generation will wait for it, so it counts towards
    // the flag from the start.
    preparation->holdsFlag = generationRunning_;
    activePreparations_.push_back(preparation);
    updateGeneratingFlag();

    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    // Each preparation takes the current tail of the queue and puts its own future there before it
    // can suspend. With arrivals A, B and C, B waits for A and C for B. The first finds a
    // default-constructed future, which counts as finished, and goes straight on.
    QFuture<void> previous = preparationQueue_;
    preparationQueue_ = turn->future();
    if (!previous.isFinished()) co_await previous;

    std::optional<QString> failure;
    bool startedGeneration = false;
    try {
        std::shared_ptr<CategoryStore> store = ensureCategoryStore();
        QCoro::Task<> reloading = store->reloadFromCache();
        co_await std::move(reloading);
        QCoro::Task<bool> deciding = shouldTriggerEmbeddingGeneration();
        const bool trigger = co_await std::move(deciding);
        QCoro::Task<CategoryStore::EmbeddingsState> reading = store->getEmbeddingsState();
        const auto state = co_await std::move(reading);
        // The state check also covers an empty list, for which shouldTriggerEmbeddingGeneration
        // answers false: with no categories file, the generation is what makes the defaults.
        if (state == CategoryStore::EmbeddingsState::notLoaded || trigger) {
            // Everyone waiting now waits for this generation.
            for (const auto& waiting : activePreparations_) waiting->holdsFlag = true;
            // Set before the task is created, so that a batch arriving while the generation is
            // suspended sees it and holds the flag.
            generationRunning_ = true;
            startedGeneration = true;
            updateGeneratingFlag();
            CategoryStore::GenerationTask generation = createEmbeddingGenerationTask();
            QCoro::Task<> handing = store->setGenerationTask(generation);
            co_await std::move(handing);
        }
        // Awaited whether or not a generation was started here. An exception from it lands in the
        // catch below and becomes the returned text.
        QCoro::Task<> ensuring = store->ensureEmbeddingsAvailable();
        co_await std::move(ensuring);
    } catch (const std::exception& e) {
        failure = textualForm(e);
    }

    // Reached after success and failure alike, since the catch only records the text. Only the
    // preparation that started the generation clears the mark.
    if (startedGeneration) generationRunning_ = false;
    activePreparations_.remove(preparation);
    updateGeneratingFlag();
    // Finished last, when the shared state is already settled for the next preparation. Without
    // it, every later one would wait forever.
    turn->finish();
    co_return failure;
}

QCoro::Task<bool> ONNXAIService::shouldTriggerEmbeddingGeneration() {
    const std::shared_ptr<CategoryStore> store = ensureCategoryStore();
    QCoro::Task<QList<Category>> getting = loadedCategories(store);
    const QList<Category> categories = co_await std::move(getting);
    // One category in need is enough to start a generation; generateCategoryVectors then goes
    // through the list again and learns just those that need it.
    for (const Category& category : categories) {
        if (needsVectors(category)) co_return true;
    }
    co_return false;
}

CategoryStore::GenerationTask ONNXAIService::createEmbeddingGenerationTask() {
    // Called for its side effect: it creates embeddingWorker_ if needed, so the pointer handed to
    // the coroutine below is not null.
    embeddingWorker();
    const std::shared_ptr<CategoryStore> store = ensureCategoryStore();
    QCoro::Task<QList<Category>> generation = generateCategoryVectors(store, embeddingWorker_);
    return CategoryStore::makeGenerationTask(std::move(generation));
}

// Fills in the vectors and status of the category in place. The category is a reference into the
// caller's frame, so the caller has to await this task before it moves or drops the object.
// Standard exceptions are logged and turned into the failed status, so one bad category does not
// end the caller's loop.
QCoro::Task<void> ONNXAIService::learnVectors(Category& category,
                                              const std::shared_ptr<EmbeddingWorker>& workerArg,
                                              const QString& taskIdArg) {
    const std::shared_ptr<EmbeddingWorker> worker = workerArg;
    const QString taskId = taskIdArg;
    const StructuredLogger logger(taskId, LogCategory::embedding);
    QString failure;
    try {
        QCoro::Task<std::vector<std::vector<float>>> embedding =
            worker->generateEmbeddings(category.descriptions, taskId);
        std::vector<std::vector<float>> vectors = co_await std::move(embedding);
        bool anyUsable = false;
        for (const auto& vector : vectors) anyUsable |= !vector.empty();
        // One non-empty vector is enough: of three descriptions with one empty result, the
        // category is ready and the empty vector stays in its place. A category without
        // descriptions is ready too, as there was nothing to learn.
        if (anyUsable || category.descriptions.isEmpty()) {
            category.embeddings = std::move(vectors);
            category.embeddingStatus = Category::EmbeddingStatus::ready;
        } else {
            // Nothing was learned (e.g. no model session): marked so that a
            // later batch with a working model learns it again.
            category.embeddings.clear();
            category.embeddingStatus = Category::EmbeddingStatus::failed;
        }
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    const QString name = category.name;
    logger.error([name, failure] {
        return QStringLiteral("Failed to generate embeddings for ") + name + QStringLiteral(": ") + failure;
    });
    category.embeddingStatus = Category::EmbeddingStatus::failed;
}

QCoro::Task<QList<Category>> ONNXAIService::generateCategoryVectors(
    const std::shared_ptr<CategoryStore>& storeArg, const std::shared_ptr<EmbeddingWorker>& workerArg) {
    // Held for the whole generation, whatever happens to the service.
    const std::shared_ptr<CategoryStore> store = storeArg;
    const std::shared_ptr<EmbeddingWorker> worker = workerArg;
    const QString taskId = StructuredLogger::newTaskId();
    QList<Category> result;
    try {
        QCoro::Task<QList<Category>> getting = loadedCategories(store);
        const QList<Category> categories = co_await std::move(getting);

        if (!categories.isEmpty()) {
            // A copy, because the list is const and the category is changed and then moved.
            // Categories that need nothing are appended unchanged, so the result is the complete
            // list in its old order.
            for (Category category : categories) {
                if (needsVectors(category)) {
                    QCoro::Task<void> learning = learnVectors(category, worker, taskId);
                    co_await std::move(learning);
                }
                result.append(std::move(category));
            }
        } else {
            // Only a missing file (or no file access at all) means there is
            // nothing to lose; an unreadable file must not be replaced.
            QCoro::Task<CategoryStore::LoadOutcome> asking = store->lastLoadOutcome();
            const auto outcome = co_await std::move(asking);
            // Any other outcome leaves the result empty, and no defaults are made.
            if (outcome == CategoryStore::LoadOutcome::noFile ||
                outcome == CategoryStore::LoadOutcome::noCacheManager) {
                for (const auto& preset : CategoryDefaults::getDefaultCategories()) {
                    Category category;
                    category.name = preset.name;
                    category.descriptions = preset.descriptions;
                    category.updatedAt = QDateTime::currentDateTimeUtc();
                    category.path = defaultCategoryPath(preset.name);
                    // Only a starting value: learnVectors settles it as ready or failed before the
                    // category is appended, so a default is kept even when no model could learn
                    // it.
                    category.embeddingStatus = Category::EmbeddingStatus::pending;
                    QCoro::Task<void> learning = learnVectors(category, worker, taskId);
                    co_await std::move(learning);
                    result.append(std::move(category));
                }
            }
        }
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        StructuredLogger(taskId, LogCategory::embedding).error([what] {
            return QStringLiteral("Failed to generate category embeddings: ") + what;
        });
    }
    co_return result;
}

}  // namespace sorvane
