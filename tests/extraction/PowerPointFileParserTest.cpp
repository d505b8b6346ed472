/*
 * Checks how slide text is gathered from a presentation, from the XML collector up to whole files.
 * The first two tests call the collector and the name ordering directly; the others go through
 * readSlides, which turns a path into a local URL and runs the full extraction. Whole-file tests
 * compare the joined text, and some also check the log and that the temporary directory is left
 * empty.
 */
#include "extraction/DocumentTestSupport.h"
#include "extraction/PowerPointFileParser.h"
#include "platform/XmlEventParser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QString readSlides(const QString& path,
                   const ExtractionConfiguration& config = ExtractionConfiguration::defaults()) {
    return PowerPointText::extractPowerPointContent(QUrl::fromLocalFile(path), config);
}

}  // namespace

TEST(PowerPointFileParserTest, CollectorTakesOnlyTextElements) {
    PowerPointTextExtractor extractor(5120);
    // The collector goes by the local name "t" under any prefix or none, so a:fld's "stray" and
    // the bare "after" are dropped.
    const QByteArray xml =
        "<p:sld><a:p><a:r><a:t>Wel</a:t></a:r><a:r><a:t>come</a:t></a:r>"
        "<a:fld>stray</a:fld></a:p><t>plain</t><x:t>other</x:t>after</p:sld>";
    ASSERT_TRUE(XmlEventParser::parse(xml, extractor));
    // Each text element is followed by one space, even the last, so the runs "Wel" and "come" stay
    // two words.
    EXPECT_EQ(extractor.extractedText, QStringLiteral("Wel come plain other "));
}

TEST(PowerPointFileParserTest, SlideNamesCompareNumbersByValue) {
    // Compared as plain text, "1" sorts before "9" and slide 10 would come ahead of slide 9.
    EXPECT_TRUE(PowerPointText::naturalLess(QStringLiteral("slide9.xml"), QStringLiteral("slide10.xml")));
    // The capital S must not decide: by character code "S" precedes "s", which would put Slide3
    // first.
    EXPECT_TRUE(PowerPointText::naturalLess(QStringLiteral("slide2.xml"), QStringLiteral("Slide3.xml")));
    EXPECT_FALSE(PowerPointText::naturalLess(QStringLiteral("slide12.xml"), QStringLiteral("slide2.xml")));
}

TEST(PowerPointFileParserTest, ReadsSlidesInOrder) {
    test::ScopedTemporaryDirectory temp;
    // Relationship parts, notes and names ending in "XML" are not slides.
    EXPECT_EQ(readSlides(test::doc(QStringLiteral("order.pptx"))),
              QStringLiteral("S1 S2 S3 S4 S5 S6 S7 S8 S9 S10 S11 S12"));
    const QString deck = readSlides(test::doc(QStringLiteral("slides.pptx")));
    EXPECT_TRUE(deck.contains(QLatin1String("Welcome to the planning meeting"))) << deck.toStdString();
    EXPECT_TRUE(deck.indexOf(QLatin1String("planning")) < deck.indexOf(QLatin1String("second quarter")));
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

TEST(PowerPointFileParserTest, BudgetIsSharedAcrossSlides) {
    ExtractionConfiguration config = ExtractionConfiguration::defaults();
    // The separating spaces count too: 3 + 3 characters use up the 6, and the final space is then
    // missing from the result, leaving 5.
    config.maxPowerPointTextSize = 6;  // "S1 " and "S2 " fill it
    EXPECT_EQ(readSlides(test::doc(QStringLiteral("order.pptx")), config), QStringLiteral("S1 S2"));
}

TEST(PowerPointFileParserTest, RefusalsAndFailures) {
    QTemporaryDir dir;
    // The same archive is copied under two names, so only the extension can explain why one is
    // read and the other refused.
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("order.pptx")), dir.filePath(QStringLiteral("o.POTM"))));
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("order.pptx")), dir.filePath(QStringLiteral("o.key"))));
    ASSERT_TRUE(
        QFile::copy(test::doc(QStringLiteral("runs.docx")), dir.filePath(QStringLiteral("noslides.pptx"))));
    ASSERT_TRUE(
        QFile::copy(test::doc(QStringLiteral("symlink.docx")), dir.filePath(QStringLiteral("link.pptx"))));
    struct Case {
        QString name;
        bool hasText;
        // Null means that the reading must log nothing at all.
        const char* line;
    };
    const QList<Case> cases = {
        {QStringLiteral("o.POTM"), true, nullptr},
        {QStringLiteral("o.key"), false, "❌ Invalid PowerPoint document extension: key"},
        {QStringLiteral("noslides.pptx"), false, nullptr},
        {QStringLiteral("link.pptx"), false,
         "❌ PowerPoint extraction failed for 'link.pptx': Refused symbolic link entry"},
    };
    for (const Case& c : cases) {
        // Both helpers are made anew before each reading, so one case's log lines or leftover
        // files cannot affect the next.
        test::ScopedTemporaryDirectory temp;
        test::LogCapture log;
        EXPECT_EQ(!readSlides(dir.filePath(c.name)).isEmpty(), c.hasText) << c.name.toStdString();
        if (c.line) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)))
                << log.lines().join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_TRUE(temp.leftovers().isEmpty());
    }
}
