// The text the preview shows keeps the document's paragraph and line breaks;
// the classification input of the same files stays one flowing line.
#include "extraction/DocumentTestSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/RtfText.h"
#include "extraction/TextQuality.h"
#include "platform/HtmlDocument.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QByteArray docxBody(const QString& paragraphs) {
    return (QStringLiteral("<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>") + paragraphs +
            QStringLiteral("</w:body></w:document>"))
        .toUtf8();
}

QByteArray slide(const QString& paragraphs) {
    return (QStringLiteral("<?xml version=\"1.0\"?><p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>"
                           "<p:sp><p:txBody>") +
            paragraphs + QStringLiteral("</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"))
        .toUtf8();
}

struct Case {
    const char* name;
    QList<QPair<QString, QByteArray>> entries;  // a ZIP archive; empty: `bytes` as they are
    QByteArray bytes;
    QString preview;
    QString classification;
};

TEST(PreviewText, DocumentsKeepTheirParagraphsAndLineBreaks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString step = QStringLiteral("Step 1 – Install the client");
    const std::vector<Case> cases = {
        {"two.docx",
         {{QStringLiteral("word/document.xml"),
           docxBody(QStringLiteral("<w:p><w:r><w:t>") + step +
                    QStringLiteral("</w:t></w:r></w:p><w:p/><w:p/><w:p><w:r><w:t>Open the </w:t></w:r>"
                                   "<w:r><w:t>Software Center.</w:t><w:br/><w:t>Then sign</w:t>"
                                   "<w:tab/><w:t>in.</w:t></w:r></w:p>"))}},
         {},
         step + QStringLiteral("\n\nOpen the Software Center.\nThen sign in."),
         step + QStringLiteral(" Open the Software Center.Then signin.")},
        {"deck.pptx",
         {{QStringLiteral("ppt/slides/slide1.xml"),
           slide(QStringLiteral("<a:p><a:r><a:t>Quarterly </a:t></a:r><a:r><a:t>results</a:t></a:r></a:p>"
                                "<a:p><a:r><a:t>Revenue grew</a:t></a:r><a:br/><a:r><a:t>again</a:t></a:r>"
                                "</a:p>"))},
          {QStringLiteral("ppt/slides/slide2.xml"),
           slide(QStringLiteral("<a:p><a:r><a:t>Thanks</a:t></a:r></a:p>"))}},
         {},
         QStringLiteral("Quarterly results\nRevenue grew\nagain\n\nThanks"),
         QStringLiteral("Quarterly results Revenue grew again Thanks")},
        {"book.xlsx",
         {{QStringLiteral("xl/sharedStrings.xml"),
           QByteArrayLiteral("<?xml version=\"1.0\"?><sst><si><t>Invoice total</t></si>"
                             "<si><r><t>Due </t></r><r><t>date</t></r></si></sst>")}},
         {},
         QStringLiteral("Invoice total\nDue date"),
         QStringLiteral("Invoice total Due date")},
        {"letter.rtf",
         {},
         QByteArrayLiteral(
             "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\n"
             "{\\colortbl ;\\red255\\green0\\blue0;}{\\*\\generator Riched20;}\\viewkind4\\uc1 \n"
             "\\pard\\sa200\\f0\\fs22 Dear Anna,\\par\n"
             "Thank you for the invoice \\endash  it came on time.\\line Caf\\'e9 \\u8364?20 "
             "\\{ok\\}\\par\n{\\field{\\*\\fldinst HYPERLINK \"https://x\"}{\\fldrslt here}}\\par\n}"),
         QStringLiteral(
             "Dear Anna,\nThank you for the invoice \u2013 it came on time.\nCaf\u00e9 \u20ac20 {ok}\n"
             "here"),
         {}},  // the classification reads the source
        {"page.html",
         {},
         QByteArrayLiteral("<html><body><h1>Travel plans</h1><p>We fly to Lisbon\n   on Friday morning.<br>"
                           "Back on Monday.</p><pre>a  b\nc</pre></body></html>"),
         QStringLiteral("Travel plans\nWe fly to Lisbon on Friday morning.\nBack on Monday.\na b\nc"),
         QStringLiteral("Travel plans We fly to Lisbon on Friday morning. Back on Monday. a b c")},
    };
    FileContentExtractor extractor;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.entries.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        } else {
            ASSERT_TRUE(test::writeZip(path, c.entries)) << c.name;
        }
        const FileItem item(QUrl::fromLocalFile(path));
        EXPECT_EQ(QCoro::waitFor(extractor.extractPreviewText(item)).toStdString(), c.preview.toStdString())
            << c.name;
        const QString classification =
            c.classification.isNull() ? cleanTextContent(QString::fromUtf8(c.bytes)) : c.classification;
        EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(item)).toStdString(),
                  classification.toStdString())
            << c.name;
    }
}

TEST(PreviewText, EpubChaptersKeepTheirParagraphs) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.epub"));
    const QByteArray chapter = QByteArrayLiteral(
        "<html><body><p>The orchard behind the house was planted by my grandmother long ago.</p>"
        "<p>Every autumn the apple tree gave more fruit than the family could ever eat.</p></body></html>");
    ASSERT_TRUE(test::writeZip(
        path, {{QStringLiteral("META-INF/container.xml"), test::containerXml(QStringLiteral("content.opf"))},
               {QStringLiteral("content.opf"), test::packageXml({QStringLiteral("c1.xhtml")})},
               {QStringLiteral("c1.xhtml"), chapter}}));
    FileContentExtractor extractor;
    const FileItem item(QUrl::fromLocalFile(path));
    EXPECT_EQ(QCoro::waitFor(extractor.extractPreviewText(item)),
              QStringLiteral("The orchard behind the house was planted by my grandmother long ago.\n"
                             "Every autumn the apple tree gave more fruit than the family could ever eat."));
    EXPECT_FALSE(QCoro::waitFor(extractor.extractContentLegacy(item)).contains(QLatin1Char('\n')));
}

TEST(PreviewText, CleaningKeepsOneEmptyLineAtMost) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  a  b \r\n\r\n\r\n c\rd\u2029e\u000Bf "), QStringLiteral("a b\n\nc\nd\ne\nf")},
        {QStringLiteral("\n\n x\u200B \t\n"), QStringLiteral("x")},
        {QStringLiteral("one\n \t \ntwo"), QStringLiteral("one\n\ntwo")},
        {QString(), QString()},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(cleanTextKeepingLines(text), expected) << text.toStdString();
        EXPECT_EQ(cleanTextKeepingLines(expected), expected);  // idempotent
        EXPECT_EQ(cleanTextContent(cleanTextKeepingLines(text)), cleanTextContent(text));
    }
}

// RTF from a stranger: characters beyond the BMP, bytes cut short, groups
// nested past any document's depth and a \bin that claims more than is
// there are read in one pass, showing what text there is.
TEST(PreviewText, RtfReadingHoldsAgainstOddInput) {
    EXPECT_EQ(RtfText::plainText("{\\rtf1 smile \\u-10179?\\u-8704?!}"), QStringLiteral("smile \U0001F600!"));
    EXPECT_EQ(RtfText::plainText("{\\rtf1 cut \\'e"), QStringLiteral("cut e"));
    EXPECT_EQ(RtfText::plainText("{\\rtf1 a}}}} b {{{"), QStringLiteral("a b "));
    EXPECT_EQ(RtfText::plainText("{\\rtf1 x\\bin999999999 y}"), QStringLiteral("x"));
    const auto nested = [](int depth) {
        return "{\\rtf1 top " + QByteArray(depth, '{') + "inner" + QByteArray(depth, '}') + " end}";
    };
    EXPECT_EQ(RtfText::plainText(nested(200)), QStringLiteral("top inner end"));
    // Deeper than any document: read as holding no text.
    EXPECT_EQ(RtfText::plainText(nested(300)), QStringLiteral("top  end"));
    EXPECT_EQ(RtfText::plainText(nested(2000000)), QStringLiteral("top  end"));
    EXPECT_FALSE(RtfText::looksLikeRtf("plain {\\rtf1}"));
}

}  // namespace
