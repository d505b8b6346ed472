// Decodes arbitrary bytes as a picture (PNG, JPEG, TIFF, BMP, HEIC). Text
// recognition itself is left out: it is slow and sees only decoded bitmaps.
// For JPEG, the walk over the bytes (PictureChecks) never counts fewer scans
// than the decoder reads: a picture the walk lets through is not one the
// decoder must stop.
#include "platform/ImageDecoder.h"
#include "platform/JpegDecoder.h"
#include "platform/PictureChecks.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorvane;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // A smaller pixel cap keeps single runs fast; the limit logic is the same.
    constexpr qint64 kPixels = 4 * 1024 * 1024;
    // Only what Sorvane would decode: the decoders' own answer to what the
    // checks refuse is not ours to fuzz (libpng allocates whatever a chunk's
    // length asks for).
    if (!ImageDecoder::refusal(bytes)) (void)ImageDecoder::decode(bytes, kPixels);
    if (bytes.startsWith("\xFF\xD8")) {
        const int walked = PictureChecks::jpegScanCount(bytes, 1 << 20);
        QString why;
        (void)JpegDecoder::decode(
            bytes, {kPixels, walked, 0, 0}, [](const JpegDecoder::Layout&) { return true; },
            [](int, const uchar*) {}, &why);
        if (why == PictureChecks::tooManyJpegScans()) std::abort();
    }
    return 0;
}
