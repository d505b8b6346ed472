/*
 * Answers a folder request after a set delay, with a folder derived from the file name; apart from
 * a fresh id and the copied file item, the remaining fields are fixed values.
 */
#include "classification/MockAIService.h"

#include "classification/FallbackRules.h"

#include <QCoroTimer>
#include <QTimer>

namespace sorvane {

MockAIService::MockAIService(QObject* parent) : QObject(parent) {}

QCoro::Task<FileSuggestion> MockAIService::suggestFolder(const FileItem& fileArg) {
    // fileArg is a reference whose object may be gone once co_await hands control back, so the
    // coroutine keeps its own copy.
    const FileItem file = fileArg;  // before the first suspension
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // the default coarse timer may fire 5% early
    timer.start(delay_);
    co_await timer;

    const QString rule = FileCategorizationUtility::categorizeByFilename(file.name);
    FileSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.file = file;
    suggestion.suggestedFolder = rule;
    suggestion.confidence = 0.75;
    suggestion.reasoning = QStringLiteral("Mock reasoning based on filename analysis");
    suggestion.categoryName = rule;
    suggestion.isContentReadable = true;
    suggestion.contentLength = 1000;
    suggestion.isEnglish = true;
    suggestion.fileExists = true;
    suggestion.fileExistsAtDestination = false;
    suggestion.activeDestinationName = rule;
    co_return suggestion;
}

}  // namespace sorvane
