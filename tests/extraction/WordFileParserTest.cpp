/*
 * Reads Word fixtures through WordText::extractWordContent and checks the text, the log and the
 * files left behind. The first two tests feed XML straight into DOCXTextExtractor, which collects
 * text while XmlEventParser reports the elements. The others go through readWord, where failures
 * do not throw: they give empty text and a log line. Sampled reading needs both the flag and a
 * file above the size threshold, so samplingEverything() lowers that threshold to reach it with
 * small fixtures.
 */
#include "extraction/DocumentTestSupport.h"
#include "extraction/WordFileParser.h"
#include "platform/XmlEventParser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// With the default arguments a document is read in full. The flag alone does not switch to
// sampling for a file below the threshold.
QString readWord(const QString& path, bool sample = false,
                 const ExtractionConfiguration& config = ExtractionConfiguration::defaults()) {
    return WordText::extractWordContent(QUrl::fromLocalFile(path), sample, config);
}

ExtractionConfiguration samplingEverything() {
    ExtractionConfiguration config = ExtractionConfiguration::defaults();
    // A file of more than 10 bytes now counts as large, which puts the small fixtures on the
    // sampled path when the flag is set.
    config.maxFileSizeBeforeSampling = 10;
    return config;
}

}  // namespace

TEST(WordFileParserTest, CollectorJoinsRunsAndSeparatesParagraphs) {
    // The limit of 5120 is far above the text here, so it plays no part. Runs are joined without a
    // gap, which mends a word split over two runs, and a paragraph end adds one space, the last
    // one included. Field instructions such as PAGE are not collected.
    DOCXTextExtractor extractor(5120);
    const QByteArray xml =
        "<w:document><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>Sor</w:t></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>vane</w:t></w:r>"
        "</w:p></w:body></w:document>";
    ASSERT_TRUE(XmlEventParser::parse(xml, extractor));
    EXPECT_EQ(extractor.extractedText, QStringLiteral("Hello World Sorvane "));
}

TEST(WordFileParserTest, CollectorStopsAfterThePieceThatReachesTheLimit) {
    DOCXTextExtractor extractor(8);
    // After 6 characters the limit of 8 is not reached, so the second piece is still taken and
    // makes 10; "late" is then ignored. Three paragraph ends follow, one of them without the w
    // prefix, and give the three trailing spaces. Parsing still succeeds, because stopping ends
    // the collecting and not the parse.
    const QByteArray xml = "<d><w:p><w:t>123456</w:t><w:t>7890</w:t><w:t>late</w:t></w:p><w:p/><p/></d>";
    ASSERT_TRUE(XmlEventParser::parse(xml, extractor));
    // The piece passing the limit is kept whole; later paragraph ends still
    // add their space.
    EXPECT_EQ(extractor.extractedText, QStringLiteral("1234567890   "));
    EXPECT_TRUE(extractor.shouldStop);
}

TEST(WordFileParserTest, ReadsDocumentsOfBothFormats) {
    struct Case {
        const char* fixture;
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {"runs.docx", "Hello World Sorvane Cell Table", "PAGE"},
        {"report.docx", "The quarterly budget review compares planned spending", "hidden-url"},
        // The link is a field: its shown text stays, its instructions go.
        {"report.doc", "The quarterly budget review compares planned spending", "HYPERLINK"},
        {"report.doc", "See the budget site for more.", "hidden-url"},
    };
    for (const Case& c : cases) {
        // Must exist before the document is read, so that temporary files made on the way land in
        // it and the check for leftovers can find them.
        test::ScopedTemporaryDirectory temp;
        test::LogCapture log;
        const QString text = readWord(test::doc(QLatin1String(c.fixture)));
        EXPECT_TRUE(text.contains(QLatin1String(c.expected))) << c.fixture << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String(c.absent))) << c.fixture;
        EXPECT_LE(text.size(), 4000);
        // A successful read logs nothing, so a warning about a readable document also fails the
        // test.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(temp.leftovers().isEmpty());
    }
}

TEST(WordFileParserTest, ExtensionIsCheckedInLowerCaseAndReportedAsWritten) {
    QTemporaryDir dir;
    // Both copies hold the same valid document, so the name alone decides: capitals are accepted,
    // while the other extension is refused before its content can matter.
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("runs.docx")), dir.filePath(QStringLiteral("RUNS.DOCX"))));
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("runs.docx")), dir.filePath(QStringLiteral("runs.Docm"))));
    EXPECT_TRUE(readWord(dir.filePath(QStringLiteral("RUNS.DOCX"))).startsWith(QLatin1String("Hello World")));
    test::LogCapture log;
    EXPECT_EQ(readWord(dir.filePath(QStringLiteral("runs.Docm"))), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Invalid Word document extension: Docm")));
}

TEST(WordFileParserTest, FailuresAreLoggedAndGiveEmptyText) {
    struct Case {
        const char* fixture;
        bool sample;
        const char* line;
    };
    // The lines are matched as parts of the log, so those ending in a colon leave the detail after
    // it open. A missing body gives the same line on both paths, while truncated archives and
    // broken .doc files have a separate message for sampling, which shows which path was taken.
    const Case cases[] = {
        {"nobody.docx", false, "❌ word/document.xml not found in DOCX: nobody.docx"},
        {"nobody.docx", true, "❌ word/document.xml not found in DOCX: nobody.docx"},
        {"malformed.docx", false, "❌ Failed to parse word/document.xml: malformed.docx"},
        {"entitybomb.docx", false, "❌ Failed to parse word/document.xml: entitybomb.docx"},
        {"truncated.docx", false, "❌ DOCX extraction failed for 'truncated.docx': "},
        {"truncated.docx", true, "❌ DOCX sampled extraction failed for 'truncated.docx': "},
        {"zipslip.docx", false, "Refused entry name"},
        {"absolute.docx", false, "Refused entry name"},
        {"symlink.docx", false, "Refused symbolic link entry"},
        {"badcrc.docx", false, "CRC error"},
        {"notword.doc", false, "❌ Failed to parse Word document: notword.doc"},
        {"notword.doc", true, "❌ Failed to parse large Word document: notword.doc"},
        {"missing.docx", false, "❌ Word Document Error for 'missing.docx': "},
    };
    for (const Case& c : cases) {
        test::ScopedTemporaryDirectory temp;
        test::LogCapture log;
        const QString text = readWord(test::doc(QLatin1String(c.fixture)), c.sample,
                                      c.sample ? samplingEverything() : ExtractionConfiguration::defaults());
        EXPECT_EQ(text, QString()) << c.fixture;
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)))
            << c.fixture << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
        // A failure halfway through must also clean up what was already unpacked.
        EXPECT_TRUE(temp.leftovers().isEmpty()) << c.fixture;
    }
    // These two paths lie outside the scoped folder, so the check for leftovers cannot see them.
    // The refused entries must not have been written there.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-zipslip.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-absolute.txt")));
}

TEST(WordFileParserTest, SampledRoadKeepsTextBeforeABrokenBody) {
    // The same damaged document gives text when sampled and nothing when read in full: the sampled
    // path keeps what was collected up to the error, the full path discards it.
    EXPECT_EQ(readWord(test::doc(QStringLiteral("malformed.docx")), true, samplingEverything()),
              QStringLiteral("Before the damage broken"));
    // Sampling needs both the flag and more bytes than the threshold.
    EXPECT_EQ(readWord(test::doc(QStringLiteral("malformed.docx")), true), QString());
}

TEST(WordFileParserTest, ExternalEntitiesAreNeverLoaded) {
    test::LogCapture log;
    const QString text = readWord(test::doc(QStringLiteral("external.docx")));
    // A Unix password file begins with such text, so finding it would mean that a local file was
    // pulled in. The next check is stricter and expects no text at all.
    EXPECT_FALSE(text.contains(QLatin1String("root:")));
    EXPECT_EQ(text, QString());
}
