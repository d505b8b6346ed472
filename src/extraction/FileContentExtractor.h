#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"
#include "extraction/TextQuality.h"
#include "model/FileItem.h"
#include "platform/Async.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvane {

// The extraction service: turns one listed file into a bounded plain-text
// excerpt for classification. Callers on the main thread co_await
// extractContentLegacy; it never fails (unreadable files give the empty text,
// reasons go to the log).
//
// Where work runs: the readers of PDF, EPUB, Word, spreadsheets, presentations
// and images run one at a time on the extractor's own SerialExecutor
// (runOnActor); plain text and markup run on the shared pool (runOnSharedPool),
// several files at once.
//
// The program's quit stops every extractor's readings (ReadingStop): none
// begins, one under way ends at its next page, part, chapter or sheet, and
// the quit waits for them a bounded time.
class FileContentExtractor {
public:
    explicit FileContentExtractor(ExtractionConfiguration config = ExtractionConfiguration::defaults());
    ~FileContentExtractor();
    FileContentExtractor(const FileContentExtractor&) = delete;
    FileContentExtractor& operator=(const FileContentExtractor&) = delete;

    const ExtractionConfiguration& config() const { return config_; }

    // The one entry point: the first reader accepting the file's kind reads it;
    // a file listed as larger than maxFileSizeBeforeSampling is read in
    // sampling mode. Start and await on the main thread.
    QCoro::Task<QString> extractContentLegacy(const FileItem& file);

    // The file's text as shown to a person (the preview): read as
    // extractContentLegacy reads it, with the same limits, but laid out in
    // lines (paragraph and line breaks kept, nothing removed as noise); of a
    // document large enough to be sampled, its beginning. PDF and pictures
    // give the classification text. Never fails. Start and await on the main
    // thread.
    QCoro::Task<QString> extractPreviewText(const FileItem& file);

    // For an extractor whose texts nobody waits for any longer: readings not
    // begun give the empty text, and an RTF document's reading ends before
    // its next piece. For good; the destructor stops too.
    void stop();

    // A reader's failure line: StructuredLogger::logError under `system`.
    static void logError(const QString& message);

    // Runs a reading on the extractor's serial executor, after every reading
    // queued before it. An exception escaping `reading` is logged and gives
    // the empty text; the result is cut to maxFinalContentSize characters.
    QFuture<QString> runOnActor(std::function<QString()> reading);
    // The same on the shared pool, with no order.
    QFuture<QString> runOnSharedPool(std::function<QString()> reading);
    // A reading started by either, awaited: what every reader's parse returns.
    static QCoro::Task<QString> awaitReading(QFuture<QString> reading);

    // The first maxFinalContentSize characters of text.
    QString cutToFinalSize(const QString& text) const;

    // Plain text and markup (thread-safe, synchronous, run off the main
    // thread). The throwing ones raise ExtractionError.
    QString extractTextContent(const QUrl& url, bool shouldSample) const;
    QString extractFullTextContent(const QUrl& url) const;
    QString extractSampledTextContent(const QUrl& url) const;
    QString extractMarkupFallback(const QUrl& url, qint64 maxBytes) const;
    QString readWithMultipleEncodings(const QByteArray& data) const;  // never throws
    // The decoding readWithMultipleEncodings chooses, not yet cleaned.
    QString decodeWithMultipleEncodings(const QByteArray& data) const;  // never throws
    // extractTextContent laid out in lines; a large file gives its beginning.
    QString extractTextContentInLines(const QUrl& url, bool shouldSample) const;
    // HTML to prose: drops navigation and page furniture, keeps content
    // elements, stops at characterLimit (default classificationInputLimitForDocuments).
    // The elements are joined by one space, or laid out in lines by a line feed.
    QString extractTextFromHTML(const QString& html, std::optional<qint64> characterLimit = std::nullopt,
                                TextLayout layout = TextLayout::flowing) const;

    // The separator between the windows of a sampled text file.
    static QString sampleSeparator();

private:
    static std::vector<std::unique_ptr<FileParser>> makeParsers();
    QString guardedReading(const std::function<QString()>& reading) const;
    // The first reader accepting the file's kind reads it, in that layout.
    QCoro::Task<QString> read(const FileItem& file, TextLayout layout);

    ExtractionConfiguration config_;
    std::vector<std::unique_ptr<FileParser>> parsers_;
    std::atomic_bool stopped_{false};
    std::mutex inFlightMutex_;
    std::condition_variable inFlightDone_;
    int inFlight_ = 0;
    // Last member: destroyed first, so queued readings end while the rest lives.
    SerialExecutor actor_{QStringLiteral("FileContentExtractor")};
};

}  // namespace sorvane
