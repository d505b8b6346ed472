// The work checks made on a picture's bytes before a decoder sees them (JPEG
// scans, PNG header and chunks), on arbitrary bytes of either kind.
#include "platform/PictureChecks.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorvane;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)PictureChecks::problem(PictureKind::png, bytes);
    (void)PictureChecks::problem(PictureKind::jpeg, bytes);
    (void)PictureChecks::jpegScanCount(bytes, 1 << 20);
    (void)PictureChecks::pngSize(bytes);
    (void)PictureChecks::pngText(bytes, "Thumb::URI");
    return 0;
}
