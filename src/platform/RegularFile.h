#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvane {

// A file opened for reading only when it is a regular file. Every reader of
// outside files opens through here: a named pipe, a device, a socket or a
// folder given a document's name would otherwise block the reader or feed it
// endless bytes. The open never blocks (O_NONBLOCK), never follows a symbolic
// link in the last path component (O_NOFOLLOW), and fstat decides what was
// opened, so nothing can be swapped in between the check and the read.
class RegularFile {
public:
    // Absent when the path cannot be opened or is not a regular file; error
    // then says why in a few words ("Not a regular file (a named pipe)", or
    // the system's text such as "No such file or directory").
    static std::optional<RegularFile> open(const QString& path, QString* error = nullptr);
    // Opens and reads at most maxBytes from the start (the whole file by
    // default); false with error set when that fails.
    static bool readAll(const QString& path, QByteArray* data, QString* error,
                        qint64 maxBytes = -1);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int descriptor() const { return fd_; }
    // The size when it was opened.
    qint64 size() const { return size_; }
    // A path that opens this very file (not whatever now stands at the
    // original path), for libraries that only take a path.
    QString descriptorPath() const;

    // Up to length bytes from offset; absent (error set) on a read error.
    std::optional<QByteArray> read(qint64 offset, qint64 length, QString* error = nullptr) const;
    // Everything from the start, at most maxBytes when it is not negative.
    std::optional<QByteArray> readAll(QString* error = nullptr, qint64 maxBytes = -1) const;

private:
    RegularFile(int fd, qint64 size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    qint64 size_ = 0;
};

}  // namespace sorvane
