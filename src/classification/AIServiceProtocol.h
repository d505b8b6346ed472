#pragma once

#include "model/FileItem.h"
#include "model/FileSuggestion.h"

#include <QCoroTask>
#include <QString>

namespace sorvane {

// What the batch driver needs of a classifier.
class AIServiceProtocol {
public:
    virtual ~AIServiceProtocol() = default;

    // Runs on the main thread; never fails and always answers for the given file.
    // The file is copied before the first suspension, so a temporary argument is
    // fine. (A by-value class parameter is avoided on purpose: gcc 12 destroys a
    // coroutine's by-value parameter twice when the argument is a temporary.)
    virtual QCoro::Task<FileSuggestion> suggestFolder(const FileItem& file) = 0;
    // Whether a model session is loaded.
    virtual bool isAvailable() const = 0;
    virtual QString engineName() const = 0;
};

}  // namespace sorvane
