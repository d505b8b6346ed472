#include "app/AIProcessingManager.h"

#include "model/StructuredLogger.h"
#include "platform/MainThreadTurns.h"
#include "platform/SafeFileMove.h"

#include <QSet>

#include <vector>

namespace sorvane {

namespace {

QCoro::Task<void> prepare(Classifier classifier) {
    if (!classifier.prepareForBatch) co_return;
    QCoro::Task<std::optional<QString>> preparing = classifier.prepareForBatch();
    const std::optional<QString> error = co_await std::move(preparing);
    if (error) {
        const QString description = *error;
        StructuredLogger::logError(
            [description] { return QStringLiteral("Failed to prepare batch classification: ") + description; },
            LogCategory::system);
    }
}

// One file's classification, started in a turn of the main thread's event
// loop of its own: the files of a batch never share a turn, so the window
// answers between them.
QCoro::Task<FileSuggestion> classifyInItsOwnTurn(const std::shared_ptr<AIServiceProtocol>& serviceArg,
                                                 const FileItem& fileArg) {
    // Copied before the first suspension.
    const std::shared_ptr<AIServiceProtocol> service = serviceArg;
    const FileItem file = fileArg;
    co_await MainThreadTurns::next();
    QCoro::Task<FileSuggestion> classifying = service->suggestFolder(file);
    FileSuggestion suggestion = co_await std::move(classifying);
    // What the row says of the file's presence is looked at here, once for
    // every classifier: a file listed while missing, or gone while it was
    // read, is "Not found".
    suggestion.fileExists = SafeFileMove::isRegularFile(file.url.toLocalFile());
    co_return suggestion;
}

// Starts all files of one batch before awaiting any, then collects them in the
// order they were started.
QCoro::Task<QList<FileSuggestion>> classifyBatch(QList<FileItem> files, Classifier classifier,
                                                 SuggestionCallback onSuggestionComplete) {
    std::vector<QCoro::Task<FileSuggestion>> running;
    running.reserve(static_cast<size_t>(files.size()));
    for (const FileItem& file : files) running.push_back(classifyInItsOwnTurn(classifier.service, file));

    QList<FileSuggestion> results;
    results.reserve(files.size());
    for (auto& task : running) {
        FileSuggestion suggestion = co_await task;
        results.append(suggestion);
        if (onSuggestionComplete) onSuggestionComplete(suggestion);
    }
    co_return results;
}

}  // namespace

QCoro::Task<QList<FileSuggestion>> AIProcessingManager::processAllFiles(
    const QList<FileItem>& filesIn, const Classifier& classifierIn,
    const SuggestionCallback& onSuggestionCompleteIn) {
    QList<FileItem> files = filesIn;
    Classifier classifier = classifierIn;
    SuggestionCallback onSuggestionComplete = onSuggestionCompleteIn;
    if (files.isEmpty() || !classifier.service) co_return QList<FileSuggestion>{};
    QCoro::Task<void> preparing = prepare(classifier);
    co_await std::move(preparing);
    QCoro::Task<QList<FileSuggestion>> classifying =
        classifyBatch(std::move(files), std::move(classifier), std::move(onSuggestionComplete));
    QList<FileSuggestion> results = co_await std::move(classifying);
    co_return results;
}

QCoro::Task<QList<FileSuggestion>> AIProcessingManager::classifyNewFiles(
    const QList<FileItem>& newFiles, const QList<FileSuggestion>& existingSuggestions,
    const Classifier& classifierIn, const SuggestionCallback& onSuggestionCompleteIn) {
    Classifier classifier = classifierIn;
    SuggestionCallback onSuggestionComplete = onSuggestionCompleteIn;
    // Only what is needed later is kept; the arguments are not used after
    // the first suspension.
    QSet<QUrl> suggested;
    for (const FileSuggestion& s : existingSuggestions) suggested.insert(s.file.url);
    QList<FileItem> toProcess;
    for (const FileItem& file : newFiles) {
        if (!suggested.contains(file.url)) toProcess.append(file);
    }
    if (toProcess.isEmpty() || !classifier.service) co_return QList<FileSuggestion>{};

    QCoro::Task<void> preparing = prepare(classifier);
    co_await std::move(preparing);
    QList<FileSuggestion> fresh;
    for (qsizetype start = 0; start < toProcess.size(); start += batchSize) {
        QList<FileItem> batchFiles = toProcess.mid(start, batchSize);
        QCoro::Task<QList<FileSuggestion>> classifying =
            classifyBatch(std::move(batchFiles), classifier, onSuggestionComplete);
        const QList<FileSuggestion> batch = co_await std::move(classifying);
        fresh += batch;
    }
    co_return fresh;
}

QList<FileSuggestion> AIProcessingManager::mergeNewSuggestions(
    const QList<FileSuggestion>& newSuggestions, const QList<FileSuggestion>& currentSuggestions) {
    QSet<QUrl> replaced;
    for (const FileSuggestion& s : newSuggestions) replaced.insert(s.file.url);
    QList<FileSuggestion> merged = newSuggestions;
    for (const FileSuggestion& s : currentSuggestions) {
        if (!replaced.contains(s.file.url)) merged.append(s);
    }
    return merged;
}

QCoro::Task<QList<FileSuggestion>> AIProcessingManager::processNewFiles(
    const QList<FileItem>& newFiles, const QList<FileSuggestion>& existingSuggestionsIn,
    const Classifier& classifier, const SuggestionCallback& onSuggestionComplete) {
    const QList<FileSuggestion> existingSuggestions = existingSuggestionsIn;
    QCoro::Task<QList<FileSuggestion>> classifying =
        classifyNewFiles(newFiles, existingSuggestions, classifier, onSuggestionComplete);
    const QList<FileSuggestion> fresh = co_await std::move(classifying);
    co_return mergeNewSuggestions(fresh, existingSuggestions);
}

}  // namespace sorvane
