/*
 * Narrows the suggestion list to the rows that match a search text. filterSuggestions folds the
 * text once, folds each row's name, source path and destination path the same way, and keeps a row
 * at the first hit. destinationPath supplies the last of these through
 * FileOperationsManager::targetFor, so the search sees the target computed there.
 */
#include "app/SearchFilterManager.h"

#include "app/FileOperationsManager.h"
#include "platform/Graphemes.h"

#include <QHash>

namespace sorvane {

namespace {

// Lower-cased by the Unicode default mapping (no locale) and composed, so that
// canonically equivalent spellings compare equal.
QString folded(const QString& text) { return Graphemes::nfc(text.toLower()); }

}  // namespace

QString SearchFilterManager::destinationPath(const FileSuggestion& suggestion,
                                             const BaseDirectoryLookup& baseDirectory) {
    // Both conditions matter: an active custom destination without a folder falls through to
    // targetFor.
    if (suggestion.isCustomDestinationActive() && suggestion.customDestination) {
        return suggestion.customDestination->path();
    }
    return FileOperationsManager::targetFor(suggestion, baseDirectory).file.path();
}

QList<FileSuggestion> SearchFilterManager::filterSuggestions(const QList<FileSuggestion>& suggestions,
                                                             const QString& searchText,
                                                             const BaseDirectoryLookup& baseDirectory) {
    if (searchText.isEmpty()) return suggestions;

    const QString needle = folded(searchText);
    QHash<QString, QUrl> memo;
    BaseDirectoryLookup memoised;
    // An empty lookup stays empty instead of being wrapped, because the wrapper would call it. The
    // wrapper refers to memo and baseDirectory, so it must not outlive this call.
    if (baseDirectory) {
        memoised = [&](const QString& key) {
            auto it = memo.constFind(key);
            if (it == memo.constEnd()) it = memo.insert(key, baseDirectory(key));
            return *it;
        };
    }

    QList<FileSuggestion> kept;
    for (const FileSuggestion& suggestion : suggestions) {
        // Cheapest first: the destination needs the categories file.
        if (folded(suggestion.file.name).contains(needle) ||
            folded(suggestion.file.url.path()).contains(needle) ||
            folded(destinationPath(suggestion, memoised)).contains(needle)) {
            kept.append(suggestion);
        }
    }
    return kept;
}

}  // namespace sorvane
