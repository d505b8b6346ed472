/*
 * Feeds the spreadsheet reader shared-string XML and workbook fixtures, and checks the text it
 * returns, the lines it logs and the temporary files it leaves. The first test drives the
 * collector directly through the XML parser; the others take the whole route from a file URL to
 * text through one helper with default settings.
 */
#include "extraction/DocumentTestSupport.h"
#include "extraction/ExcelFileParser.h"
#include "platform/XmlEventParser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QString readSheet(const QString& path) {
    return ExcelText::extractExcelContent(QUrl::fromLocalFile(path), ExtractionConfiguration::defaults());
}

}  // namespace

TEST(ExcelFileParserTest, CollectorTakesTextsOfStringItemsAndRuns) {
    ExcelTextExtractor extractor(5120);
    const QByteArray xml =
        "<sst><si><t>Invoice</t></si><si><r><t>Total</t></r><r><t>due</t></r></si>"
        "<t>outside</t><si><t>Tom &amp; Jerry</t></si></sst>";
    ASSERT_TRUE(XmlEventParser::parse(xml, extractor));
    // A space follows each collected text, the last one too, so the two runs of one item read
    // "Total due". The text outside an item is dropped, and the entity arrives decoded.
    EXPECT_EQ(extractor.extractedText, QStringLiteral("Invoice Total due Tom & Jerry "));
}

TEST(ExcelFileParserTest, ReadsSharedStrings) {
    test::ScopedTemporaryDirectory temp;
    // Unlike the collector's own result, the final text has no trailing space.
    EXPECT_EQ(readSheet(test::doc(QStringLiteral("strings.xlsx"))),
              QStringLiteral("Invoice Total due Tom & Jerry ignored?"));
    const QString sheet = readSheet(test::doc(QStringLiteral("sheet.xlsx")));
    EXPECT_TRUE(sheet.contains(QLatin1String("Paper"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QLatin1String("Office supplies for the spring")));
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

TEST(ExcelFileParserTest, OutcomesAndTheirLogLines) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("strings.xlsx")), dir.filePath(QStringLiteral("s.XLSM"))));
    // Same bytes as the accepted copy, so the name alone causes the refusal; the other copy shows
    // that an upper-case extension is accepted.
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("strings.xlsx")), dir.filePath(QStringLiteral("s.ods"))));
    struct Case {
        QString path;
        bool hasText;
        const char* line;  // nullptr: no line at all
    };
    // A workbook may give no text silently (nostrings) or with a line (emptystrings). The last
    // expected line stops before the reason, which is left unchecked.
    const QList<Case> cases = {
        {dir.filePath(QStringLiteral("s.XLSM")), true, nullptr},
        {dir.filePath(QStringLiteral("s.ods")), false, "❌ Invalid Excel document extension: ods"},
        {test::doc(QStringLiteral("nostrings.xlsx")), false, nullptr},
        {test::doc(QStringLiteral("emptystrings.xlsx")), false,
         "❌ No content extracted from Excel file: emptystrings.xlsx"},
        {test::doc(QStringLiteral("bomb.xlsx")), false,
         "❌ Excel extraction failed for 'bomb.xlsx': Archive unpacks to too many bytes"},
        {test::doc(QStringLiteral("truncated.docx")).replace(QStringLiteral(".docx"), QStringLiteral(".xlsx")),
         false, "❌ Excel extraction failed for 'truncated.xlsx': "},
    };
    for (const Case& c : cases) {
        // Made anew for each case, as is the log, so leftovers and lines belong to this file
        // alone.
        test::ScopedTemporaryDirectory temp;
        test::LogCapture log;
        EXPECT_EQ(!readSheet(c.path).isEmpty(), c.hasText) << c.path.toStdString();
        if (c.line) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)))
                << c.path.toStdString() << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
        // Holds for failed extractions as well as for the successful one.
        EXPECT_TRUE(temp.leftovers().isEmpty());
    }
}
