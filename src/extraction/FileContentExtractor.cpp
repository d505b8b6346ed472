#include "extraction/FileContentExtractor.h"

#include "extraction/EPUBFileParser.h"
#include "extraction/ExcelFileParser.h"
#include "extraction/ExtractionError.h"
#include "extraction/ImageFileParser.h"
#include "extraction/PDFFileParser.h"
#include "extraction/PowerPointFileParser.h"
#include "extraction/TextFileParser.h"
#include "extraction/WordFileParser.h"
#include "extraction/TextCharacters.h"
#include "model/StructuredLogger.h"
#include "platform/ReadingStop.h"
#include "platform/ZipArchive.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace sorvane {

std::vector<std::unique_ptr<FileParser>> FileContentExtractor::makeParsers() {
    // Trial order matters: the first reader that accepts a kind reads it.
    std::vector<std::unique_ptr<FileParser>> parsers;
    parsers.push_back(std::make_unique<TextFileParser>());
    parsers.push_back(std::make_unique<PDFFileParser>());
    parsers.push_back(std::make_unique<EPUBFileParser>());
    parsers.push_back(std::make_unique<WordFileParser>());
    parsers.push_back(std::make_unique<ExcelFileParser>());
    parsers.push_back(std::make_unique<PowerPointFileParser>());
    parsers.push_back(std::make_unique<ImageFileParser>());
    return parsers;
}

FileContentExtractor::FileContentExtractor(ExtractionConfiguration config)
    : config_(std::move(config)), parsers_(makeParsers()) {
    // A process killed during an Office or EPUB reading leaves its unpack
    // folder behind; the first job of the serial reader clears old ones.
    actor_.run([] {
        const int removed = TemporaryFolder::removeStale(3600);
        if (removed > 0) {
            logError(QStringLiteral("Removed %1 unpack folder%2 left behind by an interrupted reading")
                         .arg(removed)
                         .arg(removed == 1 ? QString() : QStringLiteral("s")));
        }
    });
}

FileContentExtractor::~FileContentExtractor() {
    stop();
    // Readings on the shared pool use this object: let them end first.
    std::unique_lock lock(inFlightMutex_);
    inFlightDone_.wait(lock, [this] { return inFlight_ == 0; });
}

void FileContentExtractor::stop() { stopped_.store(true); }

void FileContentExtractor::logError(const QString& message) {
    StructuredLogger::logError([message] { return message; }, LogCategory::system);
}

QString FileContentExtractor::cutToFinalSize(const QString& text) const {
    return TextCharacters::prefix(text, config_.maxFinalContentSize);
}

QString FileContentExtractor::guardedReading(const std::function<QString()>& reading) const {
    // Counted while it runs, so that the quit waits for it; none begins once
    // the quit has asked the readings to stop.
    const ReadingStop::Reading counted;
    if (stopped_.load() || !counted.admitted()) return {};
    try {
        return cutToFinalSize(reading());
    } catch (const ReadingStop::Stopped&) {
        // The program quits: nobody waits for the text.
    } catch (const ExtractionError& error) {
        logError(QStringLiteral("Reading failed: ") + error.localizedDescription());
    } catch (const std::exception& error) {
        logError(QStringLiteral("Reading failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        logError(QStringLiteral("Reading failed with an unknown error"));
    }
    return {};
}

QFuture<QString> FileContentExtractor::runOnActor(std::function<QString()> reading) {
    return actor_.run([this, reading = std::move(reading)] { return guardedReading(reading); });
}

QFuture<QString> FileContentExtractor::runOnSharedPool(std::function<QString()> reading) {
    {
        std::lock_guard lock(inFlightMutex_);
        ++inFlight_;
    }
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, reading = std::move(reading)] {
        QString text = guardedReading(reading);
        std::lock_guard lock(inFlightMutex_);
        if (--inFlight_ == 0) inFlightDone_.notify_all();
        return text;
    });
}

QCoro::Task<QString> FileContentExtractor::awaitReading(QFuture<QString> reading) {
    // The future is a named parameter, not a temporary of the co_await
    // expression: gcc 12 destroys those twice.
    QString text = co_await reading;
    co_return text;
}

QCoro::Task<QString> FileContentExtractor::extractContentLegacy(const FileItem& file) {
    return read(file, TextLayout::flowing);
}

QCoro::Task<QString> FileContentExtractor::extractPreviewText(const FileItem& file) {
    return read(file, TextLayout::lines);
}

QCoro::Task<QString> FileContentExtractor::read(const FileItem& item, TextLayout layout) {
    // Copied before the first suspension: the caller's item may not outlive it.
    // gcc 12 destroys temporaries inside a co_await expression twice: every
    // awaited value is named first.
    const FileItem file = item;
    // Linux has no sandbox grants to take: access counts as granted.
    const bool shouldSample = file.size > config_.maxFileSizeBeforeSampling;
    for (const auto& parser : parsers_) {
        if (parser->canParse(file.type, config_)) {
            QCoro::Task<QString> reading = parser->parse(file, shouldSample, layout, *this);
            QString text = co_await std::move(reading);
            co_return text;
        }
    }
    co_return QString();
}

}  // namespace sorvane
