#pragma once

#include "classification/AIServiceProtocol.h"
#include "model/FileItem.h"
#include "model/FileSuggestion.h"
#include "model/MoveOperation.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace sorvane {

// Destination folder of a category name (the settings' base directory). An
// empty lookup stands for "no settings": every name then maps to the user's
// Documents folder.
using BaseDirectoryLookup = std::function<QUrl(const QString& categoryName)>;

// The lookup's folder for the name, or Documents without a lookup.
inline QUrl baseDirectoryOf(const BaseDirectoryLookup& lookup, const QString& categoryName) {
    return lookup ? lookup(categoryName) : QUrl::fromLocalFile(userDocumentsPath());
}

// Called once per classified file, on the main thread.
using SuggestionCallback = std::function<void(const FileSuggestion&)>;

// The classifier a run works with. The service is shared so that a run that is
// still awaiting it keeps it alive. Only a service with category vectors to
// prepare sets prepareForBatch; it answers no value on success and otherwise
// the error's description.
struct Classifier {
    std::shared_ptr<AIServiceProtocol> service;
    std::function<QCoro::Task<std::optional<QString>>()> prepareForBatch;
};

// The two lists a move or revert hands back.
struct FileOperationResult {
    QList<FileItem> updatedFiles;
    QList<MoveOperation> recentMoves;
};

}  // namespace sorvane
