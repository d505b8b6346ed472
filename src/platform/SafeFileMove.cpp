#include "platform/SafeFileMove.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace sorvane::SafeFileMove {

namespace {

testing::Hooks g_hooks;

int renameNoReplace(const char* from, const char* to) {
    return g_hooks.renameNoReplace ? g_hooks.renameNoReplace(from, to) : testing::realRenameNoReplace(from, to);
}

int linkFile(const char* from, const char* to) {
    return g_hooks.link ? g_hooks.link(from, to) : testing::realLink(from, to);
}

int unlinkFile(const char* path) { return g_hooks.unlink ? g_hooks.unlink(path) : testing::realUnlink(path); }

int openUnnamed(const char* folder) {
    return g_hooks.openUnnamed ? g_hooks.openUnnamed(folder) : testing::realOpenUnnamed(folder);
}

int nameUnnamed(int fd, const char* to) {
    return g_hooks.nameUnnamed ? g_hooks.nameUnnamed(fd, to) : testing::realNameUnnamed(fd, to);
}

Result failure(int error) { return Result{false, qt_error_string(error)}; }

Result failure(const QString& text) { return Result{false, text}; }

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// errno values by which a file system says it has no such operation.
bool isUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Closes a descriptor on every path out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the close's own error: on some file systems a
    // failed write shows only there.
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Opens `path` for reading, never through a link, into `in`; fails unless
// what it opened is a regular file, described then by `info`.
Result openRegularFile(const QByteArray& path, FileDescriptor& in, struct stat& info) {
    in.reset(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return failure(errno);
    if (::fstat(in.get(), &info) != 0) return failure(errno);
    if (!S_ISREG(info.st_mode)) return failure(QStringLiteral("Not a regular file"));
    return Result{true, {}};
}

enum class Placement { placed, unsupported, failed };

// Gives `from` the name `to` unless something already has that name. Without
// an atomic no-replace rename the file gets a second name by link (which also
// refuses an existing name) and loses the first.
Placement placeWithoutReplacing(const QByteArray& from, const QByteArray& to, int& error) {
    if (renameNoReplace(from.constData(), to.constData()) == 0) return Placement::placed;
    error = errno;
    if (!isUnsupported(error)) return Placement::failed;

    if (linkFile(from.constData(), to.constData()) != 0) {
        error = errno;
        // No hard links either (FAT, some network shares).
        if (error == EPERM || isUnsupported(error)) return Placement::unsupported;
        return Placement::failed;
    }
    if (unlinkFile(from.constData()) != 0) {
        error = errno;
        unlinkFile(to.constData());
        return Placement::failed;
    }
    return Placement::placed;
}

bool writeAll(int fd, const char* data, size_t length, int& error) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Copies the whole content of `source` into the fresh descriptor `target`,
// carries over permissions and times and flushes it to the disk.
bool copyContent(int source, const struct stat& info, int target, int& error) {
    if (::lseek(source, 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (got == 0) break;
        if (!writeAll(target, buffer.constData(), static_cast<size_t>(got), error)) return false;
    }
    // Permissions and times are courtesy: a file system that refuses them
    // still holds the complete content.
    (void)::fchmod(target, info.st_mode & 0777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)::futimens(target, times);
    if (::fsync(target) != 0) {
        error = errno;
        return false;
    }
    return true;
}

QByteArray parentFolder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

void syncFolder(const QByteArray& folder) {
    FileDescriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) (void)::fsync(fd.get());
}

// Whether the file copied from `source` (open as `fd`, as it was when the copy
// began) is still the file at that path, unwritten: otherwise removing the
// path would lose what was written meanwhile, or a different file.
bool sourceUnchanged(int fd, const struct stat& before, const QByteArray& source) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size != before.st_size ||
        now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        return false;
    }
    struct stat atPath {};
    return ::lstat(source.constData(), &atPath) == 0 && atPath.st_dev == before.st_dev &&
           atPath.st_ino == before.st_ino;
}

// Removes the source once its copy is in place; when it cannot be removed, or
// is no longer the file that was copied, the copy goes again, so that the file
// never exists twice after a "move" and nothing unsaved is deleted.
Result finishCopyMove(int sourceFd, const struct stat& info, const QByteArray& source,
                      const QByteArray& target) {
    syncFolder(parentFolder(target));
    if (!sourceUnchanged(sourceFd, info, source)) {
        unlinkFile(target.constData());
        return failure(QStringLiteral("The file changed while it was being moved"));
    }
    if (unlinkFile(source.constData()) != 0) {
        const int error = errno;
        unlinkFile(target.constData());
        return failure(error);
    }
    return Result{true, {}};
}

// Copies straight into a new file created exclusively under the final name:
// the last resort on file systems with neither no-replace renames nor links.
Result copyUnderFinalName(int source, const struct stat& info, const QByteArray& sourcePath,
                          const QByteArray& target) {
    FileDescriptor out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return failure(errno);
    int error = 0;
    if (!copyContent(source, info, out.get(), error) || out.close() != 0) {
        if (error == 0) error = errno;
        unlinkFile(target.constData());
        return failure(error);
    }
    return finishCopyMove(source, info, sourcePath, target);
}

constexpr char kTemporaryPrefix[] = ".sorvane-move-";
constexpr int kTemporarySuffixLength = 6;  // what mkostemp puts for "XXXXXX"
constexpr time_t kStaleAfterSeconds = 60 * 60;

bool isOurTemporaryName(const char* name) {
    const size_t prefix = sizeof(kTemporaryPrefix) - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
    if (std::strlen(name) != prefix + kTemporarySuffixLength) return false;
    for (const char* c = name + prefix; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

// Removes the hidden partial copies that a move killed while copying left in
// `folder`: only regular files under our temporary name, of this user, with
// one link, untouched for an hour (a move still copying writes to its file).
void removeStaleTemporaries(const QByteArray& folder) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    const time_t now = ::time(nullptr);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!isOurTemporaryName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) continue;
        if (now - info.st_mtim.tv_sec < kStaleAfterSeconds) continue;
        unlinkFile((folder + '/' + entry->d_name).constData());
    }
    ::closedir(dir);
}

// The copy without any name until it is complete and on disk; nothing is
// left if the process dies meanwhile. `unsupported` when the file system
// has no unnamed files.
Placement copyIntoUnnamedFile(int source, const struct stat& info, const QByteArray& target, int& error) {
    FileDescriptor out(openUnnamed(parentFolder(target).constData()));
    if (!out.valid()) {
        error = errno;
        return (isUnsupported(error) || error == EISDIR) ? Placement::unsupported : Placement::failed;
    }
    if (!copyContent(source, info, out.get(), error)) return Placement::failed;
    if (nameUnnamed(out.get(), target.constData()) != 0) {
        error = errno;
        // Some file systems open unnamed files but cannot link them.
        return (isUnsupported(error) || error == EPERM) ? Placement::unsupported : Placement::failed;
    }
    if (out.close() != 0) {
        error = errno;
        unlinkFile(target.constData());
        return Placement::failed;
    }
    return Placement::placed;
}

Result copyAcross(const QByteArray& sourcePath, const QByteArray& target) {
    FileDescriptor in;
    struct stat info {};
    if (Result opened = openRegularFile(sourcePath, in, info); !opened) return opened;

    int unnamedError = 0;
    switch (copyIntoUnnamedFile(in.get(), info, target, unnamedError)) {
    case Placement::placed: return finishCopyMove(in.get(), info, sourcePath, target);
    case Placement::failed: return failure(unnamedError);
    case Placement::unsupported: break;
    }

    // The partial copy lives under a hidden name of its own until it is
    // complete and on disk.
    removeStaleTemporaries(parentFolder(target));
    QByteArray temporary = parentFolder(target) + '/' + kTemporaryPrefix + "XXXXXX";
    FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.valid()) return failure(errno);

    int error = 0;
    if (!copyContent(in.get(), info, out.get(), error) || out.close() != 0) {
        if (error == 0) error = errno;
        unlinkFile(temporary.constData());
        return failure(error);
    }

    switch (placeWithoutReplacing(temporary, target, error)) {
    case Placement::placed: return finishCopyMove(in.get(), info, sourcePath, target);
    case Placement::unsupported:
        unlinkFile(temporary.constData());
        return copyUnderFinalName(in.get(), info, sourcePath, target);
    case Placement::failed: break;
    }
    unlinkFile(temporary.constData());
    return failure(error);
}

}  // namespace

ItemKind kindOf(const QString& path) {
    if (path.isEmpty()) return ItemKind::missing;
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) return ItemKind::missing;
    return S_ISREG(info.st_mode) ? ItemKind::regularFile : ItemKind::other;
}

bool nothingAt(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

QString whyNotRegularFile(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no such file");
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) return qt_error_string(errno);
    if (S_ISREG(info.st_mode)) return {};
    if (S_ISLNK(info.st_mode)) return QStringLiteral("it is a symbolic link");
    if (S_ISDIR(info.st_mode)) return QStringLiteral("it is a folder");
    return QStringLiteral("it is not a regular file");
}

std::optional<FileIdentity> identityOf(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    struct statx info {};
    if (::statx(AT_FDCWD, encoded(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
                &info) != 0 ||
        !(info.stx_mask & STATX_TYPE) || !S_ISREG(info.stx_mode)) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.inode = info.stx_ino;
    if (info.stx_mask & STATX_BTIME) {
        identity.birthTimeNs = qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    }
    return identity;
}

Result moveFile(const QString& sourcePath, const QString& targetPath) {
    if (sourcePath.isEmpty() || targetPath.isEmpty()) return failure(ENOENT);
    const QByteArray source = encoded(sourcePath);
    const QByteArray target = encoded(targetPath);

    struct stat info {};
    if (::lstat(source.constData(), &info) != 0) return failure(errno);
    if (!S_ISREG(info.st_mode)) return failure(QStringLiteral("Not a regular file"));

    int error = 0;
    switch (placeWithoutReplacing(source, target, error)) {
    case Placement::placed: return Result{true, {}};
    case Placement::unsupported: {
        FileDescriptor in;
        struct stat opened {};
        if (Result result = openRegularFile(source, in, opened); !result) return result;
        return copyUnderFinalName(in.get(), opened, source, target);
    }
    case Placement::failed: break;
    }
    if (error == EXDEV) return copyAcross(source, target);
    return failure(error);
}

Result nameNewFile(const QString& fromPath, const QString& toPath) {
    if (fromPath.isEmpty() || toPath.isEmpty()) return failure(ENOENT);
    const QByteArray from = encoded(fromPath);
    const QByteArray to = encoded(toPath);
    int error = 0;
    switch (placeWithoutReplacing(from, to, error)) {
    case Placement::placed: return Result{true, {}};
    case Placement::failed: return failure(error);
    case Placement::unsupported: break;
    }
    // Neither call is there to refuse a taken name: the caller's check and
    // lock stand in for them, and the name is looked at once more.
    if (!nothingAt(toPath)) return failure(EEXIST);
    if (::rename(from.constData(), to.constData()) != 0) return failure(errno);
    return Result{true, {}};
}

namespace testing {

ScopedHooks::ScopedHooks(const Hooks& hooks) : previous_(g_hooks) { g_hooks = hooks; }

ScopedHooks::~ScopedHooks() { g_hooks = previous_; }

int realRenameNoReplace(const char* from, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int realLink(const char* from, const char* to) { return ::link(from, to); }

int realUnlink(const char* path) { return ::unlink(path); }

int realOpenUnnamed(const char* folder) { return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }

int realNameUnnamed(int fd, const char* to) {
    // Through /proc the file is linked with the caller's own rights; linking
    // the descriptor itself (AT_EMPTY_PATH) needs a capability most users lack.
    if (::access("/proc/self/fd", F_OK) == 0) {
        char viaProc[64];
        std::snprintf(viaProc, sizeof viaProc, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, viaProc, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
    }
    if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0) return 0;
    if (errno == ENOENT) errno = EOPNOTSUPP;  // no /proc and no right to link a descriptor
    return -1;
}

}  // namespace testing

}  // namespace sorvane::SafeFileMove
