#pragma once

#include "model/Category.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace sorvane {

// A failure of the file system itself (a folder that cannot be created, a copy
// that cannot be made); what() is its description.
class StorageFileError : public std::runtime_error {
public:
    explicit StorageFileError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

// Errors of the categories file.
class CategoryCacheError : public std::runtime_error {
public:
    enum class Kind { saveError, loadError, cacheNotFound };

    static CategoryCacheError saveError(const QString& underlying);
    static CategoryCacheError loadError(const QString& underlying);
    static CategoryCacheError cacheNotFound();

    Kind kind() const { return kind_; }
    // The description of the underlying error (empty for cacheNotFound).
    const QString& underlying() const { return underlying_; }
    // The user-readable text, e.g. "Failed to save categories cache: ...".
    QString description() const { return QString::fromUtf8(what()); }

private:
    CategoryCacheError(Kind kind, const QString& underlying);
    Kind kind_;
    QString underlying_;
};

// Errors of the classification side's category store.
class CategoryStoreError : public std::runtime_error {
public:
    enum class Kind { noGenerationTaskProvided };

    static CategoryStoreError noGenerationTaskProvided();

    Kind kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }
    bool operator==(const CategoryStoreError& other) const { return kind_ == other.kind_; }

private:
    explicit CategoryStoreError(Kind kind);
    Kind kind_;
};

// Owns the categories file: where it lives, how a new version replaces the old
// one, reading it, copying it aside and saving it in the background.
//
// Each owner of the category list makes its own manager; each manager runs its
// file work one item at a time on its own queue. Every write of the categories
// file, whichever manager or process makes it, happens under one lock (the
// process's own, then an advisory lock on "categories.json.lock" beside the
// file) around writing the temporary file, flushing it to disk and renaming it
// into place, so the file on disk is always one complete document. A write
// never goes on without that lock: when the lock file cannot be opened, or the
// lock is not free within the manager's lock wait limit, the write is refused
// (saveError, or StorageFileError for the copies) and nothing changes.
//
// A file that exists but cannot be decoded is never replaced silently: before
// the first write that would replace it, its bytes are copied aside as a
// migration backup ("categories.json.migration-backup-<stamp>"); when that
// copy cannot be made the write is refused with saveError.
class CategoryCacheManager {
public:
    // What a merging save is handed: the list on disk, or nothing when no
    // categories file exists yet.
    using MergeFn = std::function<std::optional<QList<Category>>(const std::optional<QList<Category>>& onDisk)>;

    // How long a write waits for the lock unless told otherwise: long enough
    // for any healthy writer, so that only a stuck one makes a write fail.
    static constexpr std::chrono::milliseconds defaultLockWaitLimit{30000};

    // Creates the storage folder (mode 0700). Throws StorageFileError when it
    // cannot be created. Reads nothing and writes no file.
    CategoryCacheManager();
    // Pending background saves that have not started are dropped.
    ~CategoryCacheManager();
    CategoryCacheManager(const CategoryCacheManager&) = delete;
    CategoryCacheManager& operator=(const CategoryCacheManager&) = delete;

    // The categories file, fixed at creation.
    const QString& cacheFilePath() const { return cacheFilePath_; }

    // How long each write of this manager waits for the write lock before it
    // gives up; any thread.
    void setLockWaitLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds lockWaitLimit() const;

    // Replaces the file with the list; the caller waits. Throws saveError.
    void save(const QList<Category>& categories);
    // What update does with a categories file that cannot be read.
    enum class UnreadableFile {
        refuse,    // loadError, the file left as it is
        setAside,  // `change` gets nothing; a list it returns replaces the file once the file was set aside
    };
    // Read-modify-write under the write lock, the caller waiting: `change` gets
    // the list on disk (nothing when there is no file) and returns the list to
    // write, or nothing to leave the file as it is. Returns what the file holds
    // afterwards (nothing: no file). Throws loadError for a file that cannot be
    // read (as `unreadable` says), saveError, or what `change` throws (nothing
    // written). A lock that cannot be taken throws saveError before `change`
    // runs.
    std::optional<QList<Category>> update(const MergeFn& change,
                                          UnreadableFile unreadable = UnreadableFile::refuse);
    // Reads the list in file order; the caller waits. Imports the file of the
    // earlier location first when no current file exists. Throws
    // cacheNotFound, loadError.
    QList<Category> load();
    // Copies the categories file to "categories.json.migration-backup-<stamp>"
    // and returns the copy's path; without a file does nothing and returns an
    // empty text. Throws StorageFileError (e.g. a backup of that name exists).
    QString createBackup();
    // Queues a save and returns at once; a failure is only logged.
    void saveInBackground(QList<Category> categories);
    // Queues a read-modify-write that runs under the process-wide write lock:
    // `merge` gets the list currently on disk (nothing when there is no file)
    // and returns the list to write, or nothing to leave the file alone. A file
    // that cannot be decoded is left alone and the failure is logged.
    void mergeInBackground(MergeFn merge);
    // Blocks until everything queued before the call has run.
    void waitForQueuedWork();
    // Waits at most `limit` for the queue to run empty and its thread to end;
    // true when it did.
    bool waitForQueuedWork(std::chrono::milliseconds limit);

    std::optional<qint64> getCacheFileSize() const;
    // Removes the categories file; a missing file is fine. Throws
    // StorageFileError when the file cannot be removed.
    void deleteCacheFile();

    // Locations for the current user, read from the environment at each call.
    static QString storageFolder();
    static QString defaultCacheFilePath();
    static QString earlierCacheFilePath();

    // Writes the bytes to a new file at `path` (mode 0600) and flushes the
    // file and its folder to disk, as every categories file write does. The
    // file appears at `path` whole or not at all: it is written under a hidden
    // name in the same folder and named only once flushed, so that a crash
    // meanwhile leaves no cut-off copy under a backup's name. An entry already
    // at `path` is left alone and the write fails; a write that fails removes
    // what it wrote. The caller holds the write lock (the hidden name is one
    // per folder). Throws StorageFileError.
    static void writeFileDurably(const QString& path, const QByteArray& bytes);

    // Tests: called with each file and folder right after it was flushed to
    // disk; an empty function removes the observer. Not for concurrent use.
    static void setFlushObserverForTesting(std::function<void(const QString& path)> observer);

    // "yyyy-MM-dd-HHmmss" of the current local time.
    static QString backupStamp();

private:
    struct Shared;

    QString cacheFilePath_;
    std::shared_ptr<Shared> shared_;
    SerialExecutor fileAccess_{QStringLiteral("CategoryCacheManager.fileAccess")};
};

}  // namespace sorvane
