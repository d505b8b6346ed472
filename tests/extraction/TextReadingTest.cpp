/*
 * Writes small files into a temporary folder and reads them back through FileContentExtractor,
 * from the bytes on disk to the cleaned text. Some tests call single steps, such as the sampled
 * read, the encoding attempts or the HTML walk. Others go through extractContentLegacy, a
 * coroutine that QCoro::waitFor runs to its end, where the recorded size selects sampling and the
 * final limit cuts the text. The single full read throws on a missing file, while the coroutine
 * logs the failure and returns empty text. Tests that need other limits build their own extractor
 * beside the shared one.
 */
#include "extraction/ExtractionError.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/HtmlText.h"
#include "extraction/TextFileParser.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QStringDecoder>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// and an extractor with default limits. The folder and its files are removed with the object.
class TextReading : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Leaving the function destroys the QFile, which flushes and closes it, so a reader given
        // this path finds all the bytes.
        return path;
    }
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

    QTemporaryDir dir_;
    FileContentExtractor extractor_;
};

// Splits units by shifting, so the result does not depend on the byte order of the machine. U+4E2D
// becomes 2D 4E in little-endian and 4E 2D in big-endian order.
QByteArray utf16(const QString& text, bool littleEndian, bool bom) {
    QByteArray bytes;
    // The explicit length of 2 appends exactly the two bytes of the mark.
    if (bom) bytes.append(littleEndian ? "\xFF\xFE" : "\xFE\xFF", 2);
    for (QChar c : text) {
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        const char hi = static_cast<char>(c.unicode() >> 8);
        bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return bytes;
}

// Digits without white space, so that cleaning leaves windows untouched.
QByteArray positionalContent(qsizetype size) {
    QByteArray bytes;
    bytes.reserve(size + 16);
    // The byte at offset k is the digit k % 10, so an offset wrong by a multiple of 10 would look
    // right. This is why the window test adds its own marks.
    for (qsizetype i = 0; bytes.size() < size; ++i) bytes.append(QByteArray::number(i % 10));
    bytes.resize(size);
    return bytes;
}

}  // namespace

TEST_F(TextReading, SampledWindowsAndSeparator) {
    const qsizetype size = 400000;
    // The windows are 174762 bytes long and start at 0, at 200000 - 87381 = 112619 and at 400000 -
    // 174762 = 225238. They overlap, but the first 4000 characters of each, which are all that is
    // kept, do not. Each replacement swaps three bytes for three, so no offset moves.
    QByteArray content = positionalContent(size);
    // Mark each window start so a wrong offset shows.
    const qsizetype middle = size / 2 - 87381;
    const qsizetype last = size - 174762;
    content.replace(0, 3, "AAA");
    content.replace(middle, 3, "BBB");
    content.replace(last, 3, "CCC");
    const QString path = write("big.log", content);

    const QString text = extractor_.extractSampledTextContent(url(path));
    const QString separator = QStringLiteral("\n\n--- SAMPLE ---\n\n");
    EXPECT_EQ(FileContentExtractor::sampleSeparator(), separator);
    const QStringList samples = text.split(separator);
    // Stops here on a wrong count, since the lines below index three samples.
    ASSERT_EQ(samples.size(), 3);
    EXPECT_EQ(samples[0], QString::fromLatin1(content.mid(0, 4000)));
    EXPECT_EQ(samples[1], QString::fromLatin1(content.mid(middle, 4000)));
    EXPECT_EQ(samples[2], QString::fromLatin1(content.mid(last, 4000)));
}

TEST_F(TextReading, SampledBlankWindowsAreLeftOut) {
    QByteArray content(400000, ' ');
    // Offset 10 lies in the first window only, as the middle one starts at 112619. The two blank
    // windows must leave no separator behind.
    content.replace(10, 5, "first");
    write("blank.log", content);
    EXPECT_EQ(extractor_.extractSampledTextContent(url(dir_.filePath("blank.log"))), "first");
    write("allblank.log", QByteArray(400000, '\n'));
    EXPECT_EQ(extractor_.extractSampledTextContent(url(dir_.filePath("allblank.log"))), "");
    // A file no longer than one window is read whole.
    const QByteArray small = "small file that shrank\n" + QByteArray(1000, 'x');
    EXPECT_EQ(extractor_.extractSampledTextContent(url(write("small.log", small))),
              "small file that shrank " + QString(1000, 'x'));
}

// The size recorded in the item decides, not the length of the file: the file keeps its 300001
// bytes while the item claims 300000, 300001 and 0. Two separators mean three windows.
TEST_F(TextReading, SamplingThresholdIsStrictlyAboveTheLimit) {
    ExtractionConfiguration config = ExtractionConfiguration::defaults();
    config.maxFileSizeBeforeSampling = 300000;
    FileContentExtractor extractor(config);
    const QString path = write("edge.txt", positionalContent(300001));
    FileItem item(url(path));
    item.size = 300000;
    EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(item)).size(), 300001);
    item.size = 300001;
    EXPECT_EQ(
        QCoro::waitFor(extractor.extractContentLegacy(item)).count(FileContentExtractor::sampleSeparator()), 2);
    item.size = 0;  // no size known: never sampled
    EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(item)).size(), 300001);
}

TEST_F(TextReading, EncodingAttempts) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // The literal is split because a hex escape takes every hex digit that follows, so the letter
    // e would otherwise become part of the escape.
    const QString accented = QString::fromUtf8(
        "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
        "e recipe");
    const QString cyrillic =
        QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80");
    // The attempts go from strict to lenient. Accented Latin-1 bytes are not valid UTF-8 and fall
    // through to Latin-1. The Cyrillic text has one printable ASCII character in ten, its space,
    // and the short one is under six characters, so both fail the validity test and are rescued by
    // the last strict UTF-8 attempt. Bytes that fit nothing give empty text. A result is also
    // cleaned, as the control case shows.
    const QList<Case> cases = {
        {"utf8", accented.toUtf8(), accented},
        {"latin1", accented.toLatin1(), accented},
        // U+FFFD already in the file fails as UTF-8; taken as Latin-1.
        {"replacement", QByteArray("Some text \xEF\xBF\xBD here"),
         QString::fromLatin1("Some text \xEF\xBF\xBD here")},
        // Mostly non-ASCII fails every validity test; strict UTF-8 last.
        {"cyrillic", cyrillic.toUtf8(), cyrillic},
        {"short", QByteArray("h\xC3\xA9"), QString::fromUtf8("h\xC3\xA9")},
        {"lossy", QByteArray("\x80\x81\xFE\xFD\x90"), QString()},
        {"control", QByteArray("tab\tand\nnewline  "), "tab and newline"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extractor_.readWithMultipleEncodings(c.bytes), c.expected) << c.name;
    }
}

TEST_F(TextReading, ByteOrderMarkIsHonouredFirst) {
    // Every UTF-16 unit of these characters is two printable ASCII bytes, so the
    // single-byte guesses would pass the validity test with Latin-1 gibberish.
    const QString han = QString::fromUtf16(u"\u4E2D\u5B57\u6F22\u4E5D\u5341\u4E2D\u5B57\u6F22\u4E5D\u5341");
    // The result equals the plain text, so the mark selects the decoder and does not stay in the
    // text.
    EXPECT_EQ(extractor_.readWithMultipleEncodings(utf16(han, true, true)), han);
    EXPECT_EQ(extractor_.readWithMultipleEncodings(utf16(han, false, true)), han);
    const QString mixed = QString::fromUtf16(u"Grüße aus Köln, \u65E5\u672C");
    EXPECT_EQ(extractor_.readWithMultipleEncodings(utf16(mixed, true, true)), mixed);
    EXPECT_EQ(extractor_.readWithMultipleEncodings("\xEF\xBB\xBF" + mixed.toUtf8()), mixed);
    // Without a mark, ASCII text in UTF-16 fails the single-byte tests (NULs)
    // and is taken as UTF-16, big-endian by default.
    EXPECT_EQ(extractor_.readWithMultipleEncodings(utf16("plain ascii text", false, false)),
              "plain ascii text");
}

TEST_F(TextReading, FullReadOfTextAndRtf) {
    const QString rtf = write("doc.rtf", "{\\rtf1\\ansi {\\b Bold} text}\n");
    // Rich text is read like any plain file: the control words stay and only the final line break
    // is trimmed.
    EXPECT_EQ(extractor_.extractFullTextContent(url(rtf)), "{\\rtf1\\ansi {\\b Bold} text}");
    // The direct call lets the error out to its caller; the empty result for a missing file comes
    // from extractContentLegacy.
    EXPECT_THROW(extractor_.extractFullTextContent(url(dir_.filePath("missing.txt"))), ExtractionError);
}

TEST_F(TextReading, HtmlImportIsLocalAndVisibleOnly) {
    const QByteArray html =
        "<!DOCTYPE html><html><head><title>Title</title><link rel=stylesheet href='http://192.0.2.1/a.css'>"
        "<script src='http://192.0.2.1/x.js'>var secret = 1;</script><style>p{color:red}</style></head>"
        "<body><h1>Heading</h1><p>First <b>bold</b>word.</p><img src='http://192.0.2.1/i.png'>"
        "<iframe src='http://192.0.2.1/'></iframe><ul><li>One</li><li>Two</li></ul></body></html>";
    const QString path = write("page.html", html);
    // Title, script and style add nothing. An inline element ends without a space, hence
    // "boldword", while headings, paragraphs and list items are separated by one.
    EXPECT_EQ(extractor_.extractFullTextContent(url(path)), "Heading First boldword. One Two");
}

TEST_F(TextReading, MarkupFallback) {
    QByteArray html = "<html><body>";
    // Makes about 87 KB, less than one sampling window, which still gives far more than 4000
    // characters of text.
    for (int i = 0; i < 2000; ++i)
        html += "<p>Paragraph number " + QByteArray::number(i) + " of a long page.</p>";
    html += "</body></html>";
    const QString path = write("large.htm", html);
    const QString text = extractor_.extractSampledTextContent(url(path));
    EXPECT_EQ(text.size(), 4000);
    EXPECT_TRUE(text.startsWith("Paragraph number 0 of a long page. Paragraph number 1"));
    // Two letters are too little text to be worth returning, so the result is empty although the
    // limit is far away.
    EXPECT_EQ(extractor_.extractMarkupFallback(url(write("tiny.html", "<p>ab</p>")), 3145728), "");
    // The limit counts source bytes, tags included: 12 for the html and body tags and 3 for the
    // paragraph tag leave 15 of the 30 for text.
    EXPECT_EQ(extractor_.extractMarkupFallback(url(path), 30), "Paragraph numbe");
}

TEST_F(TextReading, ExtractTextFromHtml) {
    // Navigation, footer and banner are recognised by tag, class and role. Of the other
    // paragraphs, the one about the table of contents has too many front matter hits, the repeated
    // one is kept once and the short one falls below the minimum length. A single hit, as in
    // "chapter", is allowed.
    const QString html =
        "<nav><p>Home page and a long navigation paragraph here.</p></nav>"
        "<div class='footer'>Footer text that is long enough to count.</div>"
        "<div role='banner'>Banner text that is long enough to count.</div>"
        "<p>See the Table of Contents for the whole story here.</p>"
        "<p>In this chapter the hero leaves the village at dawn.</p>"
        "<p>In this chapter the hero leaves the village at dawn.</p>"
        "<p>Short one.</p>"
        "<article><p>The river was wide and the boat was small.</p></article>";
    EXPECT_EQ(extractor_.extractTextFromHTML(html),
              "In this chapter the hero leaves the village at dawn. "
              "The river was wide and the boat was small.");
    // The limit cuts, and stops the walk (the input is cut to 10 times the limit first).
    EXPECT_EQ(extractor_.extractTextFromHTML(html, 60),
              "In this chapter the hero leaves the village at dawn. The riv");
    // Its first 100 characters hold only navigation and a footer.
    EXPECT_EQ(extractor_.extractTextFromHTML(html, 10), "");
}

TEST_F(TextReading, ExtractTextFromHtmlFallsBackToBodyText) {
    // No element is long enough to count, so the text of the whole body is used and passes through
    // the repetition filter. That filter turns the alternating x and y into x y y x x y y x.
    const QString html = "<div>tiny bits one</div><div>tiny bits two</div><span>x y x y x y x y x y x y</span>";
    EXPECT_EQ(extractor_.extractTextFromHTML(html).toStdString(),
              "tiny bits one tiny bits two x y y x x y y x");
    EXPECT_EQ(extractor_.extractTextFromHTML(""), "");
}

TEST(ContentElement, PhraseHitsAndLength) {
    EXPECT_FALSE(isContentElement("The table of contents lists every part."));  // 2 hits
    EXPECT_TRUE(isContentElement("The chapter opens on a cold day."));          // 1 hit, 32 characters
    // Nineteen characters are one short of twenty and fail. The next text is 21 long but has no
    // letters, so length is not enough.
    EXPECT_FALSE(isContentElement("Nineteen characters"));
    EXPECT_FALSE(isContentElement("...!!!???...!!!???..."));
}

TEST_F(TextReading, ReaderChoiceAndFailures) {
    TextFileParser parser;
    const ExtractionConfiguration& config = extractor_.config();
    for (FileType type : FileTypes::allCases) {
        // The formats named here are left to other readers or to none; the rest are read as text.
        const bool expected = type != FileType::pdf && type != FileType::epub && type != FileType::word &&
                              type != FileType::excel && type != FileType::powerpoint &&
                              type != FileType::image && type != FileType::unsupported;
        EXPECT_EQ(parser.canParse(type, config), expected) << FileTypes::rawValue(type).toStdString();
    }

    test::LogCapture capture;
    const FileItem unsupported(url(write("data.bin", "binary stuff here")));
    EXPECT_EQ(QCoro::waitFor(extractor_.extractContentLegacy(unsupported)), "");
    // An unsupported type is not a failure and must log nothing. This has to be checked before the
    // missing file is read, because the same capture then receives its message.
    EXPECT_TRUE(capture.lines().isEmpty());

    const FileItem missing(url(dir_.filePath("gone.txt")));
    EXPECT_EQ(QCoro::waitFor(extractor_.extractContentLegacy(missing)), "");
    EXPECT_TRUE(capture.contains("[TextFileParser] Failed to extract text content from gone.txt: "));
}

TEST_F(TextReading, FinalCut) {
    ExtractionConfiguration config = ExtractionConfiguration::defaults();
    config.maxFinalContentSize = 10;
    FileContentExtractor extractor(config);
    const FileItem exact(url(write("ten.txt", "0123456789")));
    EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(exact)), "0123456789");
    const FileItem longer(url(write("eleven.txt", "0123456789x")));
    EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(longer)), "0123456789");
    // Characters, not code units: a flag is one character of four units.
    const QString flags = QString::fromUtf16(u"\U0001F1E9\U0001F1EA").repeated(12);
    const FileItem emoji(url(write("flags.txt", flags.toUtf8())));
    EXPECT_EQ(QCoro::waitFor(extractor.extractContentLegacy(emoji)), flags.left(40));
}
