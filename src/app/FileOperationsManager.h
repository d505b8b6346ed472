#pragma once

#include "app/WorkflowTypes.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace sorvane {

// Moves files into their destination folders and back. Stateless: takes the
// lists as values and returns new ones; failures are logged, never thrown.
// Nothing is ever replaced at a target (see SafeFileMove).
class FileOperationsManager {
public:
    struct Target {
        QString folder;  // the folder the file goes into
        QUrl file;       // the file's URL inside that folder
    };

    // The active custom folder, else the base directory of the active
    // destination name (or the category name), with the file's name appended.
    static Target targetFor(const FileSuggestion& suggestion, const BaseDirectoryLookup& baseDirectory);

    // Whether Move All can take the row now: its file was found in place,
    // nothing is at the target, and it has not been moved already.
    static bool isMovable(const FileSuggestion& suggestion);

    // Whether no file at all stands at the destination of a recorded move,
    // and the moved file is not back at its source either: its row is then
    // "Not found". A file that took the moved one's place at the destination
    // (an editor that saves by renaming a new file over it) is the user's
    // file, so its row keeps its state, though it is not reverted.
    static bool isDestinationEmpty(const MoveOperation& move);

    // Move All: moves each movable suggestion in list order; a file listed
    // twice is moved once. The new moves come
    // first in the history, in list order, followed by recentMoves.
    static FileOperationResult moveFiles(const QList<FileSuggestion>& suggestions,
                                         QList<FileItem> selectedFiles, const QList<MoveOperation>& recentMoves,
                                         const BaseDirectoryLookup& baseDirectory);

    // Moves one suggestion; its move goes to the front of the history. On
    // failure both lists come back unchanged.
    static FileOperationResult moveSingleFile(const FileSuggestion& suggestion, QList<FileItem> selectedFiles,
                                              QList<MoveOperation> recentMoves,
                                              const BaseDirectoryLookup& baseDirectory);

    // Moves back the file whose move started at sourceURL (the newest such
    // move) and renews the first listed file with that URL. Matching by the
    // source location keeps two moved files of the same name apart. Only the
    // file the move left at the destination goes back (the same file, see
    // SafeFileMove::FileIdentity: edited or touched, it is still the one);
    // another file there is logged and left, and the move stays in the
    // history. The moved file itself put back at the source by hand counts as
    // reverted; another file of that name at the source blocks the revert.
    static FileOperationResult revertSingleFile(const QUrl& sourceURL, QList<FileItem> selectedFiles,
                                                QList<MoveOperation> recentMoves);

    // Reverts the whole history from its last entry to its first; the entries
    // whose revert failed stay in the returned history.
    static FileOperationResult revertAllFiles(QList<FileItem> selectedFiles, QList<MoveOperation> recentMoves);
};

// Copies renewed or moved FileItem values back into the suggestions. Stateless.
class SuggestionSyncManager {
public:
    // Every suggestion takes the first updated file with its file's URL.
    static QList<FileSuggestion> syncSuggestionsAfterMove(QList<FileSuggestion> suggestions,
                                                          const QList<FileItem>& updatedFiles);

    // Only the suggestion with that id takes the updated file with its URL.
    static QList<FileSuggestion> syncSingleSuggestionAfterMove(QList<FileSuggestion> suggestions,
                                                               const QList<FileItem>& updatedFiles,
                                                               const QUuid& targetSuggestionId);

    // Every suggestion whose file came from sourceURL takes the first updated
    // file with that URL.
    static QList<FileSuggestion> syncSuggestionsAfterRevert(QList<FileSuggestion> suggestions,
                                                            const QList<FileItem>& updatedFiles,
                                                            const QUrl& revertedSourceURL);
};

}  // namespace sorvane
