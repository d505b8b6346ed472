/*
 * Edits lists of file suggestions as values: the functions work on their arguments and return the
 * result, and the caller decides what to store. The three destination choices share one path: take
 * the list by value, find the row with indexOfId, change its fields and return the whole list, or
 * no value when nothing fits. A category choice goes through chooseCategory, while a custom folder
 * is shown under customName. The two removals have no failure answer; with nothing to remove they
 * return the same content.
 */
#include "app/StateCoordinationManager.h"

#include "model/FileSuggestion.h"

#include <algorithm>

namespace sorvane {

namespace {

// Position of the first row with the id, or -1, which callers must test before they index the
// list.
qsizetype indexOfId(const QList<FileSuggestion>& suggestions, const QUuid& id) {
    const auto it = std::find_if(suggestions.cbegin(), suggestions.cend(),
                                 [&](const FileSuggestion& s) { return s.id == id; });
    return it == suggestions.cend() ? -1 : std::distance(suggestions.cbegin(), it);
}

// Writes one text into three fields, so that category, suggested folder and active destination
// agree. The custom folder fields are left alone; a caller that wants them gone resets them
// itself.
void chooseCategory(FileSuggestion& suggestion, const ClassificationResult& entry) {
    suggestion.categoryName = entry.categoryName;
    suggestion.suggestedFolder = entry.categoryName;
    suggestion.activeDestinationName = entry.categoryName;
    suggestion.confidence = entry.displayConfidence;
    suggestion.fileExistsAtDestination = false;
}

QString customName(const QString& folderName) { return QString(FileSuggestion::customPrefix) + folderName; }

// The last path component of a folder URL, also when it ends in "/".
QString folderName(const QUrl& folder) { return folder.adjusted(QUrl::StripTrailingSlash).fileName(); }

}  // namespace

QSet<QUrl> StateCoordinationManager::removeHighlightedFiles(const QList<QUrl>& urls,
                                                            QSet<QUrl> currentHighlighted) {
    if (currentHighlighted.isEmpty() || urls.isEmpty()) return currentHighlighted;
    for (const QUrl& url : urls) currentHighlighted.remove(url);
    return currentHighlighted;
}

StateCoordinationManager::Removal StateCoordinationManager::removeSuggestion(
    const FileSuggestion& suggestion, const QList<FileItem>& selectedFiles,
    const QList<FileSuggestion>& suggestions) {
    Removal removal;
    for (const FileItem& file : selectedFiles) {
        // Files go by URL and suggestions by id, so a second suggestion for the same file stays
        // listed although the file is dropped.
        if (file.url != suggestion.file.url) removal.updatedFiles.append(file);
    }
    for (const FileSuggestion& s : suggestions) {
        if (s.id != suggestion.id) removal.updatedSuggestions.append(s);
    }
    return removal;
}

std::optional<QList<FileSuggestion>> StateCoordinationManager::selectAlternativeCategory(
    QList<FileSuggestion> suggestions, const QUuid& id, const QString& categoryName) {
    const qsizetype index = indexOfId(suggestions, id);
    if (index < 0) return std::nullopt;
    // Non-const access detaches the implicitly shared list, so the edit does not reach the
    // caller's copy.
    FileSuggestion& suggestion = suggestions[index];
    const auto& top = suggestion.topCategories;
    const auto entry = std::find_if(top.cbegin(), top.cend(), [&](const ClassificationResult& r) {
        return r.categoryName == categoryName;
    });
    if (entry == top.cend()) return std::nullopt;
    // The remembered custom folder stays, so that it can be made active again.
    chooseCategory(suggestion, *entry);
    return suggestions;
}

std::optional<QList<FileSuggestion>> StateCoordinationManager::selectCustomDestination(
    QList<FileSuggestion> suggestions, const QUuid& id, const QUrl& pickedFolder,
    const BaseDirectoryLookup& baseDirectory) {
    const qsizetype index = indexOfId(suggestions, id);
    if (index < 0) return std::nullopt;
    FileSuggestion& suggestion = suggestions[index];

    const QString pickedPath = pickedFolder.path();
    // mid accepts a shorter list, so fewer than five categories need no check.
    const auto candidates = suggestion.topCategories.mid(0, 5);
    for (const ClassificationResult& entry : candidates) {
        const QUrl folder = baseDirectoryOf(baseDirectory, entry.categoryName);
        // Compared as text: a category folder reached through a link counts as
        // a custom folder.
        if (folder.path() == pickedPath) {
            chooseCategory(suggestion, entry);
            // Unlike selectAlternativeCategory, this forgets an earlier custom folder;
            // activateCustomDestination then answers no value for the row.
            suggestion.customDestination.reset();
            suggestion.customDestinationName.reset();
            return suggestions;
        }
    }

    const QString name = folderName(pickedFolder);
    // Category name, suggested folder and confidence keep their values. A pick of /data/Taxes/
    // gives the name Taxes and the active name customPrefix followed by Taxes.
    suggestion.customDestination = pickedFolder;
    suggestion.customDestinationName = name;
    suggestion.activeDestinationName = customName(name);
    suggestion.fileExistsAtDestination = false;
    return suggestions;
}

std::optional<QList<FileSuggestion>> StateCoordinationManager::activateCustomDestination(
    QList<FileSuggestion> suggestions, const QUuid& id) {
    const qsizetype index = indexOfId(suggestions, id);
    if (index < 0) return std::nullopt;
    FileSuggestion& suggestion = suggestions[index];
    // The folder and its name are set and reset together above; without both there is nothing to
    // go back to.
    if (!suggestion.customDestination || !suggestion.customDestinationName) return std::nullopt;
    suggestion.activeDestinationName = customName(*suggestion.customDestinationName);
    suggestion.fileExistsAtDestination = false;
    return suggestions;
}

}  // namespace sorvane
