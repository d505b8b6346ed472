#pragma once

#include "app/WorkflowTypes.h"

#include <QCoroTask>
#include <QList>

namespace sorvane {

// Drives the classifier over batches of files. Stateless; every operation runs
// on the main thread and changes nothing but what it returns.
//
// The coroutines take their arguments by reference and copy them before they
// first suspend: gcc 12 may destroy a temporary passed by value twice.
class AIProcessingManager {
public:
    static constexpr int batchSize = 3;

    // Classifies one batch: prepares the category vectors (when the classifier
    // has any), starts every file before awaiting the first (each in a turn of
    // the event loop of its own), and reports each file through
    // onSuggestionComplete in input order, whatever order they finish in.
    // Returns one suggestion per file, in input order, each with fileExists
    // saying whether its file was in place when its classification ended.
    static QCoro::Task<QList<FileSuggestion>> processAllFiles(const QList<FileItem>& files,
                                                              const Classifier& classifier,
                                                              const SuggestionCallback& onSuggestionComplete);

    // Classifies the added files that have no suggestion yet (matched by URL)
    // in batches of three without pauses, preparing the categories once.
    // Returns only the new suggestions, in the order of the files.
    static QCoro::Task<QList<FileSuggestion>> classifyNewFiles(const QList<FileItem>& newFiles,
                                                               const QList<FileSuggestion>& existingSuggestions,
                                                               const Classifier& classifier,
                                                               const SuggestionCallback& onSuggestionComplete);

    // The new suggestions first, then the current ones without those whose
    // file has the URL of a new one.
    static QList<FileSuggestion> mergeNewSuggestions(const QList<FileSuggestion>& newSuggestions,
                                                     const QList<FileSuggestion>& currentSuggestions);

    // classifyNewFiles merged into existingSuggestions.
    static QCoro::Task<QList<FileSuggestion>> processNewFiles(const QList<FileItem>& newFiles,
                                                              const QList<FileSuggestion>& existingSuggestions,
                                                              const Classifier& classifier,
                                                              const SuggestionCallback& onSuggestionComplete);
};

}  // namespace sorvane
