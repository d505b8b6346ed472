/*
 * Gives storage tests their sample categories, direct file access and a rival holder of the write
 * lock. The category builders fill in fixed values, so the same arguments give the same record
 * each time. Bytes are written and read without the storage code, to set up a file or look at what
 * was left on disk. ForeignWriteLock takes its lock in the constructor, then hands the descriptor
 * to a thread that closes it on release() or after a time limit.
 */
#pragma once

#include "model/Category.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane::test {

// Runs a coroutine to completion and rethrows its error.
template <typename T>
T runTask(QCoro::Task<T>&& task) {
    return runToCompletion(std::move(task));
}

inline Category makeCategory(const QString& name,
                             const QStringList& descriptions = {QStringLiteral("about it")},
                             Category::EmbeddingStatus status = Category::EmbeddingStatus::pending,
                             std::vector<std::vector<float>> embeddings = {}, const QString& path = {}) {
    Category category;
    category.name = name;
    category.descriptions = descriptions;
    category.embeddings = std::move(embeddings);
    // An empty path is derived from the name: "Mine" gets "/srv/Mine".
    category.path = path.isEmpty() ? QStringLiteral("/srv/%1").arg(name) : path;
    category.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    category.embeddingStatus = status;
    return category;
}

inline Category readyCategory(const QString& name, float value = 0.5f,
                              const QStringList& descriptions = {QStringLiteral("about it")}) {
    // There is one embedding of four equal values whatever the number of descriptions, which
    // matches the single default description.
    return makeCategory(name, descriptions, Category::EmbeddingStatus::ready, {std::vector<float>(4, value)});
}

inline QStringList namesOf(const QList<Category>& categories) {
    QStringList names;
    for (const Category& category : categories) names.append(category.name);
    return names;
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    // QFile does not create missing parent folders when it opens a file, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// A file that cannot be opened gives empty bytes, not an error.
inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Files in `folder` whose names start with `prefix`.
inline QStringList filesStartingWith(const QString& folder, const QString& prefix) {
    // The prefix becomes part of a wildcard pattern, so "*", "?" or "[" in it would not be taken
    // literally. Hidden lets names that start with a dot match too.
    return QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name);
}

// Holds the categories file's write lock as another process would, until
// release() or until `giveUpAfter` has passed: code that would wait for it
// forever then goes on, and its test fails instead of hanging.
class ForeignWriteLock {
public:
    explicit ForeignWriteLock(const QString& cachePath,
                              std::chrono::seconds giveUpAfter = std::chrono::seconds(20)) {
        QDir().mkpath(QFileInfo(cachePath).absolutePath());
        const QByteArray lockPath = QFile::encodeName(cachePath + QStringLiteral(".lock"));
        // Its own open file: flock keeps it apart from the code's own opening.
        fd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // This blocks without a limit while another open file has the lock; giveUpAfter only
        // starts to count in the thread below.
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
        holder_ = std::thread([this, giveUpAfter] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers a release() that came before this wait began, as well as
            // spurious wakeups.
            released_.wait_for(lock, giveUpAfter, [this] { return releasing_; });
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        });
    }
    ~ForeignWriteLock() { release(); }
    ForeignWriteLock(const ForeignWriteLock&) = delete;
    ForeignWriteLock& operator=(const ForeignWriteLock&) = delete;

    // Tells whether the constructor got the lock; it stays true after the lock is let go.
    bool held() const { return held_; }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that the change cannot fall between the holder's check and
            // its wait, where the wakeup would be lost.
            releasing_ = true;
        }
        released_.notify_all();
        // After the join the descriptor is closed, so the lock is free when release() returns. A
        // second call, such as the destructor's, finds nothing to join.
        if (holder_.joinable()) holder_.join();
    }

private:
    int fd_ = -1;
    bool held_ = false;
    bool releasing_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread holder_;
};

}  // namespace sorvane::test
