/*
 * Checks how a file gets a category suggestion, from the text sent to the model to the folder,
 * confidence and reasoning that come back. Most tests set up a temporary home, model resources and
 * sometimes a categories file, then build the service, so that it starts from that state.
 * Coroutine calls go through QCoro::waitFor, which runs an event loop until the result is there.
 * Between them the cases cover a working model, a missing one and one whose output is unusable,
 * with rule-based answers in the last two. The remaining cases cover store selection, an
 * application state destroyed early, and the mock service.
 */
#include "classification/ClassificationTestSupport.h"
#include "support/MockAIService.h"
#include "model/CategoryStore.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Opening with WriteOnly truncates, so reusing a name in the same home replaces the earlier
// content. The file is closed before the FileItem is built, which flushes the bytes to disk for
// whoever reads it next.
FileItem writeFile(const TemporaryHome& home, const QString& name, const QByteArray& bytes) {
    const QString path = home.home() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    return FileItem(QUrl::fromLocalFile(path));
}

// The vector has a fixed length of 8, so dimension must lie in 0 to 7; the index is not checked.
// For example, unit(2, 0.8f) is zero except for 0.8 at index 2.
std::vector<float> unit(int dimension, float value = 1.0f) {
    std::vector<float> v(8, 0.0f);
    v[static_cast<size_t>(dimension)] = value;
    return v;
}

// Categories whose vectors point along one axis each, at falling strength.
QList<Category> axisCategories(int count) {
    // Strength is 1 - 0.1 * i, so Cat0 gets 1.0 on axis 0 and Cat6 gets 0.4 on axis 6. Keep count
    // at 8 or below: Cat8 would wrap round to axis 0, and Cat10 would have a strength of about
    // zero.
    QList<Category> list;
    for (int i = 0; i < count; ++i)
        list.append(readyCategory(QStringLiteral("Cat%1").arg(i), {"d"},
                                  {unit(i % 8, 1.0f - 0.1f * static_cast<float>(i))}));
    return list;
}

}  // namespace

TEST(ClassificationInput, BuiltFromNameAndTheStartOfTheText) {
    const QString text5000 = QString(5000, QLatin1Char('x'));
    // The 5000 characters exceed both limits, so the cut shows: Word text keeps 4000 characters
    // and Markdown keeps 2000.
    const QString word = ONNXAIService::classificationInput("a.docx", text5000, FileType::word, true);
    EXPECT_EQ(word, "Document titled 'a.docx' contains: " + QString(4000, QLatin1Char('x')));
    const QString md = ONNXAIService::classificationInput("a.md", text5000, FileType::markdown, true);
    EXPECT_EQ(md, "Document titled 'a.md' contains: " + QString(2000, QLatin1Char('x')));
    // Cuts count user-perceived characters: an accented letter made of two code points is one.
    const QString combining = QString(3000, QLatin1Char('e')).replace("e", QStringLiteral("e\u0301"));
    // size() counts UTF-16 units, and each accented letter here takes two. The input holds 3000
    // letters in 6000 units; cutting at 2000 letters leaves 4000 units.
    EXPECT_EQ(ONNXAIService::classificationInput("a.txt", combining, FileType::text, true).size(),
              QStringLiteral("Document titled 'a.txt' contains: ").size() + 4000);
    // With the last argument false the text is left out and only the name speaks. The extension
    // keeps the case it has in the name, and a name without one drops that part of the sentence.
    EXPECT_EQ(ONNXAIService::classificationInput("scan.pdf", "", FileType::pdf, false),
              "File named 'scan.pdf' with extension 'pdf'");
    EXPECT_EQ(ONNXAIService::classificationInput("README", "", FileType::unsupported, false),
              "File named 'README'");
    EXPECT_EQ(ONNXAIService::classificationInput("Scan.PDF", "", FileType::pdf, false),
              "File named 'Scan.PDF' with extension 'PDF'");
}

TEST(ClassificationService, WithoutSessionTheFileNameRulesDecide) {
    TemporaryHome home;
    ModelResources noModel{QString()};
    FakeAppState appState;
    ServiceUnderTest s(appState);
    ASSERT_FALSE(s.service.isAvailable());
    // The text holds no hint of a category, so the expected answer must come from "invoice" in the
    // name. It is still long enough to count as readable, although contentLength stays 0 on this
    // path.
    const FileItem file = writeFile(home, "invoice_march.txt", "Some readable content about nothing.");
    LogCapture capture;
    const FileSuggestion suggestion = QCoro::waitFor(s.service.suggestFolder(file));
    EXPECT_EQ(suggestion.file.id, file.id);
    EXPECT_EQ(suggestion.categoryName, "Finance & Invoices");
    EXPECT_EQ(suggestion.suggestedFolder, "Finance & Invoices");
    EXPECT_EQ(suggestion.activeDestinationName, "Finance & Invoices");
    EXPECT_EQ(suggestion.confidence, 0.6);
    EXPECT_EQ(suggestion.contentLength, 0);
    EXPECT_TRUE(suggestion.isContentReadable);
    ASSERT_EQ(suggestion.topCategories.size(), 1);
    // The float suffix matters: 0.6f widened to double is not equal to 0.6, so an exact comparison
    // needs the literal in the precision of the field.
    EXPECT_EQ(suggestion.topCategories[0].absoluteSimilarity, 0.6f);
    EXPECT_EQ(suggestion.reasoning, "ONNX Runtime model not available, using rule-based classification");
    EXPECT_TRUE(capture.contains("[Classification] ONNX session not available"));
}

TEST(ClassificationService, ReadableFromElevenCharacters) {
    TemporaryHome home;
    ModelResources noModel{QString()};
    FakeAppState appState;
    ServiceUnderTest s(appState);
    // Ten and eleven characters sit on either side of the limit. The third file is never created,
    // so it has no text to read.
    const auto ten = QCoro::waitFor(s.service.suggestFolder(writeFile(home, "ten.txt", "abcdefghij")));
    const auto eleven = QCoro::waitFor(s.service.suggestFolder(writeFile(home, "eleven.txt", "abcdefghijk")));
    const auto missing =
        QCoro::waitFor(s.service.suggestFolder(FileItem(QUrl::fromLocalFile(home.home() + "/gone.pdf"))));
    EXPECT_FALSE(ten.isContentReadable);
    EXPECT_TRUE(eleven.isContentReadable);
    EXPECT_FALSE(missing.isContentReadable);
    EXPECT_TRUE(missing.isEnglish);  // very short texts count as English
}

TEST(ClassificationService, EmptySnapshotGivesDocumentsWithZero) {
    TemporaryHome home;
    ModelResources model;
    // The empty list has to be on disk before the service is built and prepared. With nothing to
    // compare against, the model path still answers, with "Documents" at zero confidence.
    writeRawCategoriesFile("[]");
    FakeAppState appState;
    ServiceUnderTest s(appState);
    ASSERT_TRUE(s.service.isAvailable());
    QCoro::waitFor(s.service.prepareForBatchClassification());
    const auto suggestion = QCoro::waitFor(
        s.service.suggestFolder(writeFile(home, "notes.txt", "A short note about the weather.")));
    EXPECT_EQ(suggestion.categoryName, "Documents");
    EXPECT_EQ(suggestion.confidence, 0.0);
    EXPECT_TRUE(suggestion.topCategories.isEmpty());
    EXPECT_TRUE(suggestion.reasoning.endsWith("Documents (confidence: 0.00)"));
    EXPECT_TRUE(suggestion.reasoning.startsWith("ONNX Runtime inference: "));
}

TEST(ClassificationService, TopCategoriesHoldAtMostFiveBestFirst) {
    // Seven categories get cut to five, while three are all returned, so both sides of the limit
    // are covered.
    for (const int count : {7, 3}) {
        TemporaryHome home;
        ModelResources model;
        writeCategoriesFile(axisCategories(count));
        FakeAppState appState;
        ServiceUnderTest s(appState);
        QCoro::waitFor(s.service.prepareForBatchClassification());
        // The categories already carry vectors, so preparing them must not run the model.
        EXPECT_EQ(s.service.modelRunCount(), 0);
        const QByteArray text = "The quarterly report shows rising revenue.";
        const auto suggestion = QCoro::waitFor(s.service.suggestFolder(writeFile(home, "report.txt", text)));
        ASSERT_EQ(suggestion.topCategories.size(), std::min(count, 5));
        EXPECT_EQ(suggestion.categoryName, suggestion.topCategories[0].categoryName);
        EXPECT_EQ(suggestion.confidence, suggestion.topCategories[0].displayConfidence);
        // The confidence depends on the model's output for this text, so a range is checked
        // instead of an exact number.
        EXPECT_GE(suggestion.confidence, 0.604);
        EXPECT_LE(suggestion.confidence, 0.85);
        for (int i = 1; i < suggestion.topCategories.size(); ++i)
            EXPECT_GE(suggestion.topCategories[i - 1].absoluteSimilarity,
                      suggestion.topCategories[i].absoluteSimilarity);
        EXPECT_EQ(suggestion.reasoning, "ONNX Runtime inference: " + suggestion.categoryName +
                                            " (confidence: " + QString::number(suggestion.confidence, 'f', 2) +
                                            ")");
        // Comparing with the byte count works because the text is plain ASCII, one byte per
        // character.
        EXPECT_EQ(suggestion.contentLength, text.size());
    }
}

TEST(ClassificationService, FailedEmbeddingFallsBackToTheKeywordRules) {
    TemporaryHome home;
    // This model loads, so the service reports itself available, and the failure only appears when
    // an embedding is requested.
    ModelResources brokenModel{QStringLiteral("wrong_output.onnx")};
    writeCategoriesFile(axisCategories(3));
    FakeAppState appState;
    ServiceUnderTest s(appState);
    ASSERT_TRUE(s.service.isAvailable());
    LogCapture capture;
    const auto suggestion = QCoro::waitFor(
        s.service.suggestFolder(writeFile(home, "notes.txt", "The flight leaves at nine in the morning.")));
    // "flight" occurs only in the text, so the fallback here reads content, and it gives 0.8
    // instead of the 0.6 seen for a match on the file name.
    EXPECT_EQ(suggestion.categoryName, "Travel & Vacation");
    EXPECT_EQ(suggestion.confidence, 0.8);
    ASSERT_EQ(suggestion.topCategories.size(), 1);
    EXPECT_EQ(suggestion.topCategories[0].absoluteSimilarity, 0.8f);
    EXPECT_TRUE(
        capture.contains("Semantic classification failed: Error Domain=ONNXError Code=2 \"Failed to get "
                         "sentence_embedding output\", using fallback"));
}

TEST(ClassificationService, ReasoningIgnoresTheLocale) {
    const QLocale saved;
    // German formatting would write 0,79 with a comma. The default locale is shared by the whole
    // process, so it is put back afterwards; EXPECT lets the test go on to that line even when the
    // check fails.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ONNXAIService::reasoningText("Finance & Invoices", 0.787),
              "ONNX Runtime inference: Finance & Invoices (confidence: 0.79)");
    QLocale::setDefault(saved);
}

TEST(ClassificationService, StoreFollowsThePreference) {
    TemporaryHome home;
    ModelResources noModel{QString()};
    // The flag passed to the state decides the store: true leads to the shared one, false to a
    // private one.
    FakeAppState lazy(true), eager(false);
    ONNXAIService a(ONNXAIService::ModelLoading::manual), b(ONNXAIService::ModelLoading::manual);
    a.setAppState(&lazy);
    b.setAppState(&eager);
    EXPECT_EQ(a.ensureCategoryStore(), CategoryStore::shared());
    EXPECT_NE(b.ensureCategoryStore(), CategoryStore::shared());
    // Without an application state at all a private store is made.
    ONNXAIService c(ONNXAIService::ModelLoading::manual);
    EXPECT_NE(c.ensureCategoryStore(), CategoryStore::shared());
}

TEST(ClassificationService, FlagWritesStopWhenTheAppStateIsGone) {
    TemporaryHome home;
    ModelResources model;
    auto appState = std::make_unique<FakeAppState>();
    ONNXAIService service(ONNXAIService::ModelLoading::manual);
    service.loadModel();
    service.setAppState(appState.get());
    // The state is destroyed while the service still lives, so preparation has to finish without
    // touching it.
    appState.reset();
    EXPECT_EQ(QCoro::waitFor(service.prepareForBatchClassification()), std::nullopt);
    // Saving runs in the background, so reading the file before this wait could miss the seven
    // categories. The test writes no categories file itself.
    service.ensureCategoryStore()->waitForBackgroundSaves();
    EXPECT_EQ(readCategoriesFile().size(), 7);
}

TEST(MockAIService, AnswersFromTheFileNameAfterHalfASecondWithoutBlocking) {
    MockAIService mock;
    bool timerRan = false;
    // The timer can fire only if the event loop keeps running during the wait; a blocking sleep
    // inside the mock would leave timerRan false.
    QTimer::singleShot(50, [&] { timerRan = true; });
    QElapsedTimer clock;
    clock.start();
    const auto suggestion =
        QCoro::waitFor(mock.suggestFolder(FileItem(QUrl::fromLocalFile("/nowhere/receipt.xyz"))));
    // The bound sits 10 ms under half a second to tolerate a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 490);
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(suggestion.categoryName, "Finance & Invoices");
    EXPECT_EQ(suggestion.confidence, 0.75);
    EXPECT_EQ(suggestion.contentLength, 1000);
    EXPECT_TRUE(suggestion.isContentReadable);
    EXPECT_TRUE(suggestion.topCategories.isEmpty());
    EXPECT_EQ(suggestion.reasoning, "Mock reasoning based on filename analysis");
}
