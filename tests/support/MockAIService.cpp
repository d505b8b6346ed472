/*
 * Waits on a one-shot timer, then answers from the file-name rules and overwrites the content
 * fields with fixed values, as if the file had been read.
 */
#include "support/MockAIService.h"

#include "classification/FallbackRules.h"

#include <QCoroTimer>
#include <QTimer>

namespace sorvane {

MockAIService::MockAIService(QObject* parent) : QObject(parent) {}

QCoro::Task<FileSuggestion> MockAIService::suggestFolder(const FileItem& fileArg) {
    // The reference may dangle once the coroutine resumes, so only this copy is used after the
    // wait.
    const FileItem file = fileArg;  // before the first suspension
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // the default coarse timer may fire 5% early
    timer.start(delay_);
    co_await timer;

    FileSuggestion suggestion = FileCategorizationUtility::suggestionByFilename(
        file, 0.75, QStringLiteral("Mock reasoning based on filename analysis"));
    suggestion.isContentReadable = true;
    suggestion.contentLength = 1000;
    suggestion.isEnglish = true;
    co_return suggestion;
}

}  // namespace sorvane
