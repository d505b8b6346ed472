/*
 * Moves files into their destination folders, undoes such moves from a history, and copies the
 * changed file entries back into the suggestion rows. The move and revert functions return updated
 * lists, so a failed step leaves its file entry and the history as they were. New moves go to the
 * front of the history, which lets a single revert find the latest move of a URL first. An entry
 * can carry the identity of the moved file, which a revert compares with what lies on disk before
 * it moves anything. The sync functions come last, with the file list that a move or revert
 * returned.
 */
#include "app/FileOperationsManager.h"

#include "model/StructuredLogger.h"
#include "platform/SafeFileMove.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace sorvane {

namespace {

// The closure owns the message text, so it stays valid even if it is called after this function
// has returned.
void logSystem(QString message) {
    StructuredLogger::logError([message = std::move(message)] { return message; }, LogCategory::system);
}

// Creates the folder with its parents; an existing folder is no error.
// Answers the failure's description, or nothing.
std::optional<QString> makeFolder(const QString& folder) {
    // This overload reports a failure through the error code instead of throwing a filesystem
    // error, so the caller can log it and go on with other files.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) return QString::fromLocal8Bit(error.message());
    return std::nullopt;
}

// The steps shared by Move All and the single move, in the order that decides
// which failure is reported: folder, then target, then source.
std::optional<MoveOperation> moveOne(const FileSuggestion& suggestion, const BaseDirectoryLookup& baseDirectory,
                                     const QString& failurePrefix) {
    const auto target = FileOperationsManager::targetFor(suggestion, baseDirectory);
    const QString name = suggestion.file.name;
    const auto failed = [&](const QString& error) {
        logSystem(failurePrefix + name + QStringLiteral("': ") + error);
    };

    // The folder is made before the other checks, so it stays on disk even when the target turns
    // out to be taken or the source is gone.
    if (const auto error = makeFolder(target.folder)) {
        failed(*error);
        return std::nullopt;
    }
    const QString targetPath = target.file.toLocalFile();
    // A taken name ends the move: the existing file is left alone and no other name is tried.
    if (SafeFileMove::exists(targetPath)) {
        logSystem(QStringLiteral("File already exists at destination: ") + targetPath);
        return std::nullopt;
    }
    const QString sourcePath = suggestion.file.url.toLocalFile();
    if (!SafeFileMove::isRegularFile(sourcePath)) {
        logSystem(QStringLiteral("File not found: ") + sourcePath);
        return std::nullopt;
    }
    const auto moved = SafeFileMove::moveFile(sourcePath, targetPath);
    if (!moved) {
        failed(moved.error);
        return std::nullopt;
    }
    // The record is built only after the move has succeeded, so no failed attempt reaches the
    // history.
    MoveOperation operation;
    operation.id = QUuid::createUuid();
    operation.sourceURL = suggestion.file.url;
    operation.destinationURL = target.file;
    operation.timestamp = QDateTime::currentDateTime();
    operation.fileName = suggestion.file.url.fileName();
    // Read where the file now lies: a copy across file systems is a new inode.
    if (const auto identity = SafeFileMove::identityOf(targetPath)) {
        // If no identity can be read, these fields are left untouched and the move still counts as
        // done.
        operation.inode = identity->inode;
        operation.birthTimeNs = identity->birthTimeNs;
    }
    return operation;
}

// What a look at a move's destination path finds. movedFile also covers an entry with inode 0:
// with nothing to compare, whatever lies at that path is taken for the moved file.
enum class Destination { movedFile, missing, otherFile };

SafeFileMove::FileIdentity recordedIdentity(const MoveOperation& move) {
    return SafeFileMove::FileIdentity{move.inode, move.birthTimeNs};
}

// Whether the destination still holds the file that the move put there.
Destination destinationOf(const MoveOperation& move) {
    const auto identity = SafeFileMove::identityOf(move.destinationURL.toLocalFile());
    // Tested before the inode, so that an entry without a recorded identity can still be found
    // missing.
    if (!identity) return Destination::missing;
    if (move.inode == 0) return Destination::movedFile;  // nothing recorded to compare
    return identity->isSameFile(recordedIdentity(move)) ? Destination::movedFile : Destination::otherFile;
}

// The moved file itself stands at its source again: the user has put it back
// by hand, and the move is undone. Another file of that name is not it.
bool putBackByHand(const MoveOperation& move) {
    // Inode 0 gives no proof that a file at the source is the moved one. And while the moved file
    // is still at its destination the move stands, even if the source path leads to the same file,
    // as a hard link would.
    if (move.inode == 0 || destinationOf(move) == Destination::movedFile) return false;
    const auto atSource = SafeFileMove::identityOf(move.sourceURL.toLocalFile());
    return atSource && atSource->isSameFile(recordedIdentity(move));
}

void logReplacedDestination(const QString& path) {
    logSystem(QStringLiteral("Destination file is no longer the moved file, not reverted: ") + path);
}

// Marks the first entry with this URL and no later one; syncSuggestionsAfterMove reads that same
// first entry. A URL that is not listed changes nothing.
void markMoved(QList<FileItem>& files, const QUrl& url) {
    const auto it = std::find_if(files.begin(), files.end(), [&](const FileItem& f) { return f.url == url; });
    if (it != files.end()) it->isMoved = true;
}

// The listed file a revert renews: the moved one with that URL, else the first
// with that URL.
void renew(QList<FileItem>& files, const QUrl& sourceURL) {
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const FileItem& f) { return f.url == sourceURL && f.isMoved; });
    if (it == files.end()) {
        it = std::find_if(files.begin(), files.end(), [&](const FileItem& f) { return f.url == sourceURL; });
    }
    // The whole entry is built anew from the URL, so no field of the old one carries over. Callers
    // do this only once the file is back at its source.
    if (it != files.end()) *it = FileItem(sourceURL);
}

// Matches by id because one source URL can occur in several moves, for instance when a new file of
// the same name was moved later. Removing by URL would drop those entries too.
void removeById(QList<MoveOperation>& moves, const QUuid& id) {
    moves.removeIf([&](const MoveOperation& m) { return m.id == id; });
}

}  // namespace

// Gives the folder to create and the full path of the file in it. An active custom folder wins;
// otherwise the base directory is looked up by the chosen destination name, or by the category
// name when none is chosen.
FileOperationsManager::Target FileOperationsManager::targetFor(const FileSuggestion& suggestion,
                                                               const BaseDirectoryLookup& baseDirectory) {
    // Both conditions are needed: a custom folder that is stored but not active is passed over.
    if (suggestion.isCustomDestinationActive() && suggestion.customDestination) {
        const QUrl folder = *suggestion.customDestination;
        return {folder.toLocalFile(), suggestion.destinationURL(folder)};
    }
    const QString key = suggestion.activeDestinationName.value_or(suggestion.categoryName);
    const QUrl file = suggestion.destinationURL(baseDirectoryOf(baseDirectory, key));
    return {file.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).toLocalFile(), file};
}

// True when nothing is found at the destination and the moved file is not known to be back at its
// source. Another file lying at the destination gives false.
bool FileOperationsManager::isDestinationEmpty(const MoveOperation& move) {
    return destinationOf(move) == Destination::missing && !putBackByHand(move);
}

// Judges by the flags stored in the row and does not look at the disk; moveOne checks the disk
// again just before moving.
bool FileOperationsManager::isMovable(const FileSuggestion& suggestion) {
    return suggestion.fileExists && !suggestion.fileExistsAtDestination && !suggestion.file.isMoved;
}

// Takes the rows in their listed order. A row that fails is skipped and the remaining ones still
// get their turn.
FileOperationResult FileOperationsManager::moveFiles(const QList<FileSuggestion>& suggestions,
                                                     QList<FileItem> selectedFiles,
                                                     const QList<MoveOperation>& recentMoves,
                                                     const BaseDirectoryLookup& baseDirectory) {
    QList<MoveOperation> moves;
    QSet<QUrl> movedNow;
    for (const FileSuggestion& suggestion : suggestions) {
        if (!isMovable(suggestion)) continue;
        // A file listed twice has gone with its first row; the second row is
        // the same file, not one in the way at the destination.
        if (movedNow.contains(suggestion.file.url)) continue;
        auto operation = moveOne(suggestion, baseDirectory, QStringLiteral("Failed to move file '"));
        if (!operation) continue;
        markMoved(selectedFiles, suggestion.file.url);
        // Only a success is remembered. If the first row of a file fails, a later row of the same
        // file, perhaps with another destination, still gets its own try.
        movedNow.insert(suggestion.file.url);
        moves.append(*operation);
    }
    // This run's moves go in front of the older ones, in row order: A and B moved with C in the
    // history gives A, B, C.
    return {std::move(selectedFiles), moves + recentMoves};
}

// The row's flags are not consulted here; the disk checks in moveOne alone decide. On failure both
// lists go back unchanged.
FileOperationResult FileOperationsManager::moveSingleFile(const FileSuggestion& suggestion,
                                                          QList<FileItem> selectedFiles,
                                                          QList<MoveOperation> recentMoves,
                                                          const BaseDirectoryLookup& baseDirectory) {
    auto operation = moveOne(suggestion, baseDirectory, QStringLiteral("Failed to move single file '"));
    if (operation) {
        markMoved(selectedFiles, suggestion.file.url);
        recentMoves.prepend(*operation);
    }
    return {std::move(selectedFiles), std::move(recentMoves)};
}

FileOperationResult FileOperationsManager::revertSingleFile(const QUrl& sourceURL,
                                                            QList<FileItem> selectedFiles,
                                                            QList<MoveOperation> recentMoves) {
    // The first match is the latest move of this URL, since new moves are put in front. Without a
    // match there is nothing to undo.
    const auto entry = std::find_if(recentMoves.cbegin(), recentMoves.cend(),
                                    [&](const MoveOperation& m) { return m.sourceURL == sourceURL; });
    if (entry == recentMoves.cend()) return {std::move(selectedFiles), std::move(recentMoves)};
    // A copy, because entry points into recentMoves and removeById takes the id by reference; an
    // id inside the list being shortened could change during the removal.
    const MoveOperation move = *entry;

    const QString destinationPath = move.destinationURL.toLocalFile();
    // Asked before the destination is judged: after a return by hand the destination is missing or
    // holds another file, and the switch below would refuse the revert and keep the entry.
    if (putBackByHand(move)) {
        renew(selectedFiles, move.sourceURL);
        removeById(recentMoves, move.id);
        return {std::move(selectedFiles), std::move(recentMoves)};
    }
    switch (destinationOf(move)) {
    case Destination::movedFile: break;
    case Destination::missing:
        logSystem(QStringLiteral("Destination file not found: ") + destinationPath);
        // The entry stays in the history, so the revert can be tried again once the file is back
        // at the destination.
        return {std::move(selectedFiles), std::move(recentMoves)};
    case Destination::otherFile:
        logReplacedDestination(destinationPath);
        return {std::move(selectedFiles), std::move(recentMoves)};
    }
    const auto moved = SafeFileMove::moveFile(destinationPath, move.sourceURL.toLocalFile());
    // The file keeps its moved mark and its history entry, so the lists still match where the file
    // lies.
    if (!moved) {
        logSystem(QStringLiteral("Failed to revert file ") + move.fileName + QStringLiteral(": ") +
                  moved.error);
        return {std::move(selectedFiles), std::move(recentMoves)};
    }
    renew(selectedFiles, move.sourceURL);
    removeById(recentMoves, move.id);
    return {std::move(selectedFiles), std::move(recentMoves)};
}

FileOperationResult FileOperationsManager::revertAllFiles(QList<FileItem> selectedFiles,
                                                          QList<MoveOperation> recentMoves) {
    // The loop walks this copy because removeById shortens recentMoves along the way, which would
    // invalidate iterators into it.
    const QList<MoveOperation> history = recentMoves;
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        const QString destinationPath = it->destinationURL.toLocalFile();
        // Nothing has to be moved for such a file; only its list entry and the history are brought
        // up to date.
        if (putBackByHand(*it)) {
            renew(selectedFiles, it->sourceURL);
            removeById(recentMoves, it->id);
            continue;
        }
        const Destination destination = destinationOf(*it);
        if (destination == Destination::missing) {
            logSystem(QStringLiteral("Destination file not found for reverting: ") + destinationPath);
            continue;
        }
        if (destination == Destination::otherFile) {
            logReplacedDestination(destinationPath);
            continue;
        }
        // One failure does not stop the loop. The entry stays, so the returned history holds just
        // the moves that are not undone.
        if (!SafeFileMove::moveFile(destinationPath, it->sourceURL.toLocalFile())) continue;
        renew(selectedFiles, it->sourceURL);
        removeById(recentMoves, it->id);
    }
    return {std::move(selectedFiles), std::move(recentMoves)};
}

// Replaces the file of each row whose URL is listed and leaves the row's other fields, such as its
// destination choice, as they are. Rows without a listed file stay unchanged.
QList<FileSuggestion> SuggestionSyncManager::syncSuggestionsAfterMove(QList<FileSuggestion> suggestions,
                                                                      const QList<FileItem>& updatedFiles) {
    QHash<QUrl, qsizetype> firstByUrl;
    // Running backwards lets the lowest index win, as each insert overwrites the one before. For
    // files a, b, a, the URL a is first set to 2 and finally to 0.
    for (qsizetype i = updatedFiles.size() - 1; i >= 0; --i) firstByUrl.insert(updatedFiles[i].url, i);
    for (FileSuggestion& suggestion : suggestions) {
        const auto it = firstByUrl.constFind(suggestion.file.url);
        if (it != firstByUrl.constEnd()) suggestion.file = updatedFiles[*it];
    }
    return suggestions;
}

// Updates the one row with this id; other rows of the same file keep their old entry. An unknown
// id, or a file no longer listed, returns the rows unchanged.
QList<FileSuggestion> SuggestionSyncManager::syncSingleSuggestionAfterMove(QList<FileSuggestion> suggestions,
                                                                           const QList<FileItem>& updatedFiles,
                                                                           const QUuid& targetSuggestionId) {
    const auto row = std::find_if(suggestions.begin(), suggestions.end(),
                                  [&](const FileSuggestion& s) { return s.id == targetSuggestionId; });
    if (row == suggestions.end()) return suggestions;
    const auto file = std::find_if(updatedFiles.cbegin(), updatedFiles.cend(),
                                   [&](const FileItem& f) { return f.url == row->file.url; });
    if (file != updatedFiles.cend()) row->file = *file;
    return suggestions;
}

QList<FileSuggestion> SuggestionSyncManager::syncSuggestionsAfterRevert(QList<FileSuggestion> suggestions,
                                                                        const QList<FileItem>& updatedFiles,
                                                                        const QUrl& revertedSourceURL) {
    const auto file = std::find_if(updatedFiles.cbegin(), updatedFiles.cend(),
                                   [&](const FileItem& f) { return f.url == revertedSourceURL; });
    if (file == updatedFiles.cend()) return suggestions;
    // No early exit, because several rows can show the same file and each of them needs the
    // renewed entry.
    for (FileSuggestion& suggestion : suggestions) {
        if (suggestion.file.url == revertedSourceURL) suggestion.file = *file;
    }
    return suggestions;
}

}  // namespace sorvane
