/*
 * Unpacks ZIP archives into a folder, or reads single entries into memory, under limits on entry
 * count and size. Both ways first check the whole archive directory for unsafe names, links,
 * special files, encryption and declared sizes, so a refusal there comes before any entry is read.
 * Entry data then flows in pieces through one streaming function, which compares it with the
 * declared size and CRC-32 and passes it to a sink, either a file or a byte array. Failures travel
 * as an optional message, where absent means success. The temporary folder class stands apart: it
 * makes a private folder and deletes it at the end of its life.
 */
#include "platform/ZipArchive.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

// On failure path_ stays empty and error_ says why, so remove() then does nothing.
TemporaryFolder::TemporaryFolder() {
    const QString candidate =
        QDir(QDir::tempPath()).filePath(namePrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray native = QFile::encodeName(candidate);
    // mkdir fails when the name exists, even as a link, so a folder made by someone else is not
    // taken over. Mode 0700 keeps other users out.
    if (::mkdir(native.constData(), 0700) != 0) {
        // The temporary directory itself may be missing: create its parents
        // (the new folder itself must not exist yet).
        const int first = errno;
        // Retries once, and just for a missing parent. The message below uses the error saved from
        // the first attempt, since later calls may change errno.
        if (first == ENOENT && QDir().mkpath(QDir::tempPath()) && ::mkdir(native.constData(), 0700) == 0) {
            path_ = candidate;
            return;
        }
        error_ = QStringLiteral("Could not create the folder %1: %2")
                     .arg(candidate, QString::fromLocal8Bit(std::strerror(first)));
        return;
    }
    path_ = candidate;
}

TemporaryFolder::~TemporaryFolder() { remove(); }

// Clears folders left behind by processes that did not get to their destructor. Returns how many
// were removed completely; a partly deleted one is not counted.
int TemporaryFolder::removeStale(qint64 maxAgeSeconds) {
    const QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList({namePrefix() + QLatin1Char('*')},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    const time_t now = ::time(nullptr);
    int removed = 0;
    for (const QString& name : names) {
        const QString path = temp.filePath(name);
        struct stat info {};
        // lstat: a link under our name is someone else's doing and stays.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;
        // Takes just real folders of the current user, since a shared temporary directory can hold
        // the same prefix from others.
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
        // Age runs from the folder's own modification time, which changes when something directly
        // inside it is added or removed. A limit of 3600 spares a folder changed 50 minutes ago.
        if (now - info.st_mtime < maxAgeSeconds) continue;  // maybe a reading still at work
        if (QDir(path).removeRecursively()) ++removed;
    }
    return removed;
}

// May be called early and again by the destructor: the cleared path makes the second call do
// nothing.
void TemporaryFolder::remove() {
    if (path_.isEmpty()) return;
    // removeRecursively does not follow symbolic links into other folders.
    QDir(path_).removeRecursively();
    path_.clear();
}

namespace ZipReader {

namespace {

// Works out, at compile time, the CRC-32 step for each byte value, lowest bit first, so crc32()
// needs one lookup per byte instead of eight shifts.
constexpr std::array<quint32, 256> makeCrcTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

// Discards rather than closes: the archives are just read, so there is nothing to write back.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

// An open entry depends on its archive and has to be closed before it.
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// Closes the descriptor on each way out of the unpacking loop, early returns included.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

QString libzipError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, which may free the text.
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString archiveError(zip_t* archive) { return QString::fromUtf8(zip_error_strerror(zip_get_error(archive))); }

// The entry name split into safe components, or nullopt when it must be
// refused. Empty and "." components are dropped.
std::optional<QStringList> safeComponents(const QByteArray& rawName) {
    // Works on the raw bytes before decoding: a NUL would end the name early in system calls, and
    // a leading slash would make it absolute.
    if (rawName.contains('\0')) return std::nullopt;
    if (rawName.startsWith('/')) return std::nullopt;
    const QString name = QString::fromUtf8(rawName);
    QStringList result;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".")) continue;
        // Refuses ".." wherever it stands instead of resolving it: "a/../b" is refused although it
        // stays inside, while "a//./b.txt" becomes "a" and "b.txt".
        if (part == QLatin1String("..")) return std::nullopt;
        result.append(part);
    }
    return result;
}

// Makes each folder of components[0, count) below root; refuses to pass
// through anything that is not a real folder.
bool makeFolders(const QString& root, const QStringList& components, qsizetype count, QString* error) {
    QString path = root;
    for (qsizetype i = 0; i < count; ++i) {
        path += QLatin1Char('/') + components[i];
        const QByteArray native = QFile::encodeName(path);
        // Several entries often share parent folders, so one that already exists is normal and
        // goes on to the check below.
        if (::mkdir(native.constData(), 0700) == 0) continue;
        if (errno != EEXIST) {
            *error = QStringLiteral("Could not create a folder for an entry: ") +
                     QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        struct stat info {};
        // lstat does not follow links, so a link to a folder counts as a collision too and cannot
        // lead an entry outside the root.
        if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            *error = QStringLiteral("An entry's folder collides with a file");
            return false;
        }
    }
    return true;
}

// Refuses the whole archive before anything is read when any entry is unsafe
// or the declared sizes already exceed the cap.
std::optional<QString> checkDirectory(zip_t* archive, const ZipLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return QStringLiteral("Unreadable archive directory");
    if (count > limits.maxEntries) return QStringLiteral("Archive has too many entries (%1)").arg(count);
    qint64 declaredTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName) return QStringLiteral("Unreadable entry name: ") + archiveError(archive);
        // unpackArchive relies on this test: it takes the components of the same names without
        // checking again.
        if (!safeComponents(QByteArray(rawName)))
            return QStringLiteral("Refused entry name: ") + QString::fromUtf8(rawName);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // For entries made on Unix, the upper 16 bits of the attributes hold the file mode.
            // 0xA1FF0000 gives 0xA1FF, octal 120777, a symbolic link. A type of 0 means none was
            // recorded and is accepted.
            const mode_t mode = mode_t(attributes >> 16);
            const mode_t type = mode & S_IFMT;
            if (type == S_IFLNK)
                return QStringLiteral("Refused symbolic link entry: ") + QString::fromUtf8(rawName);
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return QStringLiteral("Refused special file entry: ") + QString::fromUtf8(rawName);
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0)
            return QStringLiteral("Unreadable entry: ") + archiveError(archive);
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return QStringLiteral("Refused encrypted entry: ") + QString::fromUtf8(rawName);
        if (stat.valid & ZIP_STAT_SIZE) {
            // Compared while still unsigned, so a size beyond the signed range is refused before
            // the cast could turn it negative.
            if (stat.size > zip_uint64_t(limits.maxTotalBytes))
                return QStringLiteral("Archive unpacks to too many bytes");
            declaredTotal += qint64(stat.size);
            // Adds up over the entries: with a cap of 100, two of 60 bytes each pass alone but are
            // refused together. Sizes are what the archive claims; streamEntry counts the real
            // bytes.
            if (declaredTotal > limits.maxTotalBytes)
                return QStringLiteral("Archive unpacks to too many bytes");
        }
    }
    return std::nullopt;
}

// Reads one entry in pieces into `sink`, checking it against its declared size
// and CRC-32; more than `limit` bytes fail with `overLimit`. `bytes` counts
// what was read.
std::optional<QString> streamEntry(zip_t* archive, zip_uint64_t index, const QByteArray& rawName, qint64 limit,
                                   const QString& overLimit,
                                   const std::function<std::optional<QString>(const char*, qint64)>& sink,
                                   qint64* bytes) {
    zip_stat_t stat;
    // Clears the valid flags, so a field libzip does not fill in is left out of the comparisons
    // below.
    zip_stat_init(&stat);
    zip_stat_index(archive, index, 0, &stat);
    EntryPtr entry(zip_fopen_index(archive, index, 0));
    if (!entry) return QStringLiteral("Unreadable entry: ") + archiveError(archive);
    std::vector<char> buffer(64 * 1024);
    quint32 crc = 0;
    qint64 entryBytes = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0)
            return QStringLiteral("Damaged entry %1: %2")
                .arg(QString::fromUtf8(rawName),
                     QString::fromUtf8(zip_error_strerror(zip_file_get_error(entry.get()))));
        if (got == 0) break;
        entryBytes += got;
        *bytes = entryBytes;
        // Tested before the piece goes to the sink, so a false declared size stops the entry at
        // the first piece beyond it.
        if ((stat.valid & ZIP_STAT_SIZE) && zip_uint64_t(entryBytes) > stat.size)
            return QStringLiteral("Damaged entry %1: more data than declared").arg(QString::fromUtf8(rawName));
        // Also ahead of the sink: with a limit of 100,000 and full 64 KB reads, the first 65,536
        // bytes are passed on, and the second piece brings the total to 131,072 and fails.
        if (entryBytes > limit) return overLimit;
        crc = crc32(crc, buffer.data(), qsizetype(got));
        // A message from the sink, such as a full disk, ends the entry at once.
        if (auto failure = sink(buffer.data(), qint64(got))) return failure;
    }
    if ((stat.valid & ZIP_STAT_SIZE) && zip_uint64_t(entryBytes) != stat.size)
        return QStringLiteral("Damaged entry %1: size mismatch").arg(QString::fromUtf8(rawName));
    // Known only after the last byte, when the sink already has the data; a caller must discard
    // what it received when this function fails.
    if ((stat.valid & ZIP_STAT_CRC) && crc != stat.crc)
        return QStringLiteral("Damaged entry %1: CRC error").arg(QString::fromUtf8(rawName));
    return std::nullopt;
}

// A refusal by the directory check leaves the folder untouched. A failure later on leaves the
// files written so far in place, so the caller has to clean up.
std::optional<QString> unpackArchive(zip_t* archive, const QString& folder, const ZipLimits& limits) {
    if (auto refused = checkDirectory(archive, limits)) return refused;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    qint64 written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QByteArray rawName(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        // Dereferenced without a test because checkDirectory has already accepted this name.
        const QStringList components = *safeComponents(rawName);
        // Names such as "./" have no components left and would mean the target folder itself.
        if (components.isEmpty()) continue;
        const bool isFolder = rawName.endsWith('/');
        QString error;
        // "a/b/" makes both a and a/b; "a/b" makes just a, and b is then created as a file.
        if (!makeFolders(folder, components, isFolder ? components.size() : components.size() - 1, &error))
            return error;
        if (isFolder) continue;

        const QByteArray target =
            QFile::encodeName(folder + QLatin1Char('/') + components.join(QLatin1Char('/')));
        // O_EXCL makes a second entry with the same path fail instead of overwriting the first,
        // and it refuses an existing link as well. Files get mode 0600 whatever the archive
        // records.
        FdCloser out{::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (out.fd < 0)
            return QStringLiteral("Could not write an entry: ") + QString::fromLocal8Bit(std::strerror(errno));
        const auto writeOut = [&out](const char* data, qint64 size) -> std::optional<QString> {
            qint64 offset = 0;
            // write may take less than it was given, so the loop goes on from where it stopped; an
            // interrupted call is repeated.
            while (offset < size) {
                const ssize_t n = ::write(out.fd, data + offset, size_t(size - offset));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return QStringLiteral("Could not write an entry: ") +
                           QString::fromLocal8Bit(std::strerror(errno));
                }
                offset += n;
            }
            return std::nullopt;
        };
        qint64 entryBytes = 0;
        // The limit is what remains of the total: with a cap of 100 and 70 written, this entry may
        // give 30 bytes.
        const auto failure =
            streamEntry(archive, zip_uint64_t(i), rawName, limits.maxTotalBytes - written,
                        QStringLiteral("Archive unpacks to too many bytes"), writeOut, &entryBytes);
        if (failure) return failure;
        written += entryBytes;
    }
    return std::nullopt;
}

}  // namespace

// Can be chained over pieces: the inversion on entry undoes the one on exit, so passing the last
// result back in gives the same value as one call over the joined data. Start with 0; an empty
// piece changes nothing.
quint32 crc32(quint32 crc, const char* data, qsizetype size) {
    crc = ~crc;
    for (qsizetype i = 0; i < size; ++i) crc = kCrcTable[(crc ^ quint8(data[i])) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// Absent means success; otherwise the message is ready to show.
std::optional<QString> unpack(const QString& archivePath, const QString& folder, const ZipLimits& limits) {
    QString error;
    const std::optional<RegularFile> file = RegularFile::open(archivePath, &error);
    if (!file) return QStringLiteral("Not a readable ZIP archive: ") + error;
    // libzip takes a 0-byte file for an empty archive; it is no archive at all.
    if (file->size() == 0) return QStringLiteral("Not a readable ZIP archive: empty file");
    int code = 0;
    // Through the open descriptor: libzip reads the file that was checked.
    ArchivePtr archive(zip_open(QFile::encodeName(file->descriptorPath()).constData(), ZIP_RDONLY, &code));
    if (!archive) return QStringLiteral("Not a readable ZIP archive: ") + libzipError(code);
    return unpackArchive(archive.get(), folder, limits);
}

// Same path as unpack(), with the archive's bytes already in memory.
std::optional<QString> unpackBuffer(const QByteArray& data, const QString& folder, const ZipLimits& limits) {
    if (data.isEmpty()) return QStringLiteral("Not a readable ZIP archive: empty file");
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads the bytes in place, so data must stay
    // unchanged until the archive is closed, which happens before this function returns.
    zip_source_t* source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    if (!source) {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return text;
    }
    ArchivePtr archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it still belongs
        // to this function.
        zip_source_free(source);
        const QString text =
            QStringLiteral("Not a readable ZIP archive: ") + QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return text;
    }
    zip_error_fini(&error);
    return unpackArchive(archive.get(), folder, limits);
}

}  // namespace ZipReader

// Takes ownership of the archive and discards it in the destructor.
ZipEntryReader::ZipEntryReader(zip* archive) : archive_(archive) {}

ZipEntryReader::~ZipEntryReader() {
    if (archive_) zip_discard(archive_);
}

// Here and in the overload below error must not be null: it is written without a test.
std::unique_ptr<ZipEntryReader> ZipEntryReader::open(const QString& archivePath, QString* error,
                                                     const ZipLimits& limits) {
    const std::optional<RegularFile> file = RegularFile::open(archivePath, error);
    if (!file) {
        *error = QStringLiteral("Not a readable ZIP archive: ") + *error;
        return nullptr;
    }
    return open(*file, error, limits);
}

std::unique_ptr<ZipEntryReader> ZipEntryReader::open(const RegularFile& file, QString* error,
                                                     const ZipLimits& limits) {
    if (file.size() == 0) {
        *error = QStringLiteral("Not a readable ZIP archive: empty file");
        return nullptr;
    }
    int code = 0;
    ZipReader::ArchivePtr archive(
        zip_open(QFile::encodeName(file.descriptorPath()).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        *error = QStringLiteral("Not a readable ZIP archive: ") + ZipReader::libzipError(code);
        return nullptr;
    }
    // Runs before a reader exists, so the names and attributes behind each reader made here have
    // passed the check.
    if (auto refused = ZipReader::checkDirectory(archive.get(), limits)) {
        *error = *refused;
        return nullptr;
    }
    // Released from the smart pointer because the reader now closes the archive.
    return std::unique_ptr<ZipEntryReader>(new ZipEntryReader(archive.release()));
}

// Gives names in directory order, in the form read() expects; folder entries, marked by a trailing
// slash, are left out.
QStringList ZipEntryReader::fileNames() const {
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QByteArray rawName(zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        if (!rawName.endsWith('/')) names << QString::fromUtf8(rawName);
    }
    return names;
}

std::optional<QByteArray> ZipEntryReader::read(const QString& name, qint64 maxBytes, QString* error) const {
    const QByteArray rawName = name.toUtf8();
    // Uses the same encoding flag as fileNames(), so a name taken from there is looked up under
    // the same decoding.
    const zip_int64_t index = zip_name_locate(archive_, rawName.constData(), ZIP_FL_ENC_GUESS);
    if (index < 0) {
        *error = QStringLiteral("No entry named ") + name;
        return std::nullopt;
    }
    QByteArray data;
    qint64 bytes = 0;
    // Cannot fail; the size cap is enforced by streamEntry before a piece gets here.
    const auto append = [&data](const char* piece, qint64 size) -> std::optional<QString> {
        data.append(piece, qsizetype(size));
        return std::nullopt;
    };
    // maxBytes limits this one entry and is separate from the archive's total. On failure the
    // partial data is dropped, so a caller sees just content that passed the size and CRC checks.
    if (auto failure =
            ZipReader::streamEntry(archive_, zip_uint64_t(index), rawName, maxBytes,
                                   QStringLiteral("Entry %1 is too large").arg(name), append, &bytes)) {
        *error = *failure;
        return std::nullopt;
    }
    return data;
}

}  // namespace sorvane
