// Decodes arbitrary bytes as a picture (PNG, JPEG, TIFF, BMP, HEIC). Text
// recognition itself is left out: it is slow and sees only decoded bitmaps.
#include "platform/ImageDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // A smaller pixel cap keeps single runs fast; the limit logic is the same.
    (void)sorvane::ImageDecoder::decode(bytes, 4 * 1024 * 1024);
    return 0;
}
