/*
 * Checks the embedding diagnostics from the smallest piece outwards: the environment switch,
 * number text, hashing and vector maths first, then the log lines and history of
 * DebugEmbeddingManager, and last the path from the service into the manager. Most tests build
 * their own manager and hold a LogCapture while calling it, then compare the captured text in
 * full, so wording and order of the lines are part of the contract. The final test uses the
 * process-wide shared manager and therefore compares history sizes before and after. The
 * environment switch is cached on first read, so it has to be reset after each change to the
 * variable.
 */
#include "classification/DebugEmbeddingManager.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace sorvane;

namespace {

// The message part of each captured line (after the category bracket).
QStringList messages(const test::LogCapture& capture) {
    QStringList out;
    for (const QString& line : capture.lines()) {
        const qsizetype at = line.indexOf(QStringLiteral("[Embedding] "));
        // The marker is 12 characters long including its trailing space, so the text starts at +
        // 12. A line without the marker is kept whole, which makes an unexpected line fail the
        // comparison instead of vanishing.
        out.append(at < 0 ? line : line.mid(at + 12));
    }
    return out;
}

const QString kWarn = QStringLiteral("\u26A0\uFE0F");

}  // namespace

TEST(DebugConfig, OnlyTheExactValueOneSwitchesOn) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}};
    for (const auto& c : cases) {
        qputenv("DEBUG_INFERENCE", c.value);
        // Drops the cached answer of the previous case; without it the first value, "1", would
        // decide all five.
        DebugConfig::resetForTesting();
        EXPECT_EQ(DebugConfig::debugInference(), c.on) << c.value;
    }
    qunsetenv("DEBUG_INFERENCE");
    DebugConfig::resetForTesting();
    EXPECT_FALSE(DebugConfig::debugInference());
    // Fixed at the first read.
    qputenv("DEBUG_INFERENCE", "1");
    // The read above already cached false while the variable was unset, so setting it now changes
    // nothing until the next reset.
    EXPECT_FALSE(DebugConfig::debugInference());
    qunsetenv("DEBUG_INFERENCE");
}

TEST(DebugNumbers, ShortestFloatText) {
    // The text must be the shortest that reads back as the same float. Going through double would
    // turn 0.05f into 0.05000000074505806. Whole numbers keep ".0", and 0.99999994f, the largest
    // float below 1, must not round up to "1.0".
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.0f, "0.0"},     {0.05f, "0.05"},       {0.998f, "0.998"}, {0.0001f, "0.0001"},
                 {1e-05f, "1e-05"}, {3.5e-07f, "3.5e-07"}, {1.0f, "1.0"},     {-0.25f, "-0.25"},
                 {123.5f, "123.5"}, {0.1f, "0.1"},         {100.0f, "100.0"}, {0.99999994f, "0.99999994"}};
    for (const auto& c : cases)
        EXPECT_EQ(DebugEmbeddingManager::formatFloat(c.value), QString::fromLatin1(c.text)) << c.text;
}

TEST(DebugHash, Sha256OfNativeFloatBytes) {
    EXPECT_EQ(DebugEmbeddingManager::sha256Hash({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const float values[] = {1.0f, -2.5f};
    // Views the two floats as their 8 bytes in memory, without conversion to text, so the digest
    // depends on the exact bits and on the byte order of the machine.
    const QByteArray bytes(reinterpret_cast<const char*>(values), sizeof values);
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString got = DebugEmbeddingManager::sha256Hash({1.0f, -2.5f});
    EXPECT_EQ(got, expected);
    // A SHA-256 digest has 32 bytes, each written as two hex digits.
    EXPECT_EQ(got.size(), 64);
    EXPECT_EQ(got, got.toLower());
}

TEST(DebugMath, CosineAndVariance) {
    // A zero vector, vectors of different length and empty vectors have no defined cosine; each
    // must give exactly 0 rather than NaN or a read past the shorter one.
    EXPECT_EQ(DebugEmbeddingManager::cosineSimilarity({0, 0}, {1, 1}), 0.0f);
    EXPECT_EQ(DebugEmbeddingManager::cosineSimilarity({1, 0}, {1, 0, 0}), 0.0f);
    EXPECT_EQ(DebugEmbeddingManager::cosineSimilarity({}, {}), 0.0f);
    // Dot product 4 over lengths sqrt(2) * sqrt(8) = 4 gives 1: scale does not matter.
    EXPECT_FLOAT_EQ(DebugEmbeddingManager::cosineSimilarity({1, 1}, {2, 2}), 1.0f);
    // This is the sample variance, divided by n - 1, so a single value needs its own answer of 0
    // to avoid 0/0. For 1, 2, 3, 4 the mean is 2.5 and the squared distances sum to 5, hence 5/3.
    EXPECT_EQ(DebugEmbeddingManager::calculateVariance({5.0f}), 0.0f);
    EXPECT_FLOAT_EQ(DebugEmbeddingManager::calculateVariance({1, 2, 3, 4}), 5.0f / 3.0f);
}

TEST(DebugEmbeddingChecks, LinesForDegenerateVectors) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* label;
        std::vector<float> vector;
        QStringList expected;
    };
    // The variance check starts above ten values: ten equal values stay silent, eleven give three
    // lines. An empty vector counts as all zero and triggers the zero, magnitude and maximum
    // checks in that order. Non-finite values give one error line, however many there are, and
    // none of the other warnings.
    const std::vector<Case> cases = {
        {"empty",
         {},
         {"  " + kWarn + "  WARNING: Embedding is all zeros!",
          "  " + kWarn + "  WARNING: Embedding magnitude is very low (0.0). Possible degenerate embedding.",
          "  " + kWarn +
              "  WARNING: All embedding values are very small (max abs: 0.0). Possible numerical issues."}},
        {"ten equal values", std::vector<float>(10, 0.5f), {}},
        {"eleven equal values",
         std::vector<float>(11, 0.5f),
         {"  " + kWarn + "  WARNING: Embedding has very low variance (0.0). Values are too similar.",
          QStringLiteral("  \U0001F6A8 CRITICAL: Embedding values are nearly identical! This indicates "
                         "severely degenerate embeddings."),
          QStringLiteral("  \U0001F527 SUGGESTION: Check ONNX execution provider. M1 might be using CPU-only "
                         "which could cause different behavior.")}},
        {"several non-finite",
         {nan, 1.0f, inf, nan},
         {"  " + kWarn + "  ERROR: Embedding contains NaN or infinite values!"}},
        {"healthy", {0.3f, -0.2f, 0.5f, 0.1f}, {}},
    };
    for (const Case& c : cases) {
        DebugEmbeddingManager manager;
        test::LogCapture capture;
        // The test does not turn on DEBUG_INFERENCE, so this call has to write its lines without
        // the switch.
        manager.logEmbeddingInternal("text", c.vector);
        EXPECT_EQ(messages(capture), c.expected) << c.label;
    }
}

TEST(DebugEmbeddingChecks, HistoryKeepsTheLatestHundred) {
    DebugEmbeddingManager manager;
    test::LogCapture capture;
    for (int i = 0; i < 101; ++i)
        manager.logEmbeddingInternal(QString::number(i), {0.5f, 0.2f, 0.1f, 0.4f, 0.3f, 0.9f});
    // 101 entries named "0" to "100" were added, so the oldest, "0", must have been dropped and
    // "1" is now first. Of the six values only the first five are stored, while length still
    // records 6.
    ASSERT_EQ(manager.embeddingHistory().size(), 100);
    EXPECT_EQ(manager.embeddingHistory().first().text, "1");
    EXPECT_EQ(manager.embeddingHistory().last().firstValues.size(), 5u);
    EXPECT_EQ(manager.embeddingHistory().last().length, 6);
}

TEST(DebugClassificationChecks, SpreadLine) {
    DebugEmbeddingManager manager;
    test::LogCapture capture;
    // A single category has no spread to judge, so it writes no line, yet it still enters the
    // history.
    manager.logClassificationInternal("t", {1.0f}, {{"A", {1.0f}, 0.5f, 0.7}}, "A", 0.7);
    EXPECT_TRUE(capture.lines().isEmpty());
    // The similarities 0.505 and 0.500 lie 0.005 apart, which is printed with four decimals as
    // 0.0050.
    manager.logClassificationInternal("t", {1.0f}, {{"A", {1.0f}, 0.505f, 0.7}, {"B", {}, 0.500f, 0.69}}, "A",
                                      0.7);
    EXPECT_EQ(messages(capture),
              QStringList{"  " + kWarn +
                          "  WARNING: All category similarities are very close (0.0050 range). "
                          "Possible degenerate embeddings."});
    ASSERT_EQ(manager.classificationHistory().size(), 2);
    // Category B, second in the input, has no vector and still gets the digest of an empty one.
    EXPECT_EQ(manager.classificationHistory().last().categoryResults[1].embeddingSHA256,
              DebugEmbeddingManager::sha256Hash({}));
}

TEST(DebugSanity, CorrectCosineWritesNothingAndProvidersWarnOnCpuOnly) {
    DebugEmbeddingManager manager;
    test::LogCapture capture;
    QCoro::waitFor(manager.performSanityTestsInternal());
    // The CPU provider beside another one is normal and stays silent; only a list with the CPU
    // alone gives the warning.
    manager.logExecutionProvidersInternal({"CoreMLExecutionProvider", "CPUExecutionProvider"});
    EXPECT_TRUE(capture.lines().isEmpty());
    manager.logExecutionProvidersInternal({"CPUExecutionProvider"});
    EXPECT_EQ(messages(capture),
              QStringList{"  " + kWarn +
                          "  WARNING: Only CPU execution provider is active. This may impact "
                          "performance on Apple Silicon."});
}

TEST(DebugConsistency, PhraseKeyedComparison) {
    DebugEmbeddingManager manager;
    test::LogCapture capture;
    // Both texts contain "invoice payment" when case is ignored, so they share one stored vector.
    // The first call only stores; the second compares its vector at right angles to it, giving
    // similarity 0.0.
    QCoro::waitFor(manager.checkEmbeddingConsistency("An INVOICE PAYMENT", {1.0f, 0.0f}));
    QCoro::waitFor(manager.checkEmbeddingConsistency("invoice payment due", {0.0f, 1.0f}));
    const QStringList lines = messages(capture);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("\U0001F6A8 INCONSISTENCY DETECTED: Same text produced "
                                       "different embeddings! (similarity: 0.0)"));
    EXPECT_EQ(lines[1], QStringLiteral("  \U0001F4A1 This suggests non-deterministic ONNX "
                                       "execution or numerical precision differences"));
    // The prefix is checked on the raw lines because messages() cuts it off.
    EXPECT_TRUE(capture.lines()[0].startsWith(QStringLiteral("\U0001F525")));
    EXPECT_TRUE(capture.lines()[0].contains("[debug] [Embedding]"));

    // Keyed by the first phrase in table order: "test document" before "medical report".
    DebugEmbeddingManager second;
    test::LogCapture capture2;
    QCoro::waitFor(second.checkEmbeddingConsistency("medical report", {1.0f, 0.0f}));
    // This text contains both phrases and is filed under "test document", which has no vector yet.
    // It is stored without a comparison, and the next call for that phrase is measured against it.
    QCoro::waitFor(second.checkEmbeddingConsistency("medical report test document", {0.0f, 1.0f}));
    EXPECT_TRUE(capture2.lines().isEmpty());
    QCoro::waitFor(second.checkEmbeddingConsistency("test document", {1.0f, 0.0f}));
    EXPECT_EQ(capture2.lines().size(), 2);
    // Unrelated text is ignored; the cached vector stays the first one.
    QCoro::waitFor(second.checkEmbeddingConsistency("medical report", {0.999f, 0.01f}));
    // Against the {1, 0} stored for "medical report" the cosine is about 0.99995, close enough to
    // add no line.
    EXPECT_EQ(capture2.lines().size(), 2);
}

#include "classification/ClassificationTestSupport.h"

TEST(DebugInference, EmbeddingsAndClassificationsReachTheManagerOnlyWhenOn) {
    test::TemporaryHome home;
    test::ModelResources model;
    // The vectors have 8 values to match the output size of the tiny model, and they are marked
    // ready, so only the document text should be embedded below.
    test::writeCategoriesFile({test::readyCategory("A", {"a"}, {std::vector<float>(8, 0.5f)}),
                               test::readyCategory("B", {"b"}, {std::vector<float>(8, 0.25f)})});
    DebugEmbeddingManager& shared = DebugEmbeddingManager::shared();

    for (const bool on : {false, true}) {
        if (on) qputenv("DEBUG_INFERENCE", "1");
        else qunsetenv("DEBUG_INFERENCE");
        // Needed in each pass: otherwise the false cached in the first would also hold in the
        // second.
        DebugConfig::resetForTesting();
        const qsizetype embeddingsBefore = shared.embeddingHistory().size();
        const qsizetype classificationsBefore = shared.classificationHistory().size();

        // Declared before the service, which keeps a pointer to it, so that it is destroyed after
        // the service.
        test::FakeAppState appState;
        test::ServiceUnderTest s(appState);
        ASSERT_TRUE(s.service.isAvailable());
        QCoro::waitFor(s.service.prepareForBatchClassification());
        const ClassificationResults results =
            QCoro::waitFor(s.service.performSemanticClassificationWithResults("a test document"));
        ASSERT_EQ(results.results.size(), 2);

        EXPECT_EQ(shared.embeddingHistory().size() - embeddingsBefore, on ? 1 : 0);
        EXPECT_EQ(shared.classificationHistory().size() - classificationsBefore, on ? 1 : 0);
        if (on) {
            const ClassificationDebugInfo& info = shared.classificationHistory().last();
            EXPECT_EQ(info.documentText, "a test document");
            EXPECT_EQ(info.finalCategory, results.topResult.categoryName);
            ASSERT_EQ(info.categoryResults.size(), 2);
            // The debug entry must list the categories in the same order as the results. Both
            // category vectors point the same way and score alike, so the test takes the order
            // from the results instead of fixing one.
            EXPECT_EQ(info.categoryResults[0].name, results.results[0].categoryName);
            EXPECT_EQ(info.categoryResults[0].similarity, results.results[0].absoluteSimilarity);
        }
    }
    qunsetenv("DEBUG_INFERENCE");
    DebugConfig::resetForTesting();
}
