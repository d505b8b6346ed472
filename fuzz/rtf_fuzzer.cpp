// Feeds arbitrary bytes to the RTF reader of the preview: held whole, and read
// as a file is, a small piece at a time and within bounds. Read whole or in
// pieces, the same bytes give the same text.
#include "extraction/RtfText.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString whole = sorvane::RtfText::plainText(bytes);

    // The first byte, also part of the document, picks the pieces' size and
    // the bounds, so that every edge falls anywhere.
    const int choice = size > 0 ? data[0] : 0;
    const qint64 piece = 64 + (choice & 0x3f) * 7;
    const sorvane::RtfText::ReadAt read = [&bytes](qint64 offset, qint64 length, QString*) {
        return std::optional<QByteArray>(offset >= bytes.size() ? QByteArray() : bytes.mid(offset, length));
    };
    const std::optional<QString> pieces = sorvane::RtfText::plainText(read, bytes.size(), {}, piece);
    if (!pieces || *pieces != whole) std::abort();

    const sorvane::RtfText::Bounds bounds{(choice >> 6) & 1 ? 97 : 4096, (choice >> 7) & 1 ? 33 : 1024};
    (void)sorvane::RtfText::plainText(read, bytes.size(), bounds, piece);
    return 0;
}
