/*
 * Turns byte strings into QString through ICU converters, by two separate routes, and detects
 * byte-order marks. The strict route opens a converter for one call, makes it stop at the first
 * error and gives back either the whole text or nothing. The lenient route takes a code page
 * number, borrows a converter cached per thread and puts replacement characters where bytes do not
 * decode. Because that converter is reused, its state has to be reset around a decoding. The
 * byte-order mark check only inspects leading bytes and leaves choosing a decoder to the caller.
 */
#include "platform/TextDecoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <limits>
#include <map>
#include <memory>

namespace sorvane::TextDecoding {

const char* icuName(Charset charset) {
    switch (charset) {
    case Charset::utf8: return "UTF-8";
    case Charset::ascii: return "US-ASCII";
    case Charset::isoLatin1: return "ISO-8859-1";
    case Charset::macOSRoman: return "macintosh";
    case Charset::windowsCP1252: return "windows-1252";
    case Charset::utf16: return "UTF-16";
    case Charset::utf16LittleEndian: return "UTF-16LE";
    case Charset::utf16BigEndian: return "UTF-16BE";
    case Charset::utf32LittleEndian: return "UTF-32LE";
    case Charset::utf32BigEndian: return "UTF-32BE";
    }
    // Reached only by a value outside the enumerators, since each of those returns above.
    return "UTF-8";
}

namespace {

// As the deleter of a unique_ptr it closes the converter on every early return, and closes the
// cached ones when their thread ends.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::optional<QString> decodeStrict(const QByteArray& bytes, Charset charset) {
    // Empty input is valid text: the optional holds an empty string, unlike the nullopt of a
    // failure.
    if (bytes.isEmpty()) return QString();
    if (bytes.size() > std::numeric_limits<int32_t>::max() / 2) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(icuName(charset), &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // Stop at the first invalid or unmapped sequence instead of substituting.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;

    // Every charset here yields at most one UTF-16 unit per byte, plus slack.
    QString text(bytes.size() + 2, Qt::Uninitialized);
    auto* target = reinterpret_cast<UChar*>(text.data());
    // ICU advances `target` as it writes, so the start is kept to work out the length afterwards.
    UChar* targetStart = target;
    UChar* const targetLimit = target + text.size();
    const char* source = bytes.constData();
    const char* const sourceLimit = source + bytes.size();
    // Flushing marks this as the end of the input, so a sequence cut short there is an error too,
    // not bytes held back for a next call.
    ucnv_toUnicode(converter.get(), &target, targetLimit, &source, sourceLimit, nullptr,
                   /*flush=*/true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // For example, the UTF-8 bytes C3 A9 get a buffer of 4 units; one is written, so the text is
    // cut to length 1.
    text.truncate(target - targetStart);
    return text;
}

QString decodeUtf8Lossy(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

namespace {

// ICU's names for the code pages documents declare.
const char* codePageName(int codePage) {
    switch (codePage) {
    case 437: return "ibm-437";
    case 850: return "ibm-850";
    case 852: return "ibm-852";
    case 866: return "ibm-866";
    case 874: return "windows-874";
    case 932: return "windows-932";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 65001: return "UTF-8";
    // The null makes converterFor return before it caches anything, so only numbers listed here
    // enter its map.
    default: return nullptr;
    }
}

// Opening a converter loads its table: each thread keeps the ones it used.
// A converter is never shared between threads.
UConverter* converterFor(int codePage) {
    thread_local std::map<int, std::unique_ptr<UConverter, ConverterCloser>> converters;
    const auto found = converters.find(codePage);
    if (found != converters.end()) return found->second.get();
    const char* name = codePageName(codePage);
    if (name == nullptr) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) converter.reset();
    // Taken before the move below empties `converter`. The pointer stays good for the life of the
    // thread, as entries are not erased.
    UConverter* opened = converter.get();
    converters.emplace(codePage, std::move(converter));  // a failure is kept too, as absent
    return opened;
}

}  // namespace

bool knowsCodePage(int codePage) { return converterFor(codePage) != nullptr; }

QString decodeCodePage(const QByteArray& bytes, int codePage) {
    if (bytes.isEmpty()) return QString();
    UConverter* converter = converterFor(codePage);
    if (converter == nullptr) converter = converterFor(1252);
    // At this limit, 536870911 bytes, the buffer below has 1073741824 units, still within int32_t.
    // Longer input is read as Latin-1, one character per byte, whatever the code page.
    if (converter == nullptr || bytes.size() > std::numeric_limits<int32_t>::max() / 4) {
        return QString::fromLatin1(bytes);
    }
    ucnv_resetToUnicode(converter);
    // At most two UTF-16 units per byte (a four-byte UTF-8 sequence gives a
    // surrogate pair; substitutions are one unit per byte), plus slack.
    QString text(2 * bytes.size() + 2, Qt::Uninitialized);
    auto* target = reinterpret_cast<UChar*>(text.data());
    UChar* const targetStart = target;
    const char* source = bytes.constData();
    UErrorCode status = U_ZERO_ERROR;
    // No callback is set on cached converters, so ICU's default applies: it substitutes bad
    // sequences and carries on.
    ucnv_toUnicode(converter, &target, targetStart + text.size(), &source, source + bytes.size(), nullptr,
                   /*flush=*/true, &status);
    text.truncate(target - targetStart);
    ucnv_resetToUnicode(converter);
    // Some converters stand U+001A (SUB) in for a cut-short sequence.
    text.replace(QChar(0x1A), QChar::ReplacementCharacter);
    return text;
}

std::optional<Charset> charsetFromByteOrderMark(const QByteArray& bytes) {
    // Plain char may be signed, and 0xFF would then compare as -1. The length test must come first
    // in each condition, because at() needs a valid index.
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const qsizetype n = bytes.size();
    if (n >= 4 && at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF)
        return Charset::utf32BigEndian;
    if (n >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00)
        return Charset::utf32LittleEndian;
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return Charset::utf8;
    // FF FE 41 00 arrives here, while FF FE 00 00 has already been taken as UTF-32.
    if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) return Charset::utf16LittleEndian;
    if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) return Charset::utf16BigEndian;
    return std::nullopt;
}

}  // namespace sorvane::TextDecoding
