/*
 * Opens a path, asks the open descriptor what it is, and hands out an object only for a regular
 * file. That object owns the descriptor: moving passes it on, and the destructor closes it. Both
 * readAll() forms end in read(), which takes an explicit offset, so reads do not depend on a
 * shared file position. Failures come back as an absent value or false, with a text for callers
 * that passed an error pointer.
 */
#include "platform/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString kindName(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("a special file");
}

}  // namespace

std::optional<RegularFile> RegularFile::open(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open of a pipe without a writer from waiting
    // forever; it changes nothing for regular files.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, because building the message may make calls that change errno.
        const int code = errno;
        setError(error, code == ELOOP ? QStringLiteral("Not a regular file (a symbolic link)") : systemError(code));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Taken before close(), which can overwrite errno with its own result.
        const int code = errno;
        ::close(fd);
        setError(error, systemError(code));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("Not a regular file (%1)").arg(kindName(info.st_mode)));
        return std::nullopt;
    }
    // From here the object owns fd; each earlier failure after the open had to close it by hand.
    return RegularFile(fd, qint64(info.st_size));
}

// On failure *data keeps what it held, since it is assigned only after the whole read succeeded.
bool RegularFile::readAll(const QString& path, QByteArray* data, QString* error, qint64 maxBytes) {
    std::optional<RegularFile> file = open(path, error);
    if (!file) return false;
    std::optional<QByteArray> bytes = file->readAll(error, maxBytes);
    if (!bytes) return false;
    *data = std::move(*bytes);
    return true;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The path works only inside this process and while this object holds the descriptor; after a
// close the number may name another file.
QString RegularFile::descriptorPath() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

// A result shorter than length means the file ended there, not an error. A length of zero or less
// gives empty bytes without touching the file.
std::optional<QByteArray> RegularFile::read(qint64 offset, qint64 length, QString* error) const {
    QByteArray bytes;
    if (length <= 0) return bytes;
    // The full length is allocated before anything is read, so the cost follows the request, not
    // the file's size.
    bytes.resize(qsizetype(length));
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (got < 0) {
            // A signal interrupted the call before it read anything; the same range is asked for
            // again.
            if (errno == EINTR) continue;
            setError(error, systemError(errno));
            return std::nullopt;
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

std::optional<QByteArray> RegularFile::readAll(QString* error, qint64 maxBytes) const {
    // The size at opening is a hint only: a file that grew is read to its
    // end, in steps, up to maxBytes.
    QByteArray all;
    qint64 offset = 0;
    // The 64 KB minimum also serves files that report size 0 yet have content. A 10-byte file asks
    // for 65536, gets 10, and ends on the short read.
    qint64 step = std::max<qint64>(size_, 64 * 1024);
    while (maxBytes < 0 || offset < maxBytes) {
        // The cap trims the last step: with a size of 200000 and maxBytes 150000, one read of
        // 150000 ends the loop.
        const qint64 want = maxBytes < 0 ? step : std::min(step, maxBytes - offset);
        std::optional<QByteArray> bytes = read(offset, want, error);
        if (!bytes) return std::nullopt;
        if (bytes->isEmpty()) break;
        offset += bytes->size();
        all.append(*bytes);
        if (bytes->size() < want) break;
        // The first step already covered the size at opening, so later ones only look for growth
        // and usually find the end.
        step = 1024 * 1024;
    }
    return all;
}

}  // namespace sorvane
