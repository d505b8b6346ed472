#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct zip;

namespace sorvane {

class RegularFile;

// A folder named "sorvane-unpack-<new UUID>" directly under the temporary
// directory, mode 0700, removed with everything in it when the object goes
// away, whatever way the owner leaves.
class TemporaryFolder {
public:
    // What every such folder's name starts with.
    static QString namePrefix() { return QStringLiteral("sorvane-unpack-"); }
    // Removes the folders of this kind under the temporary directory that a
    // killed process left behind: owned by this user, real folders (not
    // links), unchanged for at least maxAgeSeconds. Returns how many went.
    static int removeStale(qint64 maxAgeSeconds = 3600);

    // Creates the folder; isValid() is false (and error() tells why) when it
    // could not be made.
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    const QString& path() const { return path_; }
    const QString& error() const { return error_; }
    // Removes the folder now (idempotent).
    void remove();

private:
    QString path_;
    QString error_;
};

// Bounds of one unpacking; an archive that goes beyond any of them is a
// failure (a zip bomb), not a partial success.
struct ZipLimits {
    qint64 maxEntries = 20000;
    qint64 maxTotalBytes = qint64(512) * 1024 * 1024;
};

// Unpacks whole archives with the safety rules for files from strangers:
// every entry's CRC-32 is checked against the bytes written; entry names that
// are absolute or have a ".." component are refused; symbolic links are never
// created (an archive holding one is refused as a whole); encrypted entries
// are refused; the number of entries and the unpacked bytes are capped.
// Any refusal or damage fails the whole unpacking; what was written so far
// stays in the folder for its owner to remove.
namespace ZipReader {

// nullopt on success, else a one-line description of the failure.
std::optional<QString> unpack(const QString& archivePath, const QString& folder, const ZipLimits& limits = {});
std::optional<QString> unpackBuffer(const QByteArray& archive, const QString& folder,
                                    const ZipLimits& limits = {});

// The CRC-32 (IEEE 802.3) of a byte range, continuing from crc.
quint32 crc32(quint32 crc, const char* data, qsizetype size);

}  // namespace ZipReader

// A few entries of an archive read into memory, for callers that need one
// small part (a cover, a preview picture) and not the whole archive on disk.
// The directory is checked as unpack() checks it, and each entry read against
// its size and CRC-32.
class ZipEntryReader {
public:
    // nullptr, with error set, when the file is no archive or is refused.
    static std::unique_ptr<ZipEntryReader> open(const QString& archivePath, QString* error,
                                                const ZipLimits& limits = {});
    // The same for a file already opened; the reader reads through its descriptor.
    static std::unique_ptr<ZipEntryReader> open(const RegularFile& file, QString* error,
                                                const ZipLimits& limits = {});
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    // The names of the file entries as stored (folders left out).
    QStringList fileNames() const;
    // The bytes of the entry named exactly `name`; nullopt, with error set,
    // when there is none, it holds more than maxBytes, or it is damaged.
    std::optional<QByteArray> read(const QString& name, qint64 maxBytes, QString* error) const;

private:
    explicit ZipEntryReader(zip* archive);
    zip* archive_;
};

}  // namespace sorvane
