/*
 * Checks how classification scores are ranked and how a suggestion becomes a destination path.
 * ClassificationResults sorts its list and offers the best entry, or a default one when the list
 * is empty. FileSuggestion joins the file's name to the base it is given, or else to a cleaned
 * folder name under the user's documents. The small builders supply the inputs, and the
 * destination checks compare paths without moving a file.
 */
#include "model/ClassificationResult.h"
#include "model/FileSuggestion.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// The third value is the same for each result, so only the similarity or the input position can
// decide the order.
ClassificationResult scored(const char* name, float similarity) {
    return ClassificationResult{QString::fromUtf8(name), similarity, 0.7, {}};
}

QStringList names(const QList<ClassificationResult>& results) {
    QStringList list;
    for (const auto& r : results) list << r.categoryName;
    return list;
}

// The folder goes in as given, so any cleaning seen in a destination was done by destinationURL()
// itself.
FileSuggestion suggestionFor(const QString& fileName, const QString& folder) {
    FileSuggestion s;
    s.file = FileItem(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + fileName));
    s.suggestedFolder = folder;
    s.categoryName = folder;
    return s;
}

}  // namespace

TEST(ClassificationResults, SortsHighestFirstKeepingOrderOfEqualScores) {
    const ClassificationResults sorted(
        {scored("A", 0.2f), scored("B", 0.5f), scored("C", 0.5f), scored("D", 0.1f)});
    EXPECT_EQ(names(sorted.results), (QStringList{"B", "C", "A", "D"}));
    // B and C tie at 0.5; B came first in the input, so it is also the top result.
    EXPECT_EQ(sorted.topResult.categoryName, QStringLiteral("B"));

    // Many equal scores: a non-stable sort would shuffle them.
    QList<ClassificationResult> ties;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        // Odd numbers score 0.3 and even ones -0.4, so the expected order is 1, 3, up to 39, then
        // 0, 2, up to 38. Negative scores are ranked like the others, not dropped.
        ties.append(scored(QByteArray::number(i).constData(), i % 2 ? 0.3f : -0.4f));
    }
    for (int i = 1; i < 40; i += 2) expected << QString::number(i);
    for (int i = 0; i < 40; i += 2) expected << QString::number(i);
    EXPECT_EQ(names(ClassificationResults(ties).results), expected);
}

TEST(ClassificationResults, EmptyListHasDocumentsOnTop) {
    // The default constructor and an empty list must give the same fallback.
    for (const ClassificationResults& empty :
         {ClassificationResults(), ClassificationResults(QList<ClassificationResult>{})}) {
        EXPECT_TRUE(empty.results.isEmpty());
        EXPECT_EQ(empty.topResult.categoryName, QStringLiteral("Documents"));
        EXPECT_EQ(empty.topResult.absoluteSimilarity, 0.0f);
        EXPECT_EQ(empty.topResult.displayConfidence, 0.0);
        EXPECT_TRUE(empty.topResult.debugInfo.isEmpty());
    }
}

// Separators and reserved characters each become "_", and pairs of dots are removed: "../../etc"
// gives "__etc". Three dots lose one pair and leave ".", while four lose both and leave nothing. A
// name with nothing left becomes "Documents". Outer spaces are trimmed before the cut to 100
// characters.
TEST(FileSuggestion, SanitizeFolderName) {
    const QString hundred(100, QLatin1Char('x'));
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"../../etc", "__etc"},
        {"a/b:c", "a_b_c"},
        {"...", "."},
        {"....", "Documents"},
        {"..", "Documents"},
        {"   ", "Documents"},
        {"", "Documents"},
        {"\n\t", "Documents"},
        {" Finance ", "Finance"},
        {"Finance & Invoices", "Finance & Invoices"},
        {"a\\b<c>d|e?f*g\"h", "a_b_c_d_e_f_g_h"},
        {".../x", "._x"},
        {QString(150, QLatin1Char('y')), QString(100, QLatin1Char('y'))},
        // The cut may expose a trailing space; it stays.
        {QString(99, QLatin1Char('z')) + QStringLiteral(" tail"), QString(99, QLatin1Char('z')) + " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSuggestion::sanitizeFolderName(c.in), c.out) << c.in.toStdString();
    }
}

TEST(FileSuggestion, SanitizeCutsUserPerceivedCharacters) {
    // "e" + combining acute is one character of two code units.
    const QString accented = QStringLiteral("e\u0301");
    QString name;
    for (int i = 0; i < 120; ++i) name += accented;
    const QString cut = FileSuggestion::sanitizeFolderName(name);
    // The limit of 100 counts whole characters, and each here has two code units, hence 200. A cut
    // by code units would keep only 50 of the 120.
    EXPECT_EQ(cut.size(), 200);
    EXPECT_TRUE(cut.endsWith(accented));
}

TEST(FileSuggestion, DestinationWithBaseIgnoresSuggestedFolder) {
    // Cleaning would turn this folder into "__etc", so either form would show in the path if the
    // folder were used despite the base.
    const FileSuggestion s = suggestionFor(QStringLiteral("a.pdf"), QStringLiteral("../../etc"));
    const struct {
        QUrl base;
        QString path;
    } cases[] = {
        {QUrl::fromLocalFile("/home/u/Pictures"), "/home/u/Pictures/a.pdf"},
        {QUrl::fromLocalFile("/home/u/Pictures/"), "/home/u/Pictures/a.pdf"},
        // The base is used as it is, not sanitised.
        {QUrl::fromLocalFile("/home/u/Odd: ..folder"), "/home/u/Odd: ..folder/a.pdf"},
    };
    for (const auto& c : cases) {
        // A base with or without a trailing slash gives exactly one separator before the file
        // name.
        const QUrl url = s.destinationURL(c.base);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(url.toLocalFile(), c.path);
    }
}

TEST(FileSuggestion, DestinationWithoutBaseUsesDocumentsAndSafeFolder) {
    const QString documents = userDocumentsPath();
    // With an empty documents path the expected values below would be relative, so the test stops
    // here.
    ASSERT_FALSE(documents.isEmpty());
    const struct {
        QString file;
        QString folder;
        QString relative;
    } cases[] = {
        {"a.pdf", "Finance & Invoices", "Finance & Invoices/a.pdf"},
        {"b #1?.txt", "../../etc", "__etc/b #1?.txt"},
        {"c.txt", "", "Documents/c.txt"},
    };
    for (const auto& c : cases) {
        // An empty URL is no base either.
        for (const auto& base : {std::optional<QUrl>(), std::optional<QUrl>(QUrl())}) {
            const QUrl url = suggestionFor(c.file, c.folder).destinationURL(base);
            EXPECT_TRUE(url.isLocalFile());
            // In URL text "#" starts a fragment and "?" a query. "b #1?.txt" comes back whole only
            // if the URL was built from a local path, not parsed from a string.
            EXPECT_EQ(url.toLocalFile(), QDir(documents).filePath(c.relative)) << c.folder.toStdString();
        }
    }
}

TEST(FileSuggestion, CustomDestinationIsMarkedByPrefix) {
    FileSuggestion s = suggestionFor(QStringLiteral("a.pdf"), QStringLiteral("Work"));
    s.activeDestinationName = QStringLiteral("Work");
    EXPECT_FALSE(s.isCustomDestinationActive());
    // The name after the prefix equals the suggested folder, which shows that the prefix alone
    // makes it custom. A name that is not set is not custom either.
    s.activeDestinationName = QStringLiteral("Custom:Work");
    EXPECT_TRUE(s.isCustomDestinationActive());
    s.activeDestinationName.reset();
    EXPECT_FALSE(s.isCustomDestinationActive());
}
