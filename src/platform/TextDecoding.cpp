#include "platform/TextDecoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <limits>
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
    return "UTF-8";
}

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::optional<QString> decodeStrict(const QByteArray& bytes, Charset charset) {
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
    UChar* targetStart = target;
    UChar* const targetLimit = target + text.size();
    const char* source = bytes.constData();
    const char* const sourceLimit = source + bytes.size();
    ucnv_toUnicode(converter.get(), &target, targetLimit, &source, sourceLimit, nullptr,
                   /*flush=*/true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    text.truncate(target - targetStart);
    return text;
}

QString decodeUtf8Lossy(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

std::optional<Charset> charsetFromByteOrderMark(const QByteArray& bytes) {
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const qsizetype n = bytes.size();
    if (n >= 4 && at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF)
        return Charset::utf32BigEndian;
    if (n >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00)
        return Charset::utf32LittleEndian;
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return Charset::utf8;
    if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) return Charset::utf16LittleEndian;
    if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) return Charset::utf16BigEndian;
    return std::nullopt;
}

}  // namespace sorvane::TextDecoding
