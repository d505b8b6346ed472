// Plain text and markup reading of FileContentExtractor: whole files, three
// sampled windows of large files, the markup import and HTML-to-prose.
#include "extraction/DocumentReaderSupport.h"
#include "extraction/ExtractionError.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/HtmlText.h"
#include "extraction/RtfText.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/HtmlDocument.h"
#include "platform/RegularFile.h"
#include "platform/TextDecoding.h"

#include <QFileInfo>
#include <QSet>

#include <array>

namespace sorvane {

namespace {

// Takes what follows the last dot, so "notes.old.HTML" gives "html". A name without a dot gives an
// empty string, which is looked up in the extension lists like any other.
QString lowerExtension(const QUrl& url) { return QFileInfo(url.toLocalFile()).suffix().toLower(); }

// Turns the error text of readFile into an ExtractionError, so a caller that gets bytes back knows
// the read succeeded; an empty result means an empty file, not a failure. The read sets no size
// bound of its own.
QByteArray readWholeFile(const QUrl& url) {
    QByteArray bytes;
    QString error;
    if (!DocumentReaderSupport::readFile(url.toLocalFile(), &bytes, &error)) throw ExtractionError(error);
    return bytes;
}

}  // namespace

// Joined between the windows after each has been cleaned, which is why its line feeds survive.
// Running cleanTextContent over the joined text would fold them into spaces.
QString FileContentExtractor::sampleSeparator() { return QStringLiteral("\n\n--- SAMPLE ---\n\n"); }

QString FileContentExtractor::extractTextContent(const QUrl& url, bool shouldSample) const {
    return shouldSample ? extractSampledTextContent(url) : extractFullTextContent(url);
}

// Markup goes to the importer as raw bytes and does not pass through the decoding attempts below.
// Neither branch cuts the text to a length, so a caller that needs a bound has to set its own.
QString FileContentExtractor::extractFullTextContent(const QUrl& url) const {
    const QByteArray bytes = readWholeFile(url);
    if (config_.markupExtensions.contains(lowerExtension(url))) {
        return cleanTextContent(importHtmlPlainText(bytes));
    }
    return readWithMultipleEncodings(bytes);
}

// Markup is sampled from its beginning only, while other text gives three windows. A single open
// file serves the size and all three reads, so the offsets are worked out for the same file that
// is read. A window that cannot be read fails the whole call, with no partial result.
QString FileContentExtractor::extractSampledTextContent(const QUrl& url) const {
    if (config_.markupExtensions.contains(lowerExtension(url))) {
        return extractMarkupFallback(url, config_.markupFallbackReadBytes);
    }
    QString error;
    const std::optional<RegularFile> file = RegularFile::open(url.toLocalFile(), &error);
    if (!file) throw ExtractionError(error);
    const qint64 size = file->size();
    const qint64 windowLength = config_.maxTextSampleSize / 3;
    // A file that shrank since it was listed is read whole.
    if (size <= windowLength) return extractFullTextContent(url);

    // Beginning, middle and end, the middle window centred on the file. With a sample size of
    // 30000 and a file of 1000000 bytes, each window has 10000 bytes and they start at 0, 500000 -
    // 5000 = 495000 and 990000. In a file of 12000 bytes they start at 0, 1000 and 2000 and
    // overlap, so passages can appear more than once.
    const std::array<qint64, 3> starts = {0, size / 2 - config_.maxTextSampleSize / 6, size - windowLength};
    QStringList kept;
    for (qint64 start : starts) {
        const std::optional<QByteArray> read = file->read(start, windowLength, &error);
        if (!read) throw ExtractionError(error);
        const QByteArray& bytes = *read;
        // Cutting after the cleaning keeps runs of white space from using up the characters of the
        // sample. The text arrives cleaned already; since cleaning is idempotent, the second pass
        // leaves it as it is.
        const QString text = TextCharacters::prefix(cleanTextContent(readWithMultipleEncodings(bytes)),
                                                    config_.maxCharactersPerSample);
        if (!text.trimmed().isEmpty()) kept.append(text);
    }
    // Blank windows were left out above, so the separator stands only between two samples with
    // text. If all three are blank, the result is empty.
    return kept.join(sampleSeparator());
}

// Reads at most maxBytes from the start, so the markup may break off inside an element and the
// importer has to cope with an unclosed tree. The result is cut to the document budget, unlike
// that of extractFullTextContent.
QString FileContentExtractor::extractMarkupFallback(const QUrl& url, qint64 maxBytes) const {
    QByteArray bytes;
    QString error;
    if (!RegularFile::readAll(url.toLocalFile(), &bytes, &error, maxBytes)) throw ExtractionError(error);
    // Too short to carry markup and text: "<p>Hi</p>" has 9 bytes and gives an empty text,
    // "<p>Hey</p>" has 10 and is imported.
    if (bytes.size() < 10) return {};
    return TextCharacters::prefix(cleanTextContent(importHtmlPlainText(bytes)),
                                  config_.classificationInputLimitForDocuments);
}

// The flowing form. The decoding is a method of its own because the line layout needs the same
// text with its breaks still in it.
QString FileContentExtractor::readWithMultipleEncodings(const QByteArray& data) const {
    return cleanTextContent(decodeWithMultipleEncodings(data));
}

// Tries the encoding named by a byte-order mark, then a fixed list of guesses, then UTF-8 without
// the quality test, and last a lossy reading. A marked text is accepted as soon as it decodes
// strictly; isValidTextContent judges the guesses only.
QString FileContentExtractor::decodeWithMultipleEncodings(const QByteArray& data) const {
    using TextDecoding::Charset;
    // A byte-order mark names the encoding outright; guessing would take the
    // NUL-riddled single-byte readings of UTF-16 text for Latin-1.
    if (const auto marked = TextDecoding::charsetFromByteOrderMark(data)) {
        if (auto text = TextDecoding::decodeStrict(data, *marked)) return *text;
        // The UTF-32 little-endian mark FF FE 00 00 begins with the UTF-16 one, FF FE. A UTF-16
        // text whose first character is NUL therefore looks like UTF-32, and gets a second try
        // when the strict UTF-32 reading fails.
        if (*marked == Charset::utf32LittleEndian) {
            if (auto text = TextDecoding::decodeStrict(data, Charset::utf16LittleEndian)) return *text;
        }
    }
    // The order matters, as the first acceptable reading wins. UTF-8 comes first because its
    // strict rules turn down most text in single-byte encodings, whereas Latin-1 has a character
    // for every byte value and would also accept UTF-8 bytes, showing each accented letter as two
    // characters.
    static constexpr std::array<Charset, 6> attempts = {Charset::utf8,          Charset::ascii,
                                                        Charset::isoLatin1,     Charset::macOSRoman,
                                                        Charset::windowsCP1252, Charset::utf16};
    for (Charset charset : attempts) {
        const auto text = TextDecoding::decodeStrict(data, charset);
        if (text && isValidTextContent(*text, config_)) return *text;
    }
    // Reached when no guess passed the quality test, which proper text can fail. "Hello" has 5
    // characters where more than 5 are asked for, and text with little ASCII, such as Cyrillic,
    // can miss the ratio. Valid UTF-8 is still returned exactly; other bytes get the lossy
    // reading.
    if (auto text = TextDecoding::decodeStrict(data, Charset::utf8)) return *text;
    return TextDecoding::decodeUtf8Lossy(data);
}

// The preview counterpart of extractTextContent. It keeps line breaks, reads one stretch from the
// beginning instead of three windows, and leaves the final cut and the notice to previewBeginning.
// In maxBytes, -1 means no bound.
QString FileContentExtractor::extractTextContentInLines(const QUrl& url, bool shouldSample) const {
    const QString extension = lowerExtension(url);
    const bool markup = config_.markupExtensions.contains(extension);
    // A large file: its beginning, as much as the markup import of a large
    // file reads, or one sampling window.
    const qint64 maxBytes = !shouldSample ? -1
                            : markup      ? config_.markupFallbackReadBytes
                                          : config_.maxTextSampleSize / 3;
    QString error;
    const std::optional<RegularFile> file = RegularFile::open(url.toLocalFile(), &error);
    if (!file) throw ExtractionError(error);
    if (!markup && extension == QLatin1String("rtf")) {
        // RTF opens with the five bytes "{\rtf". The extension alone does not decide: a file named
        // .rtf without that opening goes on to the plain text reading below.
        const std::optional<QByteArray> start = file->read(0, 5, &error);
        if (!start) throw ExtractionError(error);
        if (RtfText::looksLikeRtf(*start)) {
            // RTF is shown as a reader sees it, not as its source. The window
            // of a large file counts the document's bytes: the pictures and
            // objects it passes over have a bound of their own, so that the
            // text after a large logo is shown.
            const RtfText::Bounds bounds = shouldSample
                                               ? RtfText::Bounds{maxBytes, config_.maxRtfPassedBytes, &stopped_}
                                               : RtfText::Bounds{-1, -1, &stopped_};
            bool endedEarly = false;
            const std::optional<QString> text = RtfText::plainText(*file, bounds, &error, &endedEarly);
            if (!text) throw ExtractionError(error);
            // Cleaning trims the end, and with it the space or break that showed the last word to
            // be complete. Where reading stopped early, the line feed added below puts that mark
            // back: "one two " is cleaned to "one two" and becomes "one two\n" before
            // previewBeginning looks for the end of a word.
            QString lines = cleanTextKeepingLines(*text);
            // Stopped after a break or a space, its last word is whole.
            if (endedEarly && !text->isEmpty() && TextCharacters::isWhiteSpace(text->back()))
                lines += QLatin1Char('\n');
            return previewBeginning(
                lines, shouldSample ? config_.maxCharactersPerSample : config_.maxFinalContentSize, endedEarly);
        }
    }
    const std::optional<QByteArray> bytes = file->readAll(&error, maxBytes);
    if (!bytes) throw ExtractionError(error);
    // Both branches below pass shouldSample as goesOn, so a sampled file gets the notice even when
    // its text is shorter than the limit. The limits differ: markup has the document budget, plain
    // text the characters of one sample.
    if (markup) {
        const QString text = cleanTextKeepingLines(importHtmlTextInLines(*bytes));
        return previewBeginning(
            text, shouldSample ? config_.classificationInputLimitForDocuments : config_.maxFinalContentSize,
            shouldSample);
    }
    const QString text = cleanTextKeepingLines(decodeWithMultipleEncodings(*bytes));
    return previewBeginning(text, shouldSample ? config_.maxCharactersPerSample : config_.maxFinalContentSize,
                            shouldSample);
}

QString FileContentExtractor::extractTextFromHTML(const QString& html, std::optional<qint64> characterLimit,
                                                  TextLayout layout) const {
    // The limit counts characters of the result. The source may be ten times as long, to leave
    // room for tags: a limit of 4000 parses the first 40000 characters of HTML.
    const qint64 limit = characterLimit.value_or(config_.classificationInputLimitForDocuments);
    const QString input = TextCharacters::prefix(html, 10 * limit);
    const std::unique_ptr<HtmlDocument> document = HtmlDocument::parse(input);
    if (!document) throw ExtractionError(QStringLiteral("The HTML document could not be parsed."));
    try {
        // Has to come before the selection, so that no chosen element lies in a removed part. The
        // body text used as a fallback below is then free of these parts too.
        removeNoiseElements(*document);
        const QList<HtmlDocument::Element> elements = document->select(
            QStringLiteral("p, div, h1, h2, h3, h4, h5, h6, li, td, th, blockquote, article, section"));
        QString result;
        qint64 resultLength = 0;
        // Nested blocks repeat each other: a div around a single paragraph has the same text as
        // the paragraph. The set holds the trimmed texts already taken, so the second one is
        // skipped.
        QSet<QString> seen;
        for (HtmlDocument::Element element : elements) {
            const QString text = document->text(element).trimmed();
            const qsizetype length = TextCharacters::count(text);
            // A cheap first test. Texts of 10 to 19 characters pass it and are still turned down
            // by isContentElement, which asks for 20.
            if (length <= 9) continue;
            if (seen.contains(text)) continue;
            if (!isContentElement(text)) continue;
            seen.insert(text);
            if (!result.isEmpty()) {
                result.append(layout == TextLayout::lines ? QLatin1Char('\n') : QLatin1Char(' '));
                ++resultLength;
            }
            result.append(text);
            // A running total, separators included, spares a recount of the whole result. Pieces
            // of 30 and 50 characters make 81; with a limit of 80 the loop ends there and the
            // final prefix takes off the excess.
            resultLength += length;
            if (resultLength >= limit) break;
        }
        // No block passed the tests, as on a page of short entries, so the whole body text stands
        // in, less its repeated words.
        if (result.isEmpty()) result = filterRepetitiveContent(document->text(document->body()));
        return TextCharacters::prefix(result, limit);
    } catch (const HtmlSelectorError& error) {
        // Gives callers one exception type to handle, whether parsing or a selector failed.
        throw ExtractionError(QString::fromUtf8(error.what()));
    }
}

void removeNoiseElements(HtmlDocument& document) {
    static const std::array<const char*, 24> selectors = {"script",
                                                          "style",
                                                          "nav",
                                                          "header",
                                                          "footer",
                                                          "aside",
                                                          "menu",
                                                          "menuitem",
                                                          ".navigation",
                                                          ".nav",
                                                          ".menu",
                                                          ".header",
                                                          ".footer",
                                                          ".copyright",
                                                          ".legal",
                                                          ".disclaimer",
                                                          "#navigation",
                                                          "#nav",
                                                          "#menu",
                                                          "#header",
                                                          "#footer",
                                                          "[role='navigation']",
                                                          "[role='banner']",
                                                          "[role='contentinfo']"};
    // Each selector is looked up after the previous removal, so an element that went with its
    // parent is not found again: a ".nav" list inside a header is gone by its turn. Class
    // selectors match whole class names, so ".nav" leaves "nav-bar" alone.
    for (const char* selector : selectors) document.remove(document.select(QString::fromLatin1(selector)));
}

// Counts how many different phrases occur anywhere in the text, inside longer words too; one is
// tolerated, so prose that mentions a chapter stays. Phrases that contain one another count
// separately: "Table of contents" hits both "table of contents" and "contents" and is rejected.
bool isContentElement(const QString& text) {
    static const std::array<const char*, 23> phrases = {"table of contents",
                                                        "contents",
                                                        "navigation",
                                                        "menu",
                                                        "copyright",
                                                        "all rights reserved",
                                                        "legal notice",
                                                        "click here",
                                                        "read more",
                                                        "next page",
                                                        "previous page",
                                                        "chapter",
                                                        "page",
                                                        "index",
                                                        "glossary",
                                                        "bibliography",
                                                        "acknowledgments",
                                                        "acknowledgements",
                                                        "about the author",
                                                        "isbn",
                                                        "publisher",
                                                        "published by",
                                                        "edition"};
    const QString lowered = text.toLower();
    int hits = 0;
    for (const char* phrase : phrases) {
        if (lowered.contains(QLatin1String(phrase))) ++hits;
    }
    if (hits > 1) return false;
    if (TextCharacters::count(text) < 20) return false;
    return TextCharacters::sentencePieceCount(text) > 0;
}

// Throws when there is no document, so an empty text means a page without visible text. The result
// is not cleaned here; callers pass it through cleanTextContent.
QString importHtmlPlainText(const QByteArray& utf8) {
    const std::unique_ptr<HtmlDocument> document = HtmlDocument::parse(utf8);
    if (!document) throw ExtractionError(QStringLiteral("The HTML document could not be read."));
    return document->visibleText();
}

// Same contract as importHtmlPlainText, with the breaks kept. Its result belongs in
// cleanTextKeepingLines, as cleanTextContent would fold the lines together.
QString importHtmlTextInLines(const QByteArray& utf8) {
    const std::unique_ptr<HtmlDocument> document = HtmlDocument::parse(utf8);
    if (!document) throw ExtractionError(QStringLiteral("The HTML document could not be read."));
    return document->textInLines();
}

}  // namespace sorvane
