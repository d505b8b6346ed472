#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Decoding bytes in named charsets over ICU's converters (ucnv). A strict
// decoding gives no text at all when the bytes are not valid in the charset.
namespace sorvane::TextDecoding {

enum class Charset {
    utf8,
    ascii,
    isoLatin1,
    macOSRoman,
    windowsCP1252,
    utf16,  // byte order from a byte-order mark, big-endian without one
    utf16LittleEndian,
    utf16BigEndian,
    utf32LittleEndian,
    utf32BigEndian,
};

// The ICU converter name of a charset.
const char* icuName(Charset charset);

// The bytes as text, or nothing when any byte sequence is invalid or unmapped
// in the charset. A byte-order mark stays in the text as U+FEFF.
std::optional<QString> decodeStrict(const QByteArray& bytes, Charset charset);

// UTF-8 with every invalid sequence replaced by U+FFFD.
QString decodeUtf8Lossy(const QByteArray& bytes);

// Whether a Windows code page, as documents number them (1252, 1251, 932,
// 437, 10000 for Mac Roman, 65001 for UTF-8...), has a converter here.
bool knowsCodePage(int codePage);
// The bytes as text in that code page, every invalid or unmapped sequence
// replaced by U+FFFD; a code page without a converter reads as
// Windows-1252. Each thread keeps one converter per code page.
QString decodeCodePage(const QByteArray& bytes, int codePage);

// The Unicode encoding named by a leading byte-order mark, if any (UTF-32
// marks are checked before UTF-16 ones, whose first bytes they share).
std::optional<Charset> charsetFromByteOrderMark(const QByteArray& bytes);

}  // namespace sorvane::TextDecoding
