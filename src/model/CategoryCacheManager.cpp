#include "model/CategoryCacheManager.h"

#include "platform/Async.h"
#include "model/StructuredLogger.h"
#include "model/UserFolders.h"
#include "platform/SafeFileMove.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace sorvane {

namespace {

const QString kFileName = QStringLiteral("categories.json");
const QString kEarlierFolder = QStringLiteral("com.mirobel.tarnel.development");

// One lock for every write of a categories file in the process, whichever
// manager makes it: the temporary file has one fixed name, so two unguarded
// writers could move each other's half-written bytes into place.
// Never destroyed: a background save may still hold it while the process
// exits.
QMutex& writeLock() {
    static auto* mutex = new QMutex();
    return *mutex;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

using Clock = std::chrono::steady_clock;

QString busyText(std::chrono::milliseconds waited) {
    return QStringLiteral(
               "The categories file is busy: another writer has held its lock for over %1 s. "
               "Nothing was written; try again.")
        .arg(QString::number(double(waited.count()) / 1000.0));
}

// Why the lock file cannot be opened, and what would mend it.
QString lockFileRefusal(const QString& lockPath, int error) {
    const QString head =
        QStringLiteral("Could not lock the categories file: %1 cannot be opened (%2). Nothing was written");
    struct stat info {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &info) != 0) {
        return head.arg(lockPath, errnoText(error)) + QLatin1Char('.');
    }
    QString why = errnoText(error);
    if (S_ISLNK(info.st_mode)) why = QStringLiteral("it is a symbolic link");
    else if (S_ISDIR(info.st_mode)) why = QStringLiteral("it is a folder");
    else if (!S_ISREG(info.st_mode)) why = QStringLiteral("it is not a regular file");
    // Something stands in its place: without it the next write makes a new one.
    return head.arg(lockPath, why) + QStringLiteral("; remove %1 so that changes can be saved.").arg(lockPath);
}

// The writers of other processes (a second instance, the benchmark tool) take
// the same advisory lock on a file beside the categories file: the in-process
// lock alone does not keep them off the one temporary file name. A lock that
// cannot be taken refuses the write: writing without it is how files get lost.
// Returns the descriptor that holds the lock (closing it releases the lock).
int takeFolderLock(const QString& cachePath, Clock::time_point deadline, std::chrono::milliseconds limit) {
    const QString lockPath = cachePath + QStringLiteral(".lock");
    const QByteArray path = QFile::encodeName(lockPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw StorageFileError(lockFileRefusal(lockPath, errno));
    // Polled, so that the wait has an end even when a holder never lets go.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            throw StorageFileError(
                QStringLiteral("Could not lock the categories file with %1: %2. Nothing was written.")
                    .arg(lockPath, errnoText(error)));
        }
        if (Clock::now() >= deadline) {
            ::close(fd);
            throw StorageFileError(busyText(limit));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Held around every write of the categories file and every read-merge-write;
// taken within `limit` or not at all (StorageFileError).
class WriteGuard {
public:
    WriteGuard(const QString& cachePath, std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        if (!writeLock().tryLock(int(limit.count()))) throw StorageFileError(busyText(limit));
        try {
            fd_ = takeFolderLock(cachePath, deadline, limit);
        } catch (...) {
            writeLock().unlock();
            throw;
        }
    }
    ~WriteGuard() {
        ::close(fd_);
        writeLock().unlock();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    int fd_ = -1;
};

// Whether anything is at the path, a dangling symbolic link included.
bool entryExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

void logSystem(const QString& message) {
    StructuredLogger::logError([message] { return message; }, LogCategory::system);
}

struct NoFile {};
struct Unreadable {
    QString error;
};
using FileContent = std::variant<NoFile, Unreadable, QList<Category>>;

QString readAllBytes(const QString& path, QByteArray* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    *out = file.readAll();
    return file.error() == QFileDevice::NoError ? QString() : file.errorString();
}

// Reads and decodes a categories file without logging.
FileContent readFile(const QString& path) {
    // A link whose target is gone is a file we cannot read, not a missing one.
    if (!entryExists(path)) return NoFile{};
    QByteArray bytes;
    if (const QString error = readAllBytes(path, &bytes); !error.isEmpty()) {
        return Unreadable{QStringLiteral("Could not read %1: %2").arg(path, error)};
    }
    try {
        return CategoryCoding::decodeDocument(bytes);
    } catch (const std::exception& error) {
        return Unreadable{QString::fromUtf8(error.what())};
    }
}

std::function<void(const QString&)>& flushObserver() {
    static auto* observer = new std::function<void(const QString&)>();  // read by saves until the end
    return *observer;
}

void reportFlushed(const QString& path) {
    if (const auto& observer = flushObserver()) observer(path);
}

void syncFolderOf(const QString& path) {
    const QString folderPath = QFileInfo(path).absolutePath();
    const QByteArray folder = QFile::encodeName(folderPath);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (::fsync(fd) == 0) reportFlushed(folderPath);
        ::close(fd);
    }
}

// What writeDurably does with an entry already at its path.
enum class AtPath {
    replace,    // the storage's own scratch file: truncated
    mustBeNew,  // a backup: the write fails and the entry is left as it is
};

// Writes bytes to a file that `createFlags` opens at `path` and flushes them
// to disk; errors name the file as `shown`. A write that fails removes the
// file again.
QString writeFlushed(const QString& path, const QString& shown, const QByteArray& bytes, int createFlags) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | createFlags | O_CLOEXEC, 0600);
    if (fd < 0) return QStringLiteral("Could not write %1: %2").arg(shown, errnoText(errno));
    const auto failed = [&](const QString& what, int error, bool open) {
        if (open) ::close(fd);
        ::unlink(native.constData());
        return QStringLiteral("Could not %1 %2: %3").arg(what, shown, errnoText(error));
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(QStringLiteral("write"), errno, true);
        }
        written += n;
    }
    if (::fsync(fd) != 0) return failed(QStringLiteral("flush"), errno, true);
    if (::close(fd) != 0) return failed(QStringLiteral("close"), errno, false);
    return {};
}

// Where a new backup is written until it is whole and on disk: a hidden name
// unlike any backup's, so that a copy cut off by a crash is never taken for
// one. One name per folder: every writer holds the write lock, so a file found
// there is a dead writer's leftover, replaced by the next backup.
QString partialBackupPath(const QString& path) {
    return QFileInfo(path).absolutePath() + QStringLiteral("/.categories-backup.partial");
}

// Writes bytes to `path` and flushes them to disk. A write that fails
// removes what it wrote: a cut-off copy under a good file's name would be
// taken for one. A backup appears under its name whole or not at all: it is
// written under its partial name and then given its own without replacing
// anything, so that an entry already at `path` is left as it is.
QString writeDurably(const QString& path, const QByteArray& bytes, AtPath atPath) {
    if (atPath == AtPath::replace) {
        if (QString error = writeFlushed(path, path, bytes, O_TRUNC); !error.isEmpty()) return error;
        reportFlushed(path);
        return {};
    }
    const QString partial = partialBackupPath(path);
    const QByteArray partialNative = QFile::encodeName(partial);
    if (::unlink(partialNative.constData()) != 0 && errno != ENOENT) {
        return QStringLiteral("Could not write %1: %2 cannot be removed (%3)")
            .arg(path, partial, errnoText(errno));
    }
    if (QString error = writeFlushed(partial, path, bytes, O_EXCL | O_NOFOLLOW); !error.isEmpty()) return error;
    if (const SafeFileMove::Result named = SafeFileMove::nameNewFile(partial, path); !named) {
        ::unlink(partialNative.constData());
        return QStringLiteral("Could not write %1: %2").arg(path, named.error);
    }
    reportFlushed(path);
    return {};
}

// A symbolic link whose target cannot be read is set aside as the link itself.
QString copyLinkAside(const QString& cachePath, const QString& target) {
    const QByteArray link = QFile::encodeName(cachePath);
    QByteArray pointsTo(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), pointsTo.data(), size_t(pointsTo.size()));
    if (length < 0) return QStringLiteral("Could not read %1: %2").arg(cachePath, errnoText(errno));
    pointsTo.truncate(length);
    if (::symlink(pointsTo.constData(), QFile::encodeName(target).constData()) != 0) {
        return QStringLiteral("Could not copy %1 to %2: %3").arg(cachePath, target, errnoText(errno));
    }
    return {};
}

// Byte copy of the categories file to its migration-backup name. Returns the
// copy's path, or an empty text when there is no file.
QString copyToMigrationBackup(const QString& cachePath, bool acceptIdenticalCopy) {
    if (!entryExists(cachePath)) return {};
    const QString target =
        cachePath + QStringLiteral(".migration-backup-") + CategoryCacheManager::backupStamp();
    QByteArray bytes;
    const QString readError = readAllBytes(cachePath, &bytes);
    if (!readError.isEmpty() && isSymbolicLink(cachePath)) {
        if (entryExists(target)) {
            throw StorageFileError(QStringLiteral("Could not copy %1 to %2: a file of that name already exists")
                                       .arg(cachePath, target));
        }
        if (const QString error = copyLinkAside(cachePath, target); !error.isEmpty()) {
            throw StorageFileError(error);
        }
        syncFolderOf(target);
        return target;
    }
    if (!readError.isEmpty()) {
        throw StorageFileError(QStringLiteral("Could not read %1: %2").arg(cachePath, readError));
    }
    if (entryExists(target)) {
        QByteArray existing;
        if (acceptIdenticalCopy && readAllBytes(target, &existing).isEmpty() && existing == bytes) {
            return target;
        }
        throw StorageFileError(QStringLiteral("Could not copy %1 to %2: a file of that name already exists")
                                   .arg(cachePath, target));
    }
    if (const QString error = writeDurably(target, bytes, AtPath::mustBeNew); !error.isEmpty())
        throw StorageFileError(error);
    syncFolderOf(target);
    return target;
}

// Encodes and puts the list in place; writeLocked() below logs its failure.
void replaceFile(const QString& cachePath, const QList<Category>& categories) {
    QByteArray bytes;
    try {
        bytes = CategoryCoding::encodeDocument(categories);
    } catch (const std::exception& error) {
        throw CategoryCacheError::saveError(QString::fromUtf8(error.what()));
    }

    // Never replace bytes we could not read: keep them where the user can find them.
    if (const FileContent current = readFile(cachePath); std::holds_alternative<Unreadable>(current)) {
        const QString& cause = std::get<Unreadable>(current).error;
        try {
            const QString backup = copyToMigrationBackup(cachePath, /*acceptIdenticalCopy=*/true);
            logSystem(QStringLiteral("The categories file could not be read (%1); it was set aside as %2")
                          .arg(cause, backup));
        } catch (const StorageFileError& error) {
            // The copy often fails for the very reason the file could not be
            // read; say that once.
            const QString setAside = error.description();
            throw CategoryCacheError::saveError(
                setAside == cause
                    ? QStringLiteral("The existing categories file could not be read or set aside: %1")
                          .arg(cause)
                    : QStringLiteral("The existing categories file cannot be read (%1) and could not be "
                                     "set aside: %2")
                          .arg(cause, setAside));
        }
    }

    const QString temporary = cachePath + QStringLiteral(".tmp");
    if (const QString error = writeDurably(temporary, bytes, AtPath::replace); !error.isEmpty()) {
        throw CategoryCacheError::saveError(error);
    }
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(cachePath);
    if (::rename(from.constData(), to.constData()) != 0) {
        throw CategoryCacheError::saveError(
            QStringLiteral("Could not replace %1: %2").arg(cachePath, errnoText(errno)));
    }
    syncFolderOf(cachePath);
}

// The write behind every save. The caller holds a WriteGuard.
void writeLocked(const QString& cachePath, const QList<Category>& categories) {
    try {
        replaceFile(cachePath, categories);
    } catch (const CategoryCacheError& error) {
        logSystem(QStringLiteral("Failed to save categories cache: ") + error.underlying());
        throw;
    }
}

// Takes the write lock for a save; a lock that cannot be taken is a failed
// save, logged as one.
void lockForSaving(std::optional<WriteGuard>& guard, const QString& cachePath,
                   std::chrono::milliseconds limit) {
    try {
        guard.emplace(cachePath, limit);
    } catch (const StorageFileError& error) {
        logSystem(QStringLiteral("Failed to save categories cache: ") + error.description());
        throw CategoryCacheError::saveError(error.description());
    }
}

void saveInternal(const QString& cachePath, std::chrono::milliseconds limit,
                  const QList<Category>& categories) {
    std::optional<WriteGuard> guard;
    lockForSaving(guard, cachePath, limit);
    writeLocked(cachePath, categories);
}

// Read-modify-write under the write lock (see CategoryCacheManager::update).
std::optional<QList<Category>> mergeLocked(const QString& cachePath, std::chrono::milliseconds limit,
                                           const CategoryCacheManager::MergeFn& merge,
                                           CategoryCacheManager::UnreadableFile whenUnreadable) {
    std::optional<WriteGuard> guard;
    lockForSaving(guard, cachePath, limit);
    const FileContent content = readFile(cachePath);
    if (const auto* unreadable = std::get_if<Unreadable>(&content)) {
        // replaceFile sets such a file aside before it writes.
        if (whenUnreadable == CategoryCacheManager::UnreadableFile::refuse) {
            throw CategoryCacheError::loadError(unreadable->error);
        }
    }
    std::optional<QList<Category>> onDisk;
    if (const auto* list = std::get_if<QList<Category>>(&content)) onDisk = *list;
    std::optional<QList<Category>> merged = merge(onDisk);
    if (!merged) return onDisk;
    writeLocked(cachePath, *merged);
    return merged;
}

// Imports the file of the earlier location once, when no current file exists.
void migrateFromOldCacheIfNeeded(const QString& cachePath, std::chrono::milliseconds limit) {
    if (entryExists(cachePath)) return;
    const QString earlier = CategoryCacheManager::earlierCacheFilePath();
    if (!QFileInfo::exists(earlier)) return;

    const auto fail = [](const QString& error) {
        logSystem(QStringLiteral("Failed to migrate from old cache: ") + error);
        return CategoryCacheError::loadError(error);
    };
    std::optional<WriteGuard> guard;
    try {
        guard.emplace(cachePath, limit);
    } catch (const StorageFileError& error) {
        throw fail(error.description());
    }
    if (entryExists(cachePath)) return;  // another manager or process imported it meanwhile
    const FileContent content = readFile(earlier);
    if (const auto* unreadable = std::get_if<Unreadable>(&content)) throw fail(unreadable->error);
    if (std::holds_alternative<NoFile>(content)) return;
    try {
        writeLocked(cachePath, std::get<QList<Category>>(content));
    } catch (const CategoryCacheError& error) {
        throw fail(error.description());
    }
    const QString renamed =
        earlier + QStringLiteral(".migrated-") + QString::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray from = QFile::encodeName(earlier);
    const QByteArray to = QFile::encodeName(renamed);
    if (::rename(from.constData(), to.constData()) != 0) {
        throw fail(QStringLiteral("Could not rename %1: %2").arg(earlier, errnoText(errno)));
    }
}

QList<Category> loadInternal(const QString& cachePath, std::chrono::milliseconds limit) {
    migrateFromOldCacheIfNeeded(cachePath, limit);
    const FileContent content = readFile(cachePath);
    if (std::holds_alternative<NoFile>(content)) throw CategoryCacheError::cacheNotFound();
    if (const auto* unreadable = std::get_if<Unreadable>(&content)) {
        logSystem(QStringLiteral("Failed to load categories cache: ") + unreadable->error);
        throw CategoryCacheError::loadError(unreadable->error);
    }
    return std::get<QList<Category>>(content);
}

}  // namespace

StorageFileError::StorageFileError(const QString& description)
    : std::runtime_error(description.toStdString()) {}

CategoryCacheError::CategoryCacheError(Kind kind, const QString& underlying)
    : std::runtime_error([&] {
          switch (kind) {
          case Kind::saveError:
              return (QStringLiteral("Failed to save categories cache: ") + underlying).toStdString();
          case Kind::loadError:
              return (QStringLiteral("Failed to load categories cache: ") + underlying).toStdString();
          case Kind::cacheNotFound: break;
          }
          return std::string("Categories cache file not found");
      }()),
      kind_(kind),
      underlying_(underlying) {}

CategoryCacheError CategoryCacheError::saveError(const QString& underlying) {
    return CategoryCacheError(Kind::saveError, underlying);
}
CategoryCacheError CategoryCacheError::loadError(const QString& underlying) {
    return CategoryCacheError(Kind::loadError, underlying);
}
CategoryCacheError CategoryCacheError::cacheNotFound() { return CategoryCacheError(Kind::cacheNotFound, {}); }

CategoryStoreError::CategoryStoreError(Kind kind)
    : std::runtime_error("No generation task was provided by the AI service"), kind_(kind) {}

CategoryStoreError CategoryStoreError::noGenerationTaskProvided() {
    return CategoryStoreError(Kind::noGenerationTaskProvided);
}

struct CategoryCacheManager::Shared {
    QString cacheFilePath;
    std::atomic<bool> alive{true};
    std::atomic<std::chrono::milliseconds::rep> lockWaitLimit{defaultLockWaitLimit.count()};

    std::chrono::milliseconds limit() const { return std::chrono::milliseconds(lockWaitLimit.load()); }
};

CategoryCacheManager::CategoryCacheManager() : shared_(std::make_shared<Shared>()) {
    const QString folder = storageFolder();
    if (const QString error = UserFolders::makePrivateFolder(folder); !error.isEmpty()) {
        throw StorageFileError(error);
    }
    cacheFilePath_ = folder + QLatin1Char('/') + kFileName;
    shared_->cacheFilePath = cacheFilePath_;
}

CategoryCacheManager::~CategoryCacheManager() {
    // Queued background saves see this and do nothing; one already running ends.
    shared_->alive.store(false);
}

void CategoryCacheManager::setLockWaitLimit(std::chrono::milliseconds limit) {
    shared_->lockWaitLimit.store(limit.count());
}

std::chrono::milliseconds CategoryCacheManager::lockWaitLimit() const { return shared_->limit(); }

void CategoryCacheManager::save(const QList<Category>& categories) {
    const QString path = cacheFilePath_;
    const std::chrono::milliseconds limit = lockWaitLimit();
    fileAccess_.runSync([&] { saveInternal(path, limit, categories); });
}

QList<Category> CategoryCacheManager::load() {
    const QString path = cacheFilePath_;
    const std::chrono::milliseconds limit = lockWaitLimit();
    return fileAccess_.runSync([&] { return loadInternal(path, limit); });
}

std::optional<QList<Category>> CategoryCacheManager::update(const MergeFn& change, UnreadableFile unreadable) {
    const QString path = cacheFilePath_;
    const std::chrono::milliseconds limit = lockWaitLimit();
    return fileAccess_.runSync([&] {
        try {
            return mergeLocked(path, limit, change, unreadable);
        } catch (const CategoryCacheError& error) {
            if (error.kind() == CategoryCacheError::Kind::loadError) {
                logSystem(QStringLiteral("Failed to load categories cache: ") + error.underlying());
            }
            throw;
        }
    });
}

QString CategoryCacheManager::createBackup() {
    const QString path = cacheFilePath_;
    const std::chrono::milliseconds limit = lockWaitLimit();
    return fileAccess_.runSync([&] {
        const WriteGuard guard(path, limit);
        return copyToMigrationBackup(path, /*acceptIdenticalCopy=*/false);
    });
}

void CategoryCacheManager::saveInBackground(QList<Category> categories) {
    std::shared_ptr<Shared> shared = shared_;
    fileAccess_.run([shared, categories = std::move(categories)] {
        if (!shared->alive.load()) return;
        try {
            saveInternal(shared->cacheFilePath, shared->limit(), categories);
        } catch (const std::exception& error) {
            logSystem(QStringLiteral("Background cache save failed: ") + QString::fromUtf8(error.what()));
        }
    });
}

void CategoryCacheManager::mergeInBackground(MergeFn merge) {
    std::shared_ptr<Shared> shared = shared_;
    fileAccess_.run([shared, merge = std::move(merge)] {
        if (!shared->alive.load()) return;
        try {
            mergeLocked(shared->cacheFilePath, shared->limit(), merge, UnreadableFile::refuse);
        } catch (const std::exception& error) {
            logSystem(QStringLiteral("Background cache save failed: ") + QString::fromUtf8(error.what()));
        }
    });
}

void CategoryCacheManager::waitForQueuedWork() {
    fileAccess_.runSync([] {});
}

bool CategoryCacheManager::waitForQueuedWork(std::chrono::milliseconds limit) {
    return fileAccess_.waitForIdle(limit);
}

std::optional<qint64> CategoryCacheManager::getCacheFileSize() const {
    const QFileInfo info(cacheFilePath_);
    if (!info.exists()) return std::nullopt;
    return info.size();
}

void CategoryCacheManager::deleteCacheFile() {
    const QString path = cacheFilePath_;
    const std::chrono::milliseconds limit = lockWaitLimit();
    fileAccess_.runSync([&] {
        const WriteGuard guard(path, limit);
        QFile file(path);
        if (file.exists() && !file.remove()) {
            throw StorageFileError(QStringLiteral("Could not remove %1: %2").arg(path, file.errorString()));
        }
    });
}

void CategoryCacheManager::writeFileDurably(const QString& path, const QByteArray& bytes) {
    if (const QString error = writeDurably(path, bytes, AtPath::mustBeNew); !error.isEmpty())
        throw StorageFileError(error);
    syncFolderOf(path);
}

void CategoryCacheManager::setFlushObserverForTesting(std::function<void(const QString&)> observer) {
    flushObserver() = std::move(observer);
}

QString CategoryCacheManager::storageFolder() { return UserFolders::appDataFolder(); }

QString CategoryCacheManager::defaultCacheFilePath() { return storageFolder() + QLatin1Char('/') + kFileName; }

QString CategoryCacheManager::earlierCacheFilePath() {
    return UserFolders::dataHome() + QLatin1Char('/') + kEarlierFolder + QLatin1Char('/') + kFileName;
}

QString CategoryCacheManager::backupStamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

}  // namespace sorvane
