/*
 * Pulls the main text out of a .doc held in memory, going from container to header to piece table
 * to characters. The header in the WordDocument stream tells which table stream to open and where
 * the piece table lies in it; each piece then points back into WordDocument. Characters pass one
 * by one through a builder that drops field instructions and maps marks. Offsets are widened to 64
 * bits and range-checked before the unchecked byte reads, so a new read needs its own check first.
 * Reads run one at a time, because a process-wide log handler is swapped while a document is open.
 */
#include "platform/Word97Document.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <mutex>
#include <vector>

namespace sorvane::Word97Document {

namespace {

// Word 6 and Word 95 documents have another layout; anything past this
// number is Word 97 or later.
constexpr quint16 kFirstWord97Fib = 0x00C0;
// Compared with the first two bytes of the stream: EC A5 on disk, read little-endian.
constexpr quint16 kWordIdent = 0xA5EC;
// Bounds the single allocation readStream makes from a size the file itself states.
constexpr qint64 kMaxStreamBytes = qint64(512) * 1024 * 1024;

// Windows-1252 code points of the bytes 0x80-0x9F that 8-bit pieces map
// specially; the other bytes are Latin-1.
constexpr char16_t kHighControls[32] = {
    0x0080, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178,
};

// These handlers stay installed for the life of the process, so once is enough; a repeated call
// would stack further handlers on the same domains.
void dropGsfWarnings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files make the compound-file reader complain on stderr.
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"})
            g_log_set_handler(
                domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

// libgsf also warns without a domain when a stream of a damaged file cannot
// be opened; those lines are dropped while a document is being read.
class QuietDefaultDomain {
public:
    // The lock comes first and the handler second. GLib's default domain belongs to the whole
    // process, so warnings and messages other threads log there are dropped too while an instance
    // lives; critical messages and errors still get through.
    QuietDefaultDomain()
        : lock_(mutex()),
          id_(g_log_set_handler(
              nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
              [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr)) {}
    // Runs before lock_ is released, so the next reader installs its handler after this one is
    // gone.
    ~QuietDefaultDomain() { g_log_remove_handler(nullptr, id_); }
    QuietDefaultDomain(const QuietDefaultDomain&) = delete;
    QuietDefaultDomain& operator=(const QuietDefaultDomain&) = delete;

private:
    // One mutex shared by all instances, created on first use.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // Must stay declared before id_: members are initialised in this order, and the handler may be
    // set only once the lock is held.
    std::lock_guard<std::mutex> lock_;
    guint id_;
};

// Owns one reference to a GObject and gives it back at scope end. It takes over the reference it
// is handed and adds none; copying is off because two owners would release the same reference
// twice.
template <typename T>
struct GObjectPtr {
    T* object = nullptr;
    explicit GObjectPtr(T* o = nullptr) : object(o) {}
    ~GObjectPtr() {
        if (object) g_object_unref(object);
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    T* get() const { return object; }
};

// A byte range with checked little-endian reads.
class Bytes {
public:
    // Keeps a reference, not a copy: the byte array must outlive this object.
    explicit Bytes(const QByteArray& data) : data_(data) {}
    qint64 size() const { return data_.size(); }
    // Subtracts instead of adding offset and length, so a huge length cannot overflow the sum.
    // With 100 bytes, offset 90 and length 20 fail since 20 > 10; offset 100 with length 0 passes.
    bool has(qint64 offset, qint64 length) const {
        return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset;
    }
    // The reads check nothing themselves: has() must have covered the bytes first, two for u16 and
    // four for u32.
    quint8 u8(qint64 offset) const { return quint8(data_[offset]); }
    quint16 u16(qint64 offset) const { return quint16(u8(offset) | (u8(offset + 1) << 8)); }
    // The upper half is widened before the shift; shifted as an int, a high bit set there would
    // not fit.
    quint32 u32(qint64 offset) const { return quint32(u16(offset)) | (quint32(u16(offset + 2)) << 16); }
    const char* at(qint64 offset) const { return data_.constData() + offset; }

private:
    const QByteArray& data_;
};

// Gives the whole stream or nothing: a missing stream, one above the size cap and a failed read
// all come back absent. An empty stream is present, with no bytes.
std::optional<QByteArray> readStream(GsfInfile* file, const char* name) {
    GObjectPtr<GsfInput> stream(gsf_infile_child_by_name(file, name));
    if (!stream.get()) return std::nullopt;
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > kMaxStreamBytes) return std::nullopt;
    // Left unfilled because the loop below writes each byte before the array is returned, and a
    // failed read discards it.
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    constexpr gsf_off_t kChunk = 1 << 20;
    gsf_off_t done = 0;
    while (done < size) {
        const gsf_off_t length = std::min(kChunk, size - done);
        if (!gsf_input_read(stream.get(), size_t(length), reinterpret_cast<guint8*>(bytes.data()) + done))
            return std::nullopt;
        done += length;
    }
    return bytes;
}

// Turns the document's characters into text: field instructions dropped,
// results kept, Word's marks mapped.
class TextBuilder {
public:
    // Takes one UTF-16 unit at a time; surrogate halves pass through in order and so still form a
    // pair. For 0x13 "PAGE" 0x14 "7" 0x15 the text gains just "7".
    void add(char16_t c) {
        switch (c) {
        case 0x13:  // field begins: its instructions follow
            fields_.push_back(true);
            return;
        case 0x14:  // field separator: the shown result follows
            // A separator or end mark without an open field is ignored, so damaged text cannot
            // touch an empty stack.
            if (!fields_.empty()) fields_.back() = false;
            return;
        case 0x15:  // field ends
            if (!fields_.empty()) fields_.pop_back();
            return;
        default: break;
        }
        // Looks at each open field, not just the innermost: a field nested in another's
        // instructions shows a result of its own, but that still belongs to the hidden
        // instructions.
        for (bool instructions : fields_) {
            if (instructions) return;
        }
        switch (c) {
        case 0x0D:  // paragraph end
        case 0x0B:  // line break
        case 0x0C:  // page or section break
            text_.append(QChar(u'\n'));
            return;
        case 0x07:  // cell or row end
        case 0x09: text_.append(QChar(u'\t')); return;
        case 0x1E:  // non-breaking hyphen
            text_.append(QChar(u'-'));
            return;
        default:
            if (c < 0x20) return;  // pictures, footnote marks, soft hyphens...
            text_.append(QChar(c));
        }
    }
    // Moves the text out, so it is meant as the last call on a builder.
    QString take() { return std::move(text_); }

private:
    QString text_;
    std::vector<bool> fields_;  // per open field: still in its instructions
};

// Lets the checks in readText set the message and return absent in one statement; a null error is
// allowed.
std::optional<QString> fail(QString* error, const char* why) {
    if (error) *error = QString::fromUtf8(why);
    return std::nullopt;
}

}  // namespace

std::optional<QString> readText(const QByteArray& fileData, QString* error) {
    dropGsfWarnings();
    if (fileData.isEmpty()) return fail(error, "Empty file");
    // Declared before the libgsf objects, so it is destroyed after them and also covers whatever
    // they log while closing.
    const QuietDefaultDomain quiet;
    // FALSE leaves the bytes with the caller: libgsf reads them in place, and fileData outlives
    // each object made here.
    GObjectPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(fileData.constData()),
                                                    gsf_off_t(fileData.size()), FALSE));
    if (!input.get()) return fail(error, "Unreadable file");
    GError* gerror = nullptr;
    GObjectPtr<GsfInfile> compound(gsf_infile_msole_new(input.get(), &gerror));
    // The details are dropped; the null check on the next line decides.
    if (gerror) g_error_free(gerror);
    if (!compound.get()) return fail(error, "Not a compound document");

    const std::optional<QByteArray> wordStream = readStream(compound.get(), "WordDocument");
    if (!wordStream) return fail(error, "No WordDocument stream");
    const Bytes word(*wordStream);

    // File Information Block: the fixed base, then three variable arrays.
    if (!word.has(0, 34)) return fail(error, "File information block too short");
    if (word.u16(0) != kWordIdent) return fail(error, "Not a Word document");
    if (word.u16(2) < kFirstWord97Fib) return fail(error, "Word 95 or older documents are not read");
    const quint16 flags = word.u16(10);
    if (flags & 0x0100) return fail(error, "Encrypted document");
    // The document names which of two table streams is current; a file may contain both, so the
    // other one cannot serve as a fallback.
    const bool tableOne = flags & 0x0200;

    // Each array is preceded by its count, so the place of the next follows from the last. With
    // csw 14 and cslw 22: cslwAt = 34 + 28 = 62, rgLwAt = 64, cbAt = 64 + 88 = 152, pairsAt = 154,
    // and pair 33 starts at 154 + 264 = 418.
    const qint64 csw = word.u16(32);
    const qint64 cslwAt = 34 + csw * 2;
    if (!word.has(cslwAt, 2)) return fail(error, "File information block too short");
    const qint64 cslw = word.u16(cslwAt);
    const qint64 rgLwAt = cslwAt + 2;
    // At least four 32-bit values are needed because the fourth, the main text's length in
    // characters, is read next.
    if (cslw < 4 || !word.has(rgLwAt, cslw * 4)) return fail(error, "File information block too short");
    const quint32 ccpText = word.u32(rgLwAt + 3 * 4);
    const qint64 cbAt = rgLwAt + cslw * 4;
    if (!word.has(cbAt, 2)) return fail(error, "File information block too short");
    const qint64 pairs = word.u16(cbAt);
    const qint64 pairsAt = cbAt + 2;
    constexpr qint64 kClxPair = 33;
    // Pair 33 is the 34th, hence more than 33 pairs and room for 34 of 8 bytes. Each pair is a
    // 32-bit offset followed by a 32-bit length.
    if (pairs <= kClxPair || !word.has(pairsAt, (kClxPair + 1) * 8))
        return fail(error, "File information block too short");
    const quint32 fcClx = word.u32(pairsAt + kClxPair * 8);
    const quint32 lcbClx = word.u32(pairsAt + kClxPair * 8 + 4);

    const std::optional<QByteArray> tableStream = readStream(compound.get(), tableOne ? "1Table" : "0Table");
    if (!tableStream) return fail(error, "No table stream");
    const Bytes table(*tableStream);
    if (lcbClx == 0 || !table.has(fcClx, lcbClx)) return fail(error, "Piece table out of range");

    // Clx: property runs (skipped), then the piece table.
    qint64 pos = fcClx;
    // Widened before adding: two 32-bit values could wrap.
    const qint64 end = qint64(fcClx) + lcbClx;
    qint64 plcAt = -1;
    qint64 plcSize = 0;
    // Stays inside the range checked above. A property run takes 3 + length bytes, so one of
    // length 6 at 100 leads to 109; even an empty run moves on by 3, which guarantees the loop
    // ends.
    while (pos < end) {
        const quint8 kind = table.u8(pos);
        if (kind == 0x01) {
            if (pos + 3 > end) return fail(error, "Damaged piece table");
            // The length is a signed 16-bit number, so a negative one has to be refused or pos
            // could move backwards.
            const qint64 length = qint16(table.u16(pos + 1));
            if (length < 0 || pos + 3 + length > end) return fail(error, "Damaged piece table");
            pos += 3 + length;
        } else if (kind == 0x02) {
            if (pos + 5 > end) return fail(error, "Damaged piece table");
            plcSize = table.u32(pos + 1);
            plcAt = pos + 5;
            if (plcSize > end - plcAt) return fail(error, "Damaged piece table");
            break;
        } else {
            return fail(error, "Damaged piece table");
        }
    }
    // n pieces take n + 1 positions of 4 bytes and n descriptors of 8, together 12n + 4. A size of
    // 28 means 2 pieces with descriptors 12 bytes in; 16 is the least, a single piece. plcAt is
    // still -1 when no piece table was met.
    if (plcAt < 0 || plcSize < 16 || (plcSize - 4) % 12 != 0) return fail(error, "Damaged piece table");
    const qint64 pieces = (plcSize - 4) / 12;
    const qint64 descriptorsAt = plcAt + (pieces + 1) * 4;

    TextBuilder builder;
    // Each character is stored at least once as a byte of the stream, so a
    // sound table never yields more characters than the stream has bytes.
    qint64 budget = word.size();
    for (qint64 i = 0; i < pieces && budget > 0; ++i) {
        const quint32 cpStart = table.u32(plcAt + i * 4);
        const quint32 cpEnd = table.u32(plcAt + (i + 1) * 4);
        // This piece's end is the next one's start, so the check also keeps positions ascending;
        // the break below relies on that.
        if (cpEnd < cpStart) return fail(error, "Damaged piece table");
        if (cpStart >= ccpText) break;
        // Clips the piece that crosses the end of the main text: with ccpText 100, a piece from 80
        // to 130 gives 20 characters.
        qint64 count = qint64(std::min(cpEnd, ccpText)) - cpStart;
        count = std::min(count, budget);
        budget -= count;
        // The 32-bit location starts 2 bytes into the 8-byte descriptor. Bit 30 marks an 8-bit
        // piece, and the low 30 bits hold the position.
        const quint32 fc = table.u32(descriptorsAt + i * 8 + 2);
        const bool compressed = fc & 0x40000000u;
        const qint64 value = fc & 0x3FFFFFFFu;
        if (compressed) {
            // For 8-bit pieces the stored position is twice the byte offset: 0x40000800 gives
            // value 2048 and offset 1024. A 16-bit piece uses the value as it is.
            const qint64 offset = value / 2;
            if (!word.has(offset, count)) return fail(error, "Piece outside the document stream");
            const char* bytes = word.at(offset);
            for (qint64 k = 0; k < count; ++k) {
                const quint8 b = quint8(bytes[k]);
                builder.add(b >= 0x80 && b <= 0x9F ? kHighControls[b - 0x80] : char16_t(b));
            }
        } else {
            // Two bytes per character here, so the range is twice the count.
            if (!word.has(value, count * 2)) return fail(error, "Piece outside the document stream");
            for (qint64 k = 0; k < count; ++k) builder.add(char16_t(word.u16(value + k * 2)));
        }
    }
    // A document whose main text is empty gives an empty string, not an absent one.
    return builder.take();
}

}  // namespace sorvane::Word97Document
