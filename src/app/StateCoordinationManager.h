#pragma once

#include "app/WorkflowTypes.h"

#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace sorvane {

// List edits of the state object, as functions over values. Stateless. The
// destination choices answer no value when the id or name matches nothing, so
// that the caller publishes nothing.
class StateCoordinationManager {
public:
    struct Removal {
        QList<FileItem> updatedFiles;
        QList<FileSuggestion> updatedSuggestions;
    };

    static QSet<QUrl> removeHighlightedFiles(const QList<QUrl>& urls, QSet<QUrl> currentHighlighted);

    // Drops every listed file with the suggestion's file URL and the one
    // suggestion with its id.
    static Removal removeSuggestion(const FileSuggestion& suggestion, const QList<FileItem>& selectedFiles,
                                    const QList<FileSuggestion>& suggestions);

    // Makes the top category of that name the row's destination.
    static std::optional<QList<FileSuggestion>> selectAlternativeCategory(QList<FileSuggestion> suggestions,
                                                                          const QUuid& id,
                                                                          const QString& categoryName);

    // A folder picked in the panel: the folder of one of the first five top
    // categories (same path text) turns the row to that category; any other
    // folder becomes the row's custom destination.
    static std::optional<QList<FileSuggestion>> selectCustomDestination(
        QList<FileSuggestion> suggestions, const QUuid& id, const QUrl& pickedFolder,
        const BaseDirectoryLookup& baseDirectory);

    // Makes the remembered custom folder the destination again.
    static std::optional<QList<FileSuggestion>> activateCustomDestination(QList<FileSuggestion> suggestions,
                                                                          const QUuid& id);
};

}  // namespace sorvane
