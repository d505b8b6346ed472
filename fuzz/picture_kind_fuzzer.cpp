// Tells the kind of picture from arbitrary leading bytes, as every picture
// reader does before a decoder sees them.
#include "platform/PictureKind.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorvane;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const PictureKind kind =
        PictureKinds::kindOf(bytes.first(std::min<qsizetype>(size, PictureKinds::kHeadBytes)));
    (void)PictureKinds::formatName(kind);
    (void)PictureKinds::decodesScaled(kind);
    // Whole inputs too: a caller may hand over more than the head.
    (void)PictureKinds::kindOf(bytes);
    (void)PictureKinds::isPdf(bytes);
    return 0;
}
