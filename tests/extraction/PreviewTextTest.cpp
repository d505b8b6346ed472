// The text the preview shows keeps the document's paragraph and line breaks;
// the classification input of the same files stays one flowing line.
#include "extraction/DocumentTestSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/RtfText.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/HtmlDocument.h"
#include "platform/RegularFile.h"

#include <QCoroTask>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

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

// A preview that shows only the beginning says so, in its bound: it ends at
// a word's end where one is near, with an ellipsis and a line of its own.
TEST(PreviewText, ACutPreviewSaysThatItShowsTheBeginning) {
    const QString ending = QStringLiteral("\u2026\n\n") + QLatin1String(kPreviewBeginningNotice);
    const qsizetype room = TextCharacters::count(ending);
    const QString words = QStringLiteral(
        "the maintenance of the building\nis planned for the spring, weather permitting, from April to June");
    const QString unspaced = QString(200, QChar(0x65e5));
    const std::vector<std::tuple<QString, qsizetype, bool, QString>> cases = {
        {words, room + 23, false, QStringLiteral("the maintenance of the") + ending},
        {words, room + 22, false, QStringLiteral("the maintenance of the") + ending},
        {words, room + 31, false, QStringLiteral("the maintenance of the building") + ending},
        // A word longer than any is cut where the bound falls.
        {unspaced, room + 50, false, unspaced.left(50) + ending},
        // All of it fits: unchanged, unless its reading stopped before the
        // end, where its last word may be cut.
        {words, TextCharacters::count(words), false, words},
        {words, -1, false, words},
        {words, -1, true,
         QStringLiteral(
             "the maintenance of the building\nis planned for the spring, weather permitting, from April to") +
             ending},
        {QStringLiteral("ends here "), -1, true, QStringLiteral("ends here") + ending},
    };
    for (const auto& [text, bound, goesOn, expected] : cases) {
        const QString preview = previewBeginning(text, bound, goesOn);
        EXPECT_EQ(preview.toStdString(), expected.toStdString()) << bound << " " << goesOn;
        if (bound >= 0) {
            EXPECT_LE(TextCharacters::count(preview), bound);
        }
    }

    // A long document's preview, as the application shows it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString paragraphs;
    for (int i = 1; i <= 240; ++i) {
        paragraphs += QStringLiteral(
                          "<w:p><w:r><w:t>Paragraph %1 sets out the schedule of the maintenance of "
                          "the building.</w:t></w:r></w:p>")
                          .arg(i);
    }
    const QString path = dir.filePath(QStringLiteral("long.docx"));
    ASSERT_TRUE(test::writeZip(path, {{QStringLiteral("word/document.xml"), docxBody(paragraphs)}}));
    FileContentExtractor extractor;
    const QString preview = QCoro::waitFor(extractor.extractPreviewText(FileItem(QUrl::fromLocalFile(path))));
    ASSERT_TRUE(preview.endsWith(ending)) << preview.right(200).toStdString();
    EXPECT_LE(TextCharacters::count(preview),
              ExtractionConfiguration::defaults().classificationInputLimitForDocuments);
    const QString shown = preview.chopped(ending.size());
    EXPECT_TRUE(
        shown.startsWith(QStringLiteral("Paragraph 1 sets out the schedule of the maintenance of the "
                                        "building.\nParagraph 2 ")));
    const QString last = shown.mid(shown.lastIndexOf(QLatin1Char('\n')) + 1);
    const QRegularExpression whole(
        QStringLiteral("^Paragraph \\d+( sets( out( the( schedule( of( the( maintenance( of( the( "
                       "building\\.)?)?)?)?)?)?)?)?)?)?$"));
    EXPECT_TRUE(whole.match(last).hasMatch()) << last.toStdString();
    // The classification input is as it was: the beginning, cut where the
    // budget falls.
    const QString input = QCoro::waitFor(extractor.extractContentLegacy(FileItem(QUrl::fromLocalFile(path))));
    EXPECT_EQ(TextCharacters::count(input),
              ExtractionConfiguration::defaults().classificationInputLimitForDocuments);
    EXPECT_TRUE(
        input.startsWith(QStringLiteral("Paragraph 1 sets out the schedule of the maintenance of the "
                                        "building. Paragraph 2 ")));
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

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// 8-bit text is in the code page of the font in use (its \fcharsetN), else
// the document's (\ansicpgN); fonts change within groups and back at their
// end. The classification still reads the source.
TEST(PreviewText, RtfTextIsReadInItsDeclaredCodePage) {
    const std::vector<std::tuple<const char*, QByteArray, QString>> cases = {
        {"russian.rtf",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil Calibri;}}\n"
         "\\viewkind4\\uc1\\pard\\f0\\fs22\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0!\\par\n}",
         QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!")},
        // Some editors label every font ANSI and write the document's code page.
        {"ansi-fonts.rtf",
         "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
         "\\pard\\f0\\fs24 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}",
         QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442")},
        // Labelled ANSI where the document shows the label means Windows-1252:
        // a French run written where the code page is 1251, and a Western
        // font beside a Cyrillic one in a table that labels its scripts.
        {"western-on-1251.rtf",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049"
         "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\n"
         "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n"
         "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang1036 "
         "Un caf\\'e9 cr\\'e8me, s'il vous pla\\'eet.\\par\n}",
         QStringLiteral("Un caf\u00e9 cr\u00e8me, s'il vous pla\u00eet.")},
        {"labelled-scripts.rtf",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\froman\\fcharset204 Times New Roman;}"
         "{\\f1\\fswiss\\fcharset0 Arial;}}\n"
         "\\pard\\lang1049\\f0 \\'cc\\'e5\\'ed\\'fe: {\\f1 caf\\'e9 cr\\'e8me br\\'fbl\\'e9e}\\par}",
         QStringLiteral("\u041c\u0435\u043d\u044e: caf\u00e9 cr\u00e8me br\u00fbl\u00e9e")},
        // A run's language lasts to its group's end; Russian and "no
        // language" (1024) say nothing against the document's code page.
        {"languages.rtf",
         "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\\f0 {\\lang1036 caf\\'e9} "
         "\\lang1049\\'ec\\'e8\\'f0 {\\lang1024\\'e4\\'e0}\\par}",
         QStringLiteral("caf\u00e9 \u043c\u0438\u0440 \u0434\u0430")},
        // A run's language names its own code page, not Windows-1252; where
        // that is not the document's, the bytes decide, and where both read
        // as plain words (Czech or Greek read as Windows-1252, a Russian run
        // tagged English whose words are all letters there), the document's
        // holds.
        {"polish-run.rtf",
         "{\\rtf1\\ansi\\ansicpg1250 {\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}} \\f0\\lang1045 "
         "Faktura za pr\\'b9d, \\'a3\\'f3d\\'9f\\par}",
         QStringLiteral("Faktura za pr\u0105d, \u0141\u00f3d\u017a")},
        {"russian-tagged-english.rtf",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\n"
         "\\pard\\f0\\lang1033 \\'d1\\'f7\\'e5\\'f2 \\'ed\\'e0 \\'ee\\'ef\\'eb\\'e0\\'f2\\'f3\\par "
         "\\'ed\\'e0 \\'ee\\'ef\\'eb\\'e0\\'f2\\'f3\\par}",
         QStringLiteral("\u0421\u0447\u0435\u0442 \u043d\u0430 \u043e\u043f\u043b\u0430\u0442\u0443\n"
                        "\u043d\u0430 \u043e\u043f\u043b\u0430\u0442\u0443")},
        {"turkish.rtf",
         "{\\rtf1\\ansi\\ansicpg1254{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\\f0\\lang1055 "
         "Fatura: \\'ddstanbul'da \\'feirket \\'f6demesi\\par}",
         QStringLiteral("Fatura: \u0130stanbul'da \u015firket \u00f6demesi")},
        {"czech.rtf",
         "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\\f0\\lang1029 "
         "P\\'f8\\'edli\\'9a \\'9elu\\'9dou\\'e8k\\'fd k\\'f9\\'f2 {\\lang1033\\'fap\\'ecl "
         "\\'ef\\'e1belsk\\'e9 "
         "\\'f3dy}\\par}",
         QStringLiteral("P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 "
                        "\u00fap\u011bl \u010f\u00e1belsk\u00e9 \u00f3dy")},
        {"lithuanian.rtf",
         "{\\rtf1\\ansi\\ansicpg1257{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\\f0\\lang1063 "
         "A\\'e8i\\'fb u\\'fe mok\\'ebjim\\'e0\\par}",
         QStringLiteral("A\u010di\u016b u\u017e mok\u0117jim\u0105")},
        // Vietnamese writes its tones as combining marks.
        {"vietnamese.rtf",
         "{\\rtf1\\ansi\\ansicpg1258{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\\f0\\lang1066 "
         "Ca\\'d2m \\'f5n quy\\'ec kh\\'e1ch\\par}",
         QStringLiteral("Ca\u0309m \u01a1n quy\u0301 kh\u00e1ch")},
        {"greek-tagged-english.rtf",
         "{\\rtf1\\ansi\\ansicpg1253{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\\f0\\lang1033 "
         "\\'d4\\'e9\\'ec\\'ef\\'eb\\'fc\\'e3\\'e9\\'ef \\'f1\\'e5\\'fd\\'ec\\'e1\\'f4\\'ef\\'f2\\par}",
         QStringLiteral("\u03a4\u03b9\u03bc\u03bf\u03bb\u03cc\u03b3\u03b9\u03bf "
                        "\u03c1\u03b5\u03cd\u03bc\u03b1\u03c4\u03bf\u03c2")},
        {"polish.rtf",
         "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset238 Arial;}}\n"
         "\\pard\\f0 \\'a3\\'f3d\\'9f\\par}",
         QStringLiteral("\u0141\u00f3d\u017a")},
        // A Cyrillic font in a Western document, switched to and back.
        {"fonts.rtf",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
         "{\\f1\\froman\\fcharset204{\\*\\panose 02020603050405020304}Times New Roman Cyr;}}\n"
         "\\f0 Caf\\'e9 {\\f1 \\'ec\\'e8\\'f0} \\'e9 \\f1\\'e4\\'e0 \\plain\\'e9\\par}",
         QStringLiteral("Caf\u00e9 \u043c\u0438\u0440 \u00e9 \u0434\u0430 \u00e9")},
        // Double-byte text: a lead byte and its trail, given as \'hh or as a
        // plain character; \uc2 makes a \uN stand for both bytes after it.
        {"japanese.rtf",
         "{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0\\fnil\\fcharset128 MS Mincho;}}\n"
         "\\f0 \\'82\\'a0\\'82\\'a2\\'83e \\uc2\\u26085\\'93\\'fa\\'96\\'7b\\par}",
         QStringLiteral("\u3042\u3044\u30c6 \u65e5\u672c")},
        {"chinese.rtf",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
         "{\\f1\\fnil\\fcharset134 SimSun;}}\\f0 Name: {\\f1\\'d6\\'d0\\'ce\\'c4}\\par}",
         QStringLiteral("Name: \u4e2d\u6587")},
        // A symbol font names no code page: its bytes are in the document's.
        {"symbol.rtf", "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset2 Symbol;}}\\f0 \\'e4\\'e0\\par}",
         QStringLiteral("\u0434\u0430")},
        // A code page without a converter reads as Windows-1252.
        {"unknown.rtf", "{\\rtf1\\ansi\\ansicpg4242 Caf\\'e9 \\'80\\par}", QStringLiteral("Caf\u00e9 \u20ac")},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileContentExtractor extractor;
    for (const auto& [name, bytes, preview] : cases) {
        const QString path = writeFile(dir, QString::fromLatin1(name), bytes);
        ASSERT_FALSE(path.isEmpty());
        const FileItem item(QUrl::fromLocalFile(path));
        EXPECT_EQ(QCoro::waitFor(extractor.extractPreviewText(item)).toStdString(), preview.toStdString())
            << name;
        EXPECT_EQ(RtfText::plainText(bytes).trimmed().toStdString(), preview.toStdString()) << name;
        EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(item)).toStdString(),
                  cleanTextContent(QString::fromLatin1(bytes)).toStdString())
            << name;
    }
}

// The bounds of a file's reading: the document's bytes and the passed-over
// bytes are counted apart, each stops the reading when used up, and \binN
// data that claims more than the file holds ends it without reading on.
TEST(PreviewText, RtfFileReadingKeepsItsBounds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray picture =
        "{\\rtf1\\ansi {\\pict " + QByteArray(2 * 1024 * 1024, 'f') + "}After the picture.\\par Second line.}";
    const QByteArray hostile = "{\\rtf1 Text {\\bin-5 more}{\\pict\\bin9999999999 x}}\\bin2000000000 lost}";
    // The last column: a bound ended the reading before the file's end.
    const std::vector<std::tuple<QByteArray, RtfText::Bounds, QString, bool>> cases = {
        {picture, {}, QStringLiteral("After the picture.\nSecond line."), false},
        // "{\rtf1\ansi {\pict " is 19 bytes of the document.
        {picture, {19 + 9, -1}, QStringLiteral("After the"), true},
        {picture, {19 + 9, 3 * 1024 * 1024}, QStringLiteral("After the"), true},
        {picture, {-1, 1024 * 1024}, QString(), true},
        {picture, {-1, 3 * 1024 * 1024}, QStringLiteral("After the picture.\nSecond line."), false},
        {hostile, {}, QStringLiteral("Text more"), false},
        // The file ends before the data it claims: read to its end.
        {hostile, {1000, 1000}, QStringLiteral("Text more"), false},
    };
    for (const auto& [bytes, bounds, expected, endedEarly] : cases) {
        const QString path = writeFile(dir, QStringLiteral("bounds.rtf"), bytes);
        const std::optional<RegularFile> file = RegularFile::open(path);
        ASSERT_TRUE(file);
        bool ended = !endedEarly;
        const std::optional<QString> text = RtfText::plainText(*file, bounds, nullptr, &ended);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->toStdString(), expected.toStdString())
            << bounds.documentBytes << " " << bounds.passedBytes;
        EXPECT_EQ(ended, endedEarly) << bounds.documentBytes << " " << bounds.passedBytes;
    }
    EXPECT_EQ(RtfText::plainText(hostile), QStringLiteral("Text more"));
}

// The bytes this process has read so far, by any means.
qint64 bytesReadSoFar() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Pictures written as \binN pieces, in files sparse on disk: their data counts
// against the bound of passed bytes as hex digits do, whether it lies in the
// piece in memory or past it (stepped over unread), inside a group or not; so
// the reading stops near the bound and fetches no more than the bounds leave.
// A reading whose stop is set reads nothing.
TEST(PreviewText, RtfBinaryPicturesCountAgainstTheBound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qint64 kPassed = 2 * 1024 * 1024;
    constexpr qint64 kPiece = 256 * 1024;  // the most the reader fetches at once
    struct Sparse {
        const char* name;
        QByteArray group;  // the picture's opening, closed after its pieces
        qint64 piece;
        int pieces;
    };
    const std::vector<Sparse> cases = {
        {"pieces within a fetch", "{\\pict", 64 * 1024, 256},
        {"pieces past a fetch", "{\\pict", 1024 * 1024, 64},
        {"pieces outside any group", "", 1024 * 1024, 64},
    };
    const QString path = dir.filePath(QStringLiteral("sparse.rtf"));
    for (const Sparse& c : cases) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("{\\rtf1\\ansi Before." + c.group);
        const QByteArray word = "\\bin" + QByteArray::number(c.piece) + " ";
        for (int i = 0; i < c.pieces; ++i) {
            out.write(word);
            ASSERT_TRUE(out.seek(out.pos() + c.piece));  // the data: a hole
        }
        out.write(QByteArray(c.group.isEmpty() ? "" : "}") + " After.}");
        out.close();
        ASSERT_GT(out.size(), 8 * kPassed) << c.name;

        const std::optional<RegularFile> file = RegularFile::open(path);
        ASSERT_TRUE(file);
        const qint64 before = bytesReadSoFar();
        const std::optional<QString> text = RtfText::plainText(*file, {4096, kPassed});
        const qint64 read = bytesReadSoFar() - before;
        ASSERT_TRUE(text);
        EXPECT_EQ(text->trimmed().toStdString(), "Before.") << c.name;
        EXPECT_LE(read, kPassed + 2 * kPiece) << c.name;

        std::atomic_bool stop{true};
        const qint64 beforeStopped = bytesReadSoFar();
        EXPECT_EQ(RtfText::plainText(*file, {4096, kPassed, &stop}), QString()) << c.name;
        EXPECT_LT(bytesReadSoFar() - beforeStopped, 4096) << c.name;
    }
}

// A file read a piece at a time reads as the same bytes held whole, whatever
// falls across the pieces' edges.
TEST(PreviewText, RtfFileReadsAsItsBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray unit =
        "\\'cf\\'f0\\'e8 {\\f1\\'82\\'a0}\\u1055?\\uc2\\u26085\\'93\\'fa{\\pict\\bin3 }}}ab}\\tab\\par\n";
    for (int pad = 0; pad < 4; ++pad) {
        const QByteArray bytes = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f1\\fcharset128 Gothic;}}" +
                                 QByteArray(pad, ' ') + unit.repeated(12000) + "}";
        const QString path = writeFile(dir, QStringLiteral("pieces.rtf"), bytes);
        const std::optional<RegularFile> file = RegularFile::open(path);
        ASSERT_TRUE(file);
        const std::optional<QString> text = RtfText::plainText(*file, {});
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, RtfText::plainText(bytes)) << pad;
        EXPECT_EQ(text->count(QStringLiteral("\u041f\u0440\u0438 \u3042\u041f\u65e5\t\n")), 12000) << pad;
    }
}

// A large document that opens with its letterhead's logo: the window of the
// preview counts the document's bytes, not the picture's, so the letter after
// it is shown. Binary picture data (\binN) may hold braces.
TEST(PreviewText, LargeRtfShowsTheTextAfterItsPictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ExtractionConfiguration& config = ExtractionConfiguration::defaults();
    const QByteArray hex = QByteArray(64, 'a').repeated(4 * 1024);  // 256 KB
    QByteArray bytes =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}\n"
        "{\\header {\\pict\\pngblip\\picw100\\pich50\\bin7 }}}}}}}" +
        hex + "}}\n{\\*\\shppict{\\pict\\jpegblip " + hex + "}}\n";
    const QByteArray letter = "\\pard\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, Anna!\\par ";
    bytes += letter;
    ASSERT_GT(bytes.size(), config.maxTextSampleSize / 3);
    bytes += "{\\object\\objemb{\\*\\objdata " + hex.repeated(41) + "}}\\par End.}";
    ASSERT_GT(bytes.size(), config.maxFileSizeBeforeSampling);
    const QString path = writeFile(dir, QStringLiteral("letterhead.rtf"), bytes);
    ASSERT_FALSE(path.isEmpty());
    FileContentExtractor extractor;
    EXPECT_EQ(QCoro::waitFor(extractor.extractPreviewText(FileItem(QUrl::fromLocalFile(path)))).toStdString(),
              QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442, Anna!\n\nEnd.").toStdString());
}

}  // namespace
