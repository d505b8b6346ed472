/*
 * Reads a PDF by sampling a few pages instead of all of them. parse queues extractPDFContent on
 * the extractor's serial executor; that opens the document, skips front matter, picks pages spread
 * over the rest and joins those with good text. When the picked pages give nothing, the longest of
 * the first ten pages is used. The result is stripped of noise and cut to the classification
 * limit, and a load failure or an overrun of the time limit is logged and gives the empty text.
 */
#include "extraction/PDFFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/PdfDocument.h"
#include "platform/ReadingStop.h"

#include <array>
#include <mutex>

namespace sorvane {

bool PDFFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::pdf;
}

QCoro::Task<QString> PDFFileParser::parse(const FileItem& file, bool, TextLayout,
                                          FileContentExtractor& extractor) const {
    // The url and the limit are copied, since file is valid only until the first suspension. The
    // configuration is passed by pointer: it belongs to the extractor, whose executor is destroyed
    // before it.
    const ExtractionConfiguration* config = &extractor.config();
    return FileContentExtractor::awaitReading(
        extractor.runOnActor([config, url = file.url, limit = timeLimit_] {
            return PdfText::extractPDFContent(url, *config, limit);
        }));
}

namespace PdfText {

namespace {

// Entries must be lower case, as they are sought in lower-cased text. The array size must equal
// their number: a missing entry would be a null pointer, which becomes an empty string and counts
// as a hit on every page.
constexpr std::array<const char*, 24> kFrontMatterPhrases = {
    "copyright",
    "©",
    "all rights reserved",
    "publisher",
    "isbn",
    "issn",
    "table of contents",
    "contents",
    "acknowledgments",
    "acknowledgements",
    "preface",
    "foreword",
    "dedication",
    "about the author",
    "about this book",
    "edition",
    "printing",
    "published by",
    "library of congress",
    "cataloging-in-publication",
    "printed in",
    "first published",
    "no part of this publication",
    "without written permission",
};

// present tells a page that gave no text object from one whose text is merely empty.
QString pageText(const PdfDocument& document, int index, bool* present) {
    const std::optional<QString> text = document.pageText(index);
    *present = text.has_value();
    return text.value_or(QString());
}

// The last resort. Pages under 10 characters are ignored, and of equally long pages the earlier
// one wins. If none qualifies, a fixed sentence is returned, so the caller receives it as the
// document's text.
QString extractFallbackContent(const PdfDocument& document, const ExtractionConfiguration& config) {
    QString longest;
    qsizetype longestCount = -1;
    const int pages = std::min(document.pageCount(), 10);
    for (int i = 0; i < pages; ++i) {
        ReadingStop::check();
        bool present = false;
        const QString text = cleanTextContent(pageText(document, i, &present));
        if (!present) continue;
        const qsizetype count = Graphemes::count(text);
        if (count < 10) continue;
        if (count > longestCount) {
            longest = text;
            longestCount = count;
        }
    }
    if (longestCount < 0) return QStringLiteral("Document content could not be extracted");
    return TextCharacters::prefix(longest, config.classificationInputLimitForDocuments);
}

// Pages that fail the quality test but have at least 20 characters are held back and used only if
// no sampled page passes it. A single good page therefore shuts all of them out.
QString extractSmartPDFSample(const PdfDocument& document, const ExtractionConfiguration& config) {
    const int n = document.pageCount();
    const int skip = detectFrontMatterSkip(document, config);
    QStringList quality;
    QStringList fallback;
    for (int index : sampleIndices(n, skip)) {
        ReadingStop::check();
        bool present = false;
        const QString text = cleanTextContent(pageText(document, index, &present));
        if (!present) continue;
        if (isQualityContent(text, config)) {
            quality.append(text);
        } else if (Graphemes::count(text) >= 20) {
            fallback.append(text);
        }
    }
    ReadingStop::check();
    const QString combined =
        combineContentSamples(quality.isEmpty() ? fallback : quality, FileType::pdf, config);
    if (combined.trimmed().isEmpty()) return extractFallbackContent(document, config);
    return combined;
}

// Not derived from std::exception, so extractPDFContent needs a catch clause of its own for it.
struct LoadFailure {
    QString description;
};

QString processPDFSafely(const QUrl& url, const ExtractionConfiguration& config) {
    // Before the document is opened, so that messages the library gives while opening it reach the
    // log too.
    routeLibraryMessages();
    QString error;
    const std::unique_ptr<PdfDocument> document = PdfDocument::open(url.toLocalFile(), &error);
    const QString failed = QStringLiteral("Failed to load PDF");
    // The file system's reason, when there is one, follows the usual words.
    if (!document)
        throw LoadFailure{error == failed ? failed : failed + QStringLiteral(" (") + error + QLatin1Char(')')};
    if (document->pageCount() < 1) throw LoadFailure{failed};
    QString text = extractSmartPDFSample(*document, config);
    text = cleanTextContent(removeCommonNoisePatterns(text));
    return TextCharacters::prefix(text, config.classificationInputLimitForDocuments);
}

}  // namespace

void routeLibraryMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        PdfDocument::setMessageSink([](const QString& line) { FileContentExtractor::logError(line); });
    });
}

// Picks pages for a document of n pages whose content starts at index s, which must be below n. Up
// to 5 pages, everything from s on is taken. With n = 12 and s = 2 the picks are 2, 4, 6 and 10;
// with n = 100 and s = 3 they are 3, 6, 50, 75 and 90. Only the first two depend on s.
QList<int> sampleIndices(int n, int s) {
    QList<int> candidates;
    if (n <= 5) {
        for (int i = s; i < n; ++i) candidates.append(i);
        return candidates;
    }
    if (n <= 20) {
        candidates = {s, std::min(n - 1, s + 2), n / 2, n - 2};
    } else {
        candidates = {s, std::min(n - 1, s + 3), n / 2, int(0.75 * n), int(0.9 * n)};
    }
    QList<int> result;
    for (int index : candidates) {
        if (index < n) result.append(index);
    }
    return result;
}

// Phrases are matched as substrings and may overlap: "Table of Contents" also contains "contents",
// so that heading alone gives the two hits needed.
bool isFrontMatterPage(const QString& text) {
    const QString lower = text.toLower();
    int hits = 0;
    for (const char* phrase : kFrontMatterPhrases) {
        if (lower.contains(QString::fromUtf8(phrase))) ++hits;
    }
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A page without words counts as front matter; returning here also avoids dividing by zero
    // below.
    if (words.isEmpty()) return true;
    // Spaces are part of the count: 60 three-letter words joined by single spaces give 239 / 60,
    // just under 4.
    const double perWord = double(Graphemes::count(text)) / double(words.size());
    return perWord < 4.0 || hits >= 2 || words.size() < 50;
}

// Returns the index of the first of the opening five pages that is neither front matter nor poor
// text. If there is none, sampling starts at index 2 in documents of more than 10 pages and at 0
// in shorter ones, so the result stays below the page count.
int detectFrontMatterSkip(const PdfDocument& document, const ExtractionConfiguration& config) {
    const int pages = document.pageCount();
    for (int i = 0; i < std::min(pages, 5); ++i) {
        ReadingStop::check();
        bool present = false;
        const QString text = pageText(document, i, &present).toLower();
        if (!present) continue;
        if (isFrontMatterPage(text)) continue;
        if (isQualityContent(text, config)) return i;
    }
    return pages > 10 ? 2 : 0;
}

QString extractPDFContent(const QUrl& url, const ExtractionConfiguration& config,
                          std::chrono::milliseconds timeLimit) {
    if (DocumentReaderSupport::extension(url).toLower() != QLatin1String("pdf")) return {};
    // The reading is never interrupted; the limit only decides whether its
    // text is used once it has ended. The clock starts with the reading
    // itself, so time spent queued behind other files does not count.
    const auto started = std::chrono::steady_clock::now();
    QString text;
    try {
        text = processPDFSafely(url, config);
    } catch (const LoadFailure& failure) {
        FileContentExtractor::logError(QStringLiteral("PDF extraction failed: ") + failure.description);
        return {};
    } catch (const std::exception& error) {
        FileContentExtractor::logError(QStringLiteral("PDF extraction failed: ") +
                                       QString::fromUtf8(error.what()));
        return {};
    }
    if (std::chrono::steady_clock::now() - started > timeLimit) {
        FileContentExtractor::logError(QStringLiteral("PDF extraction timed out after 5 seconds"));
        return {};
    }
    return text;
}

}  // namespace PdfText

}  // namespace sorvane
