/*
 * Tests the scoring that turns a document vector and the category vectors into a ranked list with
 * display confidences. classifyDocument takes the best dot product of each category, sorts the
 * pairs and gives each rank a confidence; calculateDisplayConfidence and curve are also tested
 * alone. The examples fix exact numbers, because confidences are rounded to three decimals and lie
 * between 0.6 and 0.85. The other cases cover ties, duplicate names, vectors of the wrong length,
 * NaN and infinity, and input with nothing to score.
 */
#include "classification/CategoryScoring.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace sorvane;

namespace {

QList<SimilarityEntry> pairs(std::initializer_list<float> scores) {
    QList<SimilarityEntry> list;
    int i = 0;
    // Names follow the input position, C0, C1 and so on, so a test can tell which score ended up
    // where after sorting.
    for (float s : scores) list.append({QStringLiteral("C%1").arg(i++), s});
    return list;
}

std::vector<double> confidences(const QList<DisplayConfidenceResult>& results) {
    std::vector<double> out;
    for (const auto& r : results) out.push_back(r.displayConfidence);
    return out;
}

Category category(const QString& name, std::vector<std::vector<float>> vectors) {
    Category c;
    c.name = name;
    c.embeddings = std::move(vectors);
    // Marked ready even when the list of vectors is empty, so a category is left out for its
    // missing vectors and not for its status.
    c.embeddingStatus = Category::EmbeddingStatus::ready;
    return c;
}

}  // namespace

TEST(DisplayConfidence, WorkedExamplesAndEdgeCases) {
    struct Case {
        const char* label;
        QList<SimilarityEntry> input;
        std::vector<double> expected;
    };
    // In the tie the second place is still shown 0.01 lower, 0.643 after 0.653. With two negative
    // scores the same step from 0.604 would give 0.594, and the lower limit holds it at 0.6. The
    // unsorted input gives the same list as the sorted one, because confidence goes by rank.
    const std::vector<Case> cases = {
        {"three categories", pairs({0.5f, 0.4f, 0.3f}), {0.787, 0.777, 0.754}},
        {"tie", pairs({0.3f, 0.3f}), {0.653, 0.643}},
        {"single 0.2", pairs({0.2f}), {0.635}},
        {"single 0.9", pairs({0.9f}), {0.85}},
        {"single negative", pairs({-0.4f}), {0.604}},
        {"both negative", pairs({-0.1f, -0.2f}), {0.604, 0.6}},
        {"unsorted input", pairs({0.3f, 0.5f, 0.4f}), {0.787, 0.777, 0.754}},
    };
    for (const Case& c : cases) {
        const auto results = CategoryScoring::calculateDisplayConfidence(c.input, "T");
        const auto got = confidences(results);
        // A fatal check, so the loop cannot read past the end of the shorter list.
        ASSERT_EQ(got.size(), c.expected.size()) << c.label;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.label << " position " << i;
    }
}

TEST(DisplayConfidence, SevenCategoriesUseTheFloorFactorAndNeverDropBelowSixTenths) {
    const auto results =
        CategoryScoring::calculateDisplayConfidence(pairs({0.9f, 0.85f, 0.8f, 0.7f, 0.6f, 0.5f, 0.05f}), "T");
    ASSERT_EQ(results.size(), 7);
    // Position 5: factor 0.3, ratio 0.5/0.9 -> x = 0.1667 -> 0.625; 6: factor 0.3,
    // ratio 0.0556 -> x = 0.0167 -> 0.604.
    EXPECT_DOUBLE_EQ(results[5].displayConfidence, 0.625);
    EXPECT_DOUBLE_EQ(results[6].displayConfidence, 0.604);
    // Starts at 1 because each entry is compared with the one before it. The small addition lets
    // neighbours be equal, so the test asks for a list that never rises, not one that strictly
    // falls.
    for (int i = 1; i < results.size(); ++i) {
        EXPECT_GE(results[i].displayConfidence, 0.6);
        EXPECT_LT(results[i].displayConfidence, results[i - 1].displayConfidence + 1e-12);
    }
}

TEST(DisplayConfidence, EmptyListLogsAndGivesNothing) {
    test::LogCapture capture;
    // The task id given here must come back at the front of the single log line.
    EXPECT_TRUE(CategoryScoring::calculateDisplayConfidence({}, "ABCD1234").isEmpty());
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines()[0].contains(
        "[ABCD1234] [Classification] No similarities provided for display confidence"));
}

TEST(DisplayConfidence, NonFiniteSimilaritiesCountAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With the other three counted as 0, the 0.4 of C1 is the highest score. Taken as it is, the
    // infinity of C2 would rank first.
    const auto results = CategoryScoring::calculateDisplayConfidence(pairs({nan, 0.4f, inf, -inf}), "T");
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[0].categoryName, "C1");
    for (const auto& r : results) {
        EXPECT_TRUE(std::isfinite(r.displayConfidence));
        EXPECT_GE(r.displayConfidence, 0.6);
    }
}

TEST(CategoryScoringCurve, ClampsAndRounds) {
    // Inputs outside the range give the values of its ends: -5 gives 0.604, and 7 gives the same
    // 0.85 as 1. The input 0.35 gives 0.725, halfway between 0.6 and 0.85. NaN is treated like the
    // lowest input.
    EXPECT_DOUBLE_EQ(CategoryScoring::curve(-5.0), 0.604);
    EXPECT_DOUBLE_EQ(CategoryScoring::curve(0.35), 0.725);
    EXPECT_DOUBLE_EQ(CategoryScoring::curve(1.0), 0.85);
    EXPECT_DOUBLE_EQ(CategoryScoring::curve(7.0), 0.85);
    EXPECT_DOUBLE_EQ(CategoryScoring::curve(std::nan("")), 0.604);
}

TEST(ClassifyDocument, BestDotProductPerCategoryAndOrder) {
    // With this document the dot product is simply the first component of a category vector, so
    // the 1.0 in A's first vector adds nothing: 0.3 against 0.5.
    const std::vector<float> doc = {1.0f, 0.0f};
    const QList<Category> categories = {
        category("A", {{0.3f, 1.0f}, {0.5f, 0.0f}}),      // best 0.5
        category("Empty", {}),                            // no vectors: not scored
        category("B", {{0.4f, 0.0f}}),                    // 0.4
        category("WrongLength", {{1.0f, 1.0f, 1.0f}}),    // other length: 0
        category("Low", {{-3.0f, 0.0f}, {-2.0f, 0.0f}}),  // every product below -1: -1
        category("C", {{0.3f, 0.0f}}),                    // 0.3
    };
    const ClassificationResults r = CategoryScoring::classifyDocument(doc, categories, "T");
    // Six categories go in and five come out, since "Empty" is skipped. "WrongLength" stays in
    // with a score of 0 and so ranks above "Low" with -1.
    ASSERT_EQ(r.results.size(), 5);
    const QStringList order = {"A", "B", "C", "WrongLength", "Low"};
    for (int i = 0; i < order.size(); ++i) EXPECT_EQ(r.results[i].categoryName, order[i]);
    EXPECT_FLOAT_EQ(r.results[3].absoluteSimilarity, 0.0f);
    EXPECT_FLOAT_EQ(r.results[4].absoluteSimilarity, -1.0f);
    EXPECT_DOUBLE_EQ(r.results[0].displayConfidence, 0.787);
    EXPECT_EQ(r.topResult.categoryName, "A");
    // debugInfo: all pairs, highest first.
    ASSERT_EQ(r.results[2].debugInfo.size(), 5);
    // Every result carries the whole ranking, so even the entry for C lists A first and Low last.
    EXPECT_EQ(r.results[2].debugInfo[0].categoryName, "A");
    EXPECT_EQ(r.results[2].debugInfo[4].categoryName, "Low");
}

TEST(ClassifyDocument, EqualScoresKeepCategoryOrder) {
    const std::vector<float> doc = {1.0f};
    const QList<Category> categories = {category("X", {{0.3f}}), category("Y", {{0.3f}}),
                                        category("Z", {{0.6f}})};
    const auto r = CategoryScoring::classifyDocument(doc, categories, "T");
    ASSERT_EQ(r.results.size(), 3);
    // Z moves up because its score is higher, while X and Y tie at 0.3 and keep their input order.
    // This needs a stable sort, and debugInfo has to follow the same order.
    EXPECT_EQ(r.results[0].categoryName, "Z");
    EXPECT_EQ(r.results[1].categoryName, "X");
    EXPECT_EQ(r.results[2].categoryName, "Y");
    EXPECT_EQ(r.results[0].debugInfo[1].categoryName, "X");
}

TEST(ClassifyDocument, DuplicateNamesEachKeepTheirPositionsConfidence) {
    const std::vector<float> doc = {1.0f};
    const QList<Category> categories = {category("Same", {{0.3f}}), category("Other", {{0.4f}}),
                                        category("Same", {{0.5f}})};
    const auto r = CategoryScoring::classifyDocument(doc, categories, "T");
    ASSERT_EQ(r.results.size(), 3);
    // The sorted scores are 0.5, 0.4 and 0.3. Looking confidences up by name would give both
    // "Same" entries one value, so they have to be matched by position.
    EXPECT_DOUBLE_EQ(r.results[0].displayConfidence, 0.787);
    EXPECT_DOUBLE_EQ(r.results[1].displayConfidence, 0.777);
    EXPECT_DOUBLE_EQ(r.results[2].displayConfidence, 0.754);
    EXPECT_EQ(r.results[0].categoryName, "Same");
    EXPECT_EQ(r.results[2].categoryName, "Same");
}

TEST(ClassifyDocument, NonFiniteVectorsNeverWin) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Both components count here: "NaNThenGood" reaches 0.1 + 0.1 = 0.2 and "Good" reaches 0.4.
    const std::vector<float> doc = {1.0f, 1.0f};
    const QList<Category> categories = {
        category("NaN", {{nan, 0.0f}}),  // NaN product is never taken: stays -1
        category("Inf", {{inf, 0.0f}}),  // infinite: counts as 0
        category("NaNThenGood", {{nan, 0.0f}, {0.1f, 0.1f}}),
        category("Good", {{0.2f, 0.2f}}),
    };
    const auto r = CategoryScoring::classifyDocument(doc, categories, "T");
    ASSERT_EQ(r.results.size(), 4);
    EXPECT_EQ(r.results[0].categoryName, "Good");
    EXPECT_EQ(r.results[1].categoryName, "NaNThenGood");
    // The NaN of the first vector must not stick: comparisons with NaN are false, so the second
    // vector can still raise the best value from -1 to 0.2.
    EXPECT_FLOAT_EQ(r.results[1].absoluteSimilarity, 0.2f);
    EXPECT_EQ(r.results[2].categoryName, "Inf");
    EXPECT_FLOAT_EQ(r.results[2].absoluteSimilarity, 0.0f);
    EXPECT_EQ(r.results[3].categoryName, "NaN");
    EXPECT_FLOAT_EQ(r.results[3].absoluteSimilarity, -1.0f);
    for (const auto& result : r.results) {
        EXPECT_TRUE(std::isfinite(result.absoluteSimilarity));
        EXPECT_TRUE(std::isfinite(result.displayConfidence));
    }
}

TEST(ClassifyDocument, NoVectorsGivesDocumentsWithZero) {
    test::LogCapture capture;
    // The only category has no vectors, so nothing is scored. The caller still gets a usable top
    // result, "Documents" with confidence 0, next to an empty list.
    const auto r = CategoryScoring::classifyDocument({1.0f}, {category("A", {})}, "T");
    EXPECT_TRUE(r.results.isEmpty());
    EXPECT_EQ(r.topResult.categoryName, "Documents");
    EXPECT_EQ(r.topResult.displayConfidence, 0.0);
    EXPECT_TRUE(capture.contains("No similarities provided for display confidence"));
}
