// The batch drivers with the on-device service and the tiny test model, from
// a fresh home: the core categories are learned, then the fixture files are
// classified as a dropped list and as files added to it.
#include "AppTestSupport.h"

#include "app/AIProcessingManager.h"
#include "classification/ClassificationTestSupport.h"
#include "platform/Async.h"

#include <QCoroTask>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct Recorded {
    const char* file;
    const char* category;
    double confidence;
    std::vector<std::pair<const char*, double>> top;  // name, similarity
};

// What these files were given before model runs were spread over the event
// loop's turns; the order of the steps must not change any of it.
const std::vector<Recorded> recorded = {
    {"report.pdf",
     "Technology & Manuals",
     0.848,
     {{"Technology & Manuals", 0.932778},
      {"Shopping & Purchases", 0.924341},
      {"Education & Learning", 0.923593},
      {"Documents", 0.923593},
      {"Work & Projects", 0.880393}}},
    {"report.docx",
     "Technology & Manuals",
     0.848,
     {{"Technology & Manuals", 0.943217},
      {"Shopping & Purchases", 0.935438},
      {"Education & Learning", 0.934682},
      {"Documents", 0.934682},
      {"Work & Projects", 0.896670}}},
    {"invoice_2024_0457.txt",
     "Technology & Manuals",
     0.848,
     {{"Technology & Manuals", 0.940353},
      {"Education & Learning", 0.932831},
      {"Documents", 0.932831},
      {"Shopping & Purchases", 0.929930},
      {"Work & Projects", 0.907574}}},
    {"sheet.xlsx",
     "Technology & Manuals",
     0.849,
     {{"Technology & Manuals", 0.974802},
      {"Education & Learning", 0.969659},
      {"Documents", 0.969659},
      {"Shopping & Purchases", 0.967419},
      {"Work & Projects", 0.942662}}},
    {"slides.pptx",
     "Technology & Manuals",
     0.848,
     {{"Technology & Manuals", 0.963761},
      {"Education & Learning", 0.956874},
      {"Documents", 0.956874},
      {"Shopping & Purchases", 0.955640},
      {"Work & Projects", 0.920291}}},
    {"book.epub",
     "Technology & Manuals",
     0.848,
     {{"Technology & Manuals", 0.943743},
      {"Shopping & Purchases", 0.936020},
      {"Education & Learning", 0.935284},
      {"Documents", 0.935284},
      {"Work & Projects", 0.897199}}},
    {"flight_booking_lisbon.txt",
     "Technology & Manuals",
     0.849,
     {{"Technology & Manuals", 0.970297},
      {"Education & Learning", 0.964594},
      {"Documents", 0.964594},
      {"Shopping & Purchases", 0.961903},
      {"Work & Projects", 0.939336}}},
    {"resume_jane_doe.txt",
     "Technology & Manuals",
     0.848,
     {{"Technology & Manuals", 0.967056},
      {"Education & Learning", 0.960645},
      {"Documents", 0.960645},
      {"Shopping & Purchases", 0.959664},
      {"Work & Projects", 0.932337}}},
};

FileItem fixtureFile(const char* relative) {
    return FileItem(QUrl::fromLocalFile(fixturePath(QString::fromUtf8(relative))));
}

class FreshHomeRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.service.isAvailable()); }

    Classifier classifier() {
        ONNXAIService* service = &s.service;
        Classifier c;
        c.service = std::shared_ptr<AIServiceProtocol>(std::shared_ptr<void>(), service);
        c.prepareForBatch = [service] { return service->prepareForBatchClassification(); };
        return c;
    }

    // Classifies three dropped files, then four added ones. Meanwhile a zero
    // timer notes how many model runs it finds done at each turn of the loop.
    QList<FileSuggestion> run() {
        ONNXAIService* service = &s.service;
        const Classifier classifier = this->classifier();
        const QList<FileItem> dropped = {fixtureFile("docs/report.pdf"), fixtureFile("docs/report.docx"),
                                         fixtureFile("labelled/invoice_2024_0457.txt")};
        const QList<FileItem> added = {
            fixtureFile("docs/sheet.xlsx"), fixtureFile("docs/slides.pptx"), fixtureFile("docs/book.epub"),
            fixtureFile("labelled/flight_booking_lisbon.txt"), fixtureFile("labelled/resume_jane_doe.txt")};
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] { runsSeen.insert(service->modelRunCount()); });
        probe.start();
        const SuggestionCallback none;
        QList<FileSuggestion> suggestions =
            runToCompletion(AIProcessingManager::processAllFiles(dropped, classifier, none));
        suggestions +=
            runToCompletion(AIProcessingManager::classifyNewFiles(added, suggestions, classifier, none));
        return suggestions;
    }

    TemporaryHome home;
    ModelResources model;
    FakeAppState appState;
    ServiceUnderTest s{appState};
    QSet<int> runsSeen;
};

TEST_F(FreshHomeRun, EveryModelRunHasATurnOfTheEventLoopToItself) {
    const QList<FileSuggestion> suggestions = run();
    ASSERT_EQ(suggestions.size(), 8);
    // 20 description sentences of the core categories, then one run per file.
    const int runs = s.service.modelRunCount();
    ASSERT_EQ(runs, 28);
    for (int done = 1; done < runs; ++done)
        EXPECT_TRUE(runsSeen.contains(done)) << "no turn after run " << done;
}

TEST_F(FreshHomeRun, SuggestionsAndVectorsAreTheRecordedOnes) {
    const QList<FileSuggestion> suggestions = run();
    ASSERT_EQ(suggestions.size(), static_cast<qsizetype>(recorded.size()));
    for (size_t i = 0; i < recorded.size(); ++i) {
        const FileSuggestion& got = suggestions[static_cast<qsizetype>(i)];
        const Recorded& want = recorded[i];
        SCOPED_TRACE(want.file);
        EXPECT_EQ(got.file.name, QString::fromUtf8(want.file));
        EXPECT_EQ(got.categoryName, QString::fromUtf8(want.category));
        EXPECT_NEAR(got.confidence, want.confidence, 1e-9);
        ASSERT_EQ(got.topCategories.size(), static_cast<qsizetype>(want.top.size()));
        for (size_t j = 0; j < want.top.size(); ++j) {
            const ClassificationResult& entry = got.topCategories[static_cast<qsizetype>(j)];
            EXPECT_EQ(entry.categoryName, QString::fromUtf8(want.top[j].first));
            EXPECT_NEAR(entry.absoluteSimilarity, want.top[j].second, 2e-6);
        }
    }

    // Each description's vector is the model's own output for it, in order.
    s.service.ensureCategoryStore()->waitForBackgroundSaves();
    const QList<Category> saved = readCategoriesFile();
    ASSERT_EQ(saved.size(), 7);
    for (const Category& category : saved) {
        ASSERT_EQ(category.embeddings.size(), static_cast<size_t>(category.descriptions.size()));
        for (qsizetype i = 0; i < category.descriptions.size(); ++i) {
            const std::vector<float> alone =
                runToCompletion(s.service.generateEmbeddingInternal(category.descriptions[i]));
            EXPECT_EQ(category.embeddings[static_cast<size_t>(i)], alone)
                << category.name.toStdString() << " " << i;
        }
    }
}

// Files named while they are not there, of every kind a reader takes, end as
// unreadable files read by their names, "Not found"; a file in place among
// them is read as ever.
TEST_F(FreshHomeRun, MissingFilesOfEveryKindEndAsUnreadable) {
    QTemporaryDir folder;
    QList<FileItem> files;
    for (const char* name : {"a.pdf", "b.docx", "c.doc", "d.xlsx", "e.pptx", "f.epub", "g.png", "h.heic",
                             "i.txt", "j.html", "k.rtf", "l.md"}) {
        files << FileItem(QUrl::fromLocalFile(folder.filePath(QString::fromUtf8(name))));
    }
    files.insert(4, fixtureFile("labelled/invoice_2024_0457.txt"));

    const QList<FileSuggestion> suggestions =
        runToCompletion(AIProcessingManager::classifyNewFiles(files, {}, classifier(), SuggestionCallback{}));

    ASSERT_EQ(suggestions.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FileSuggestion& got = suggestions[i];
        SCOPED_TRACE(got.file.name.toStdString());
        EXPECT_EQ(got.file.id, files[i].id);
        const bool inPlace = i == 4;
        EXPECT_EQ(got.fileExists, inPlace);
        EXPECT_EQ(got.isContentReadable, inPlace);
        EXPECT_FALSE(got.categoryName.isEmpty());
        EXPECT_FALSE(got.topCategories.isEmpty());
    }
}

}  // namespace
