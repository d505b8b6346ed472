/*
 * Checks how a book's text is gathered: which chapters are sampled, how container, package and
 * spine lead to chapter files, and what is logged when a step fails. Books come from fixtures or
 * are packed on the spot with writeZip, and readBook hands them straight to the EPUB reader.
 * Marker words in front of the shared prose show which chapter reached the result. Where leftovers
 * are checked, TMPDIR is redirected after the test's own folders have been made.
 */
#include "extraction/DocumentTestSupport.h"
#include "extraction/EPUBFileParser.h"
#include "extraction/FileContentExtractor.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Calls the EPUB reader directly, with no choice of reader by extension on the way. The static
// extractor is made on the first call and shared by later ones, so it outlives the temporary
// folder and log capture of a single test.
QString readBook(const QString& path) {
    static FileContentExtractor extractor;
    return EpubText::extractEPUBContent(QUrl::fromLocalFile(path), extractor);
}

const QString kProse = QStringLiteral(
    "The lighthouse keeper wrote long letters to his sister every winter. "
    "He described the storms, the ships and the birds that rested on the rocks.");

}  // namespace

// A count of zero or below gives an empty list, and three or four chapters are all taken. The
// lists from 11 up fit 0, 2, n/4, n/2, 3n/4, n-2 and n-1 in whole numbers with duplicates dropped:
// 20 gives 0, 2, 5, 10, 15, 18, 19, while for 11 the quarter is 2 again, which leaves six indices.
TEST(EPUBFileParserTest, SampleIndicesSpreadOverTheBook) {
    struct Case {
        int n;
        QList<int> indices;
    };
    const Case cases[] = {
        {0, {}},
        {-1, {}},
        {3, {0, 1, 2}},
        {4, {0, 1, 2, 3}},
        {6, {0, 2, 3, 4, 5}},
        {8, {0, 2, 4, 6, 7}},
        {10, {0, 3, 5, 7, 9}},
        {11, {0, 2, 5, 8, 9, 10}},
        {20, {0, 2, 5, 10, 15, 18, 19}},
        {100, {0, 2, 25, 50, 75, 98, 99}},
    };
    for (const Case& c : cases) EXPECT_EQ(EpubText::strategicSampleIndices(c.n, true), c.indices) << c.n;
    // With false there is no sampling: five chapters give all five indices.
    EXPECT_EQ(EpubText::strategicSampleIndices(5, false), (QList<int>{0, 1, 2, 3, 4}));
}

TEST(EPUBFileParserTest, ReadsSpineChaptersAndSkipsTheRest) {
    test::ScopedTemporaryDirectory temp;
    test::LogCapture log;
    const QString text = readBook(test::doc(QStringLiteral("book.epub")));
    // ch2 has the extension XHTML in capitals; the non-linear navigation,
    // the SVG item and the unknown idref are left out.
    for (const char* part : {"quarterly budget review", "garden club", "railways", "Regular exercise"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part << " in " << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Navigation")));
    EXPECT_LE(text.size(), 4000);
    // Leaving out those spine items is normal and must not log anything.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

TEST(EPUBFileParserTest, PackageFailuresAreLoggedAndGiveEmptyText) {
    struct Case {
        const char* fixture;
        const char* line;
    };
    // Prefixed package names are matched literally, as written: no chapter.
    const Case cases[] = {
        {"prefixed.epub", "❌ EPUB Process Error for 'prefixed.epub': Failed to parse OPF spine"},
        {"wrongmedia.epub", "❌ EPUB Process Error for 'wrongmedia.epub': Failed to find OPF path"},
        {"zipslip.docx", "❌ EPUB Process Error for 'zipslip.docx': Refused entry name"},
        {"symlink.docx", "Refused symbolic link entry"},
        {"badcrc.docx", "CRC error"},
        {"truncated.docx", "Not a readable ZIP archive"},
    };
    for (const Case& c : cases) {
        test::ScopedTemporaryDirectory temp;
        test::LogCapture log;
        EXPECT_EQ(readBook(test::doc(QLatin1String(c.fixture))), QString()) << c.fixture;
        // The cross mark needs fromUtf8, as Latin-1 cannot hold it. Every case gives the same
        // empty text, so the log line is what tells the failures apart.
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)))
            << c.fixture << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(temp.leftovers().isEmpty()) << c.fixture;
    }
}

// Paths in the container and the package document are the book's own
// words: none may lead to a file outside the unpacked folder.
TEST(EPUBFileParserTest, PathsLeadingOutsideTheBookReadNothing) {
    QTemporaryDir outside;
    QFile secret(outside.filePath(QStringLiteral("secret.xhtml")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(test::chapterXhtml(QStringLiteral("HOSTSECRET ") + kProse));
    secret.close();
    QFile secretOpf(outside.filePath(QStringLiteral("secret.opf")));
    ASSERT_TRUE(secretOpf.open(QIODevice::WriteOnly));
    // Names the secret chapter relative to this package, so a reader that followed the container
    // out here would bring HOSTSECRET into the text.
    secretOpf.write(test::packageXml({QStringLiteral("secret.xhtml")}));
    secretOpf.close();
    // Thirty steps up are more than an unpack folder is likely to be deep; surplus ones stay at
    // the root, from where the path leads down to the outside folder.
    const QString up = QStringLiteral("../").repeated(30);
    const QString target = outside.path().mid(1);  // without the leading "/"

    QTemporaryDir work;
    struct Case {
        QString name;
        QByteArray container;
        QByteArray package;
    };
    const QList<Case> cases = {
        {QStringLiteral("opf-outside.epub"),
         test::containerXml(up + target + QStringLiteral("/secret.opf")),
         {}},
        {QStringLiteral("chapter-outside.epub"), test::containerXml(QStringLiteral("content.opf")),
         test::packageXml({QStringLiteral("ch1.xhtml"), up + target + QStringLiteral("/secret.xhtml")})},
        {QStringLiteral("absolute-chapter.epub"), test::containerXml(QStringLiteral("content.opf")),
         test::packageXml({outside.path() + QStringLiteral("/secret.xhtml")})},
    };
    for (const Case& c : cases) {
        QList<QPair<QString, QByteArray>> entries = {{QStringLiteral("META-INF/container.xml"), c.container},
                                                     {QStringLiteral("ch1.xhtml"), test::chapterXhtml(kProse)}};
        if (!c.package.isEmpty()) entries.append({QStringLiteral("content.opf"), c.package});
        const QString path = work.filePath(c.name);
        ASSERT_TRUE(test::writeZip(path, entries));
        test::ScopedTemporaryDirectory temp;
        const QString text = readBook(path);
        EXPECT_FALSE(text.contains(QLatin1String("HOSTSECRET"))) << c.name.toStdString();
        EXPECT_TRUE(temp.leftovers().isEmpty());
    }
}

// The package names My%20Chapter.xhtml, but the archive holds that chapter with a space, so a
// literal lookup misses it. Other%20Chapter.xhtml is stored with the percent sign and is found.
TEST(EPUBFileParserTest, EscapedChapterPathsAreLookedUpLiterally) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("escaped.epub"));
    ASSERT_TRUE(test::writeZip(
        path,
        {
            {QStringLiteral("META-INF/container.xml"), test::containerXml(QStringLiteral("content.opf"))},
            {QStringLiteral("content.opf"),
             test::packageXml({QStringLiteral("My%20Chapter.xhtml"), QStringLiteral("Other%20Chapter.xhtml")})},
            {QStringLiteral("My Chapter.xhtml"), test::chapterXhtml(QStringLiteral("DECODED ") + kProse)},
            {QStringLiteral("Other%20Chapter.xhtml"), test::chapterXhtml(QStringLiteral("LITERAL ") + kProse)},
        }));
    const QString text = readBook(path);
    EXPECT_FALSE(text.contains(QLatin1String("DECODED")));
    EXPECT_TRUE(text.contains(QLatin1String("LITERAL")));
}

TEST(EPUBFileParserTest, UndecodableChapterIsLoggedAndSkipped) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("bad.epub"));
    ASSERT_TRUE(test::writeZip(
        path,
        {
            {QStringLiteral("META-INF/container.xml"), test::containerXml(QStringLiteral("OEBPS/content.opf"))},
            {QStringLiteral("OEBPS/content.opf"),
             test::packageXml({QStringLiteral("a.xhtml"), QStringLiteral("b.xhtml")})},
            {QStringLiteral("OEBPS/a.xhtml"),
             QByteArray("<html><body><p>\xff\xfe\xfd broken</p></body></html>")},
            {QStringLiteral("OEBPS/b.xhtml"), test::chapterXhtml(kProse)},
        }));
    test::LogCapture log;
    const QString text = readBook(path);
    EXPECT_TRUE(text.contains(QLatin1String("lighthouse keeper")));
    // The expected line stops at the opening quote, since the path after it depends on the
    // temporary folder.
    EXPECT_TRUE(log.contains(QStringLiteral(
        "❌ [TextFileParser] EPUB Content Error: Failed to extract text from 'a.xhtml' at path '")));
}
