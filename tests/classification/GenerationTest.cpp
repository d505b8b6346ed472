/*
 * Tests how categories get their embedding vectors before a batch is classified, and what then
 * reaches the categories file. The usual path sets up a temporary home and model resources, writes
 * a categories file or leaves it out, and runs prepareForBatchClassification on a live event loop.
 * The outcome is read from the model run count, the history of the generating flag in the fake app
 * state, the saved file and the store snapshot. Saving happens in the background, so
 * waitForBackgroundSaves has to come before the saved file is read. The last test drives
 * EmbeddingWorker directly, without a categories file.
 */
#include "classification/ClassificationTestSupport.h"
#include "classification/EmbeddingWorker.h"
#include "model/CategoryDefaults.h"
#include "model/CategoryStore.h"
#include "model/UserFolders.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Status = Category::EmbeddingStatus;

// Runs the event loop until pred holds (or a generous limit passes).
template <typename Pred>
bool spinUntil(Pred pred) {
    // Each round runs a nested event loop that a 1 ms timer ends, so queued work and coroutine
    // resumptions get their turn between two checks. With 20000 rounds the limit is at least about
    // 20 seconds.
    for (int i = 0; i < 20000 && !pred(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asks once more, because the loop may have ended at its limit; a timeout shows up as false
    // and the caller has to assert on it.
    return pred();
}

// Eight equal floats, the same length as the vectors the test model produces. Different values
// make it visible which stored vector survived.
std::vector<float> marker(float value) { return std::vector<float>(8, value); }

}  // namespace

TEST(CategoryGeneration, NoFileBuildsAndLearnsTheSevenCoreDefaults) {
    // The home and the model resources are declared before the service, so they are in place when
    // it starts and are destroyed after it.
    TemporaryHome home;
    ModelResources model;
    FakeAppState appState;
    ServiceUnderTest s(appState);
    ASSERT_TRUE(s.service.isAvailable());

    EXPECT_EQ(QCoro::waitFor(s.service.prepareForBatchClassification()), std::nullopt);
    // The flag goes on once and off once for the whole run, not once per category.
    EXPECT_EQ(appState.history, (QList<bool>{true, false}));
    // One model run per description: the seven defaults have 20 descriptions between them.
    EXPECT_EQ(s.service.modelRunCount(), 20);

    s.service.ensureCategoryStore()->waitForBackgroundSaves();
    const QList<Category> saved = readCategoriesFile();
    const auto defaults = CategoryDefaults::getDefaultCategories();
    ASSERT_EQ(saved.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(saved[i].name, defaults[i].name);
        EXPECT_EQ(saved[i].descriptions, defaults[i].descriptions);
        EXPECT_EQ(saved[i].embeddingStatus, Status::ready);
        EXPECT_EQ(saved[i].embeddings.size(), static_cast<size_t>(defaults[i].descriptions.size()));
        EXPECT_EQ(saved[i].embeddings.front().size(), 8u);
        EXPECT_EQ(saved[i].path, UserFolders::documents() + "/" + defaults[i].name);
    }
    EXPECT_EQ(CategoryStore::snapshot().size(), 7);

    // The next batch finds everything learned: no model run, no flag.
    EXPECT_EQ(QCoro::waitFor(s.service.prepareForBatchClassification()), std::nullopt);
    // Both checks are cumulative: the count stays at 20 and the history at two entries only if the
    // second call did no learning.
    EXPECT_EQ(s.service.modelRunCount(), 20);
    EXPECT_EQ(appState.history, (QList<bool>{true, false}));
}

TEST(CategoryGeneration, WithoutSessionCategoriesAreFailedNotReadyAndLearnedLater) {
    TemporaryHome home;
    {
        // The inner scope destroys the first service and its resources before the second part
        // begins. Only the file in the temporary home carries over, so the second service has to
        // find the failed categories there.
        ModelResources noModel{QString()};
        FakeAppState appState;
        LogCapture capture;
        ServiceUnderTest s(appState);
        ASSERT_FALSE(s.service.isAvailable());
        EXPECT_EQ(QCoro::waitFor(s.service.prepareForBatchClassification()), std::nullopt);
        EXPECT_TRUE(capture.contains("Failed to generate embedding for text 0: ONNX session not available"));
        s.service.ensureCategoryStore()->waitForBackgroundSaves();
        const QList<Category> saved = readCategoriesFile();
        ASSERT_EQ(saved.size(), 7);
        for (const Category& c : saved) {
            // The failure must be saved as failed with no vectors. Saved as ready, it would claim
            // vectors that were never made.
            EXPECT_EQ(c.embeddingStatus, Status::failed) << c.name.toStdString();
            EXPECT_TRUE(c.embeddings.empty());
        }
    }
    // A later run with a model learns them.
    ModelResources model;
    FakeAppState appState;
    ServiceUnderTest s(appState);
    EXPECT_EQ(QCoro::waitFor(s.service.prepareForBatchClassification()), std::nullopt);
    // All 20 descriptions are run, so a failed category without vectors is tried again.
    EXPECT_EQ(s.service.modelRunCount(), 20);
    s.service.ensureCategoryStore()->waitForBackgroundSaves();
    for (const Category& c : readCategoriesFile()) EXPECT_EQ(c.embeddingStatus, Status::ready);
}

TEST(CategoryGeneration, OnlyCategoriesThatNeedVectorsAreLearned) {
    TemporaryHome home;
    ModelResources model;
    // Four starting states in one file: ready with vectors, pending, ready without vectors, and
    // failed with vectors. Only the second and third need learning, which shows that the missing
    // vectors count as well as the status.
    Category pending = readyCategory("New", {"alpha one", "beta two", "gamma three"}, {});
    pending.embeddingStatus = Status::pending;
    Category emptyReady = readyCategory("EmptyReady", {"delta"}, {});
    Category failedWithVectors = readyCategory("FailedKept", {"x"}, {marker(0.3f)});
    failedWithVectors.embeddingStatus = Status::failed;
    writeCategoriesFile({readyCategory("Kept", {"a", "b"}, {marker(0.5f), marker(0.25f)}), pending, emptyReady,
                         failedWithVectors});

    FakeAppState appState;
    ServiceUnderTest s(appState);
    EXPECT_EQ(QCoro::waitFor(s.service.prepareForBatchClassification()), std::nullopt);
    // Three runs for "New" and one for "EmptyReady"; "Kept" and "FailedKept" add none.
    EXPECT_EQ(s.service.modelRunCount(), 4);  // 3 + 1 descriptions
    EXPECT_EQ(appState.history, (QList<bool>{true, false}));

    s.service.ensureCategoryStore()->waitForBackgroundSaves();
    const QList<Category> saved = readCategoriesFile();
    ASSERT_EQ(saved.size(), 4);
    // An exact float comparison: the stored vectors must come through the load and the save
    // unchanged and in order.
    EXPECT_EQ(saved[0].embeddings, (std::vector<std::vector<float>>{marker(0.5f), marker(0.25f)}));
    EXPECT_EQ(saved[1].embeddingStatus, Status::ready);
    EXPECT_EQ(saved[1].embeddings.size(), 3u);
    EXPECT_EQ(saved[2].embeddingStatus, Status::ready);
    // A failed category that still has vectors keeps both its status and those vectors.
    EXPECT_EQ(saved[3].embeddingStatus, Status::failed);
    EXPECT_EQ(saved[3].embeddings, (std::vector<std::vector<float>>{marker(0.3f)}));
}

TEST(CategoryGeneration, CompleteOrEmptyFilesNeedNoGenerationAndNoWrite) {
    for (const bool empty : {false, true}) {
        TemporaryHome home;
        ModelResources model;
        // An empty list is a valid file and differs from a missing one: it must stay empty and not
        // be filled with the defaults.
        if (empty) writeRawCategoriesFile("[]");
        else writeCategoriesFile({readyCategory("A", {"a"}, {marker(0.5f)})});
        const QByteArray before = rawCategoriesFile();

        FakeAppState appState;
        ServiceUnderTest s(appState);
        EXPECT_EQ(QCoro::waitFor(s.service.prepareForBatchClassification()), std::nullopt);
        s.service.ensureCategoryStore()->waitForBackgroundSaves();
        EXPECT_EQ(s.service.modelRunCount(), 0);
        EXPECT_TRUE(appState.history.isEmpty());
        // Comparing raw bytes also catches a rewrite that keeps the categories but changes their
        // formatting.
        EXPECT_EQ(rawCategoriesFile(), before);
        EXPECT_EQ(CategoryStore::snapshot().size(), empty ? 0 : 1);
    }
}

TEST(CategoryGeneration, UnreadableFileIsNeverReplacedByDefaults) {
    TemporaryHome home;
    ModelResources model;
    writeRawCategoriesFile("{ this is not a categories file");
    const QByteArray before = rawCategoriesFile();

    FakeAppState appState;
    ServiceUnderTest s(appState);
    // Prepared twice, because the second call must not take the empty result of the failed read
    // for a missing file and save defaults over it.
    QCoro::waitFor(s.service.prepareForBatchClassification());
    QCoro::waitFor(s.service.prepareForBatchClassification());
    s.service.ensureCategoryStore()->waitForBackgroundSaves();
    EXPECT_EQ(s.service.modelRunCount(), 0);
    EXPECT_EQ(rawCategoriesFile(), before);
    // The failed read leaves no categories in memory, while the file on disk keeps its bytes.
    EXPECT_TRUE(CategoryStore::snapshot().isEmpty());
    EXPECT_FALSE(appState.generating());
}

TEST(CategoryGeneration, ConcurrentPreparationsShareOneGenerationAndKeepTheFlagOn) {
    TemporaryHome home;
    ModelResources model;
    Category pending = readyCategory("New", {"one", "two", "three", "four", "five", "six"}, {});
    pending.embeddingStatus = Status::pending;
    writeCategoriesFile({pending});

    FakeAppState appState;
    ServiceUnderTest s(appState);
    bool firstDone = false, secondDone = false;
    bool flagWhenFirstDone = false;
    // Both coroutine lambdas are named locals because a running coroutine reaches its captures
    // through the closure object, which therefore has to outlive every suspension.
    auto first = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> preparing = s.service.prepareForBatchClassification();
        co_await std::move(preparing);
        firstDone = true;
        // Sampled at the moment the first batch resumes. Reading the flag after the wait would be
        // too late, since both batches are finished by then.
        flagWhenFirstDone = appState.generating();
    };
    auto second = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> preparing = s.service.prepareForBatchClassification();
        co_await std::move(preparing);
        secondDone = true;
    };
    // The second batch arrives the moment the first starts learning.
    std::optional<QCoro::Task<void>> b;
    appState.onChange = [&](bool generating) {
        // The check on b starts the second batch only once, from inside the notification that the
        // first has switched the flag on. This places it in the middle of the running generation.
        if (generating && !b) b.emplace(second());
    };
    auto a = first();
    // Two tasks have to finish together, so the loop is turned by hand until both have set their
    // marks.
    ASSERT_TRUE(spinUntil([&] { return firstDone && secondDone; }));
    EXPECT_TRUE(flagWhenFirstDone);  // the second batch still waits
    // Six descriptions give six runs; a second generation of its own would have made it twelve.
    EXPECT_EQ(s.service.modelRunCount(), 6);
    EXPECT_EQ(appState.history, (QList<bool>{true, false}));
}

TEST(CategoryGeneration, EditsAndDeletionsMadeDuringGenerationSurvive) {
    TemporaryHome home;
    ModelResources model;
    Category edited = readyCategory("Edited", {"first words"}, {});
    edited.embeddingStatus = Status::pending;
    Category deleted = readyCategory("Deleted", {"second words"}, {});
    deleted.embeddingStatus = Status::pending;
    Category learned = readyCategory("Learned", {"third words"}, {});
    learned.embeddingStatus = Status::pending;
    writeCategoriesFile({edited, deleted, learned});

    FakeAppState appState;
    ServiceUnderTest s(appState);
    // The category page edits one category and deletes another the moment the
    // generation starts (the store has read the file just before).
    appState.onChange = [&](bool generating) {
        // Acts only when the flag goes on. Writing again when it goes off could put the pending
        // entries back over the learned ones.
        if (!generating) return;
        // Starts from a copy that is still pending and changes only the descriptions. "Deleted" is
        // left out of the written list, which is how it gets deleted.
        Category editedNow = edited;
        editedNow.descriptions = {"new words from the page"};
        writeCategoriesFile({editedNow, learned});
    };
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> preparing = s.service.prepareForBatchClassification();
        co_await std::move(preparing);
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    s.service.ensureCategoryStore()->waitForBackgroundSaves();

    const QList<Category> saved = readCategoriesFile();
    // Two entries, so saving the results must merge them into the current file and not bring back
    // the category that was removed meanwhile.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].name, "Edited");
    EXPECT_EQ(saved[0].descriptions, QStringList{"new words from the page"});
    // The vectors were computed from "first words", which no longer describe this category, so
    // they are not applied and it stays pending for a later run.
    EXPECT_EQ(saved[0].embeddingStatus, Status::pending);
    EXPECT_EQ(saved[1].name, "Learned");
    EXPECT_EQ(saved[1].embeddingStatus, Status::ready);
}

TEST(CategoryGeneration, DefaultFoldersAreNeverAtTheFileSystemRoot) {
    TemporaryHome home;
    // The category name is always appended, even when it equals the name of the folder above it.
    EXPECT_EQ(ONNXAIService::defaultCategoryPath("Documents"), UserFolders::documents() + "/Documents");
    // A Documents folder configured as "/" falls back to the home folder's.
    QDir().mkpath(home.configHome());
    QFile dirs(home.configHome() + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"/\"\n");
    // Closing flushes the setting to disk before defaultCategoryPath looks up the folder.
    dirs.close();
    const QString path = ONNXAIService::defaultCategoryPath("Work & Projects");
    EXPECT_NE(QFileInfo(path).path(), "/");
    EXPECT_EQ(path, home.home() + "/Documents/Work & Projects");
}

TEST(EmbeddingWorker, EmptyVectorForAFailedTextAndFailureWithoutService) {
    ModelResources model;
    LogCapture capture;
    // Manual loading leaves the service without a session until loadModel is called, which makes
    // the failing phase repeatable.
    auto service = std::make_unique<ONNXAIService>(ONNXAIService::ModelLoading::manual);
    EmbeddingWorker worker(service.get());
    // No session yet: every text fails, the list keeps one empty entry per text.
    auto vectors = QCoro::waitFor(worker.generateEmbeddings({"a", "b"}, "TASK0001"));
    // One entry per text even on failure, so a position in the result still points to its text.
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_TRUE(vectors[0].empty() && vectors[1].empty());
    // The index in the message counts from zero: text 1 is "b".
    EXPECT_TRUE(capture.contains(
        "[TASK0001] [Embedding] Failed to generate embedding for text 1: ONNX session not available"));

    // The same worker goes on once the model is loaded; it does not have to be created again.
    service->loadModel();
    vectors = QCoro::waitFor(worker.generateEmbeddings({}, "T"));
    EXPECT_TRUE(vectors.empty());
    vectors = QCoro::waitFor(
        worker.generateEmbeddings({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "T"));
    EXPECT_EQ(vectors.size(), 12u);
    for (const auto& v : vectors) EXPECT_EQ(v.size(), 8u);

    // The worker does not own the service. Once the service is gone, a request must end in a
    // DomainError.
    service.reset();
    // QCoro::waitFor never returns for a task that throws: catch inside.
    auto attempt = [&worker]() -> QCoro::Task<std::optional<DomainError>> {
        // These locals live in the coroutine frame, so they stay valid until the awaited task has
        // finished.
        const QStringList texts = {"a"};
        const QString taskId = "T";
        try {
            QCoro::Task<std::vector<std::vector<float>>> task = worker.generateEmbeddings(texts, taskId);
            co_await std::move(task);
        } catch (const DomainError& e) {
            // Hands the exception back as a value, so the task completes normally and the outer
            // waitFor returns.
            co_return e;
        }
        co_return std::nullopt;
    };
    const std::optional<DomainError> error = QCoro::waitFor(attempt());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), "EmbeddingWorkerError");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->description(), "ONNX service not available");
}
