// Reads arbitrary bytes as the picture decoder's answer, in pieces and under
// a bound and a pixel budget all taken from the input: no picture may come
// out larger than the bound or beyond the budget.
#include "helpers/DecoderProtocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Small bounds keep each run quick; the checks do not depend on them.
    const QSize bound(1 + data[0] % 64, 1 + data[1] % 64);
    const qint64 budget = qint64(data[2]) * 64;
    const size_t piece = 1 + data[3] % 64;
    sorvane::DecoderProtocol::FrameReader reader(bound, budget);
    qint64 pixels = 0;
    for (size_t at = 4; at < size; at += piece) {
        const size_t length = std::min(piece, size - at);
        const bool going =
            reader.append(QByteArrayView(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        while (std::optional<sorvane::DecoderProtocol::Frame> frame = reader.next()) {
            const QImage& image = frame->image;
            if (image.width() > bound.width() || image.height() > bound.height()) std::abort();
            pixels += qint64(image.width()) * image.height();
            if (pixels > budget) std::abort();
        }
        if (!going) break;
    }
    return 0;
}
