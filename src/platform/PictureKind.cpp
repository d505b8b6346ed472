/*
 * Compares a picture's leading bytes with fixed signatures and answers what follows from the kind
 * found. kindOf() tries the plain byte comparisons first and asks libheif only when none matched;
 * formatName() and decodesScaled() then work from the kind alone. isPdf() stands apart and
 * searches for its mark instead of expecting it at the start. No state is kept, and callers supply
 * the bytes.
 */
#include "platform/PictureKind.h"

#include <libheif/heif.h>

#include <algorithm>

namespace sorvane::PictureKinds {

namespace {

bool startsWith(QByteArrayView head, QByteArrayView prefix, qsizetype at = 0) {
    // The length test must come first, since sliced() requires a range inside the view: "WEBP" at
    // 8 needs 12 bytes, and a shorter head simply does not match.
    return head.size() >= at + prefix.size() && head.sliced(at, prefix.size()) == prefix;
}

// An ISO base media file whose brand libheif says it reads (HEIC, HEIF, AVIF).
bool isHeif(QByteArrayView head) {
    if (head.size() < 12 || !startsWith(head, "ftyp", 4)) return false;
    const heif_filetype_result type = heif_check_filetype(reinterpret_cast<const uint8_t*>(head.data()),
                                                          int(std::min<qsizetype>(head.size(), kHeadBytes)));
    return type == heif_filetype_yes_supported;
}

}  // namespace

PictureKind kindOf(QByteArrayView head) {
    if (startsWith(head, "\x89PNG\r\n\x1a\n")) return PictureKind::png;
    if (startsWith(head, "\xff\xd8\xff")) return PictureKind::jpeg;
    // The explicit length 4 keeps the zero byte in the signature; a view made from the bare
    // literal would end before it.
    if (startsWith(head, QByteArrayView("II*\0", 4)) || startsWith(head, QByteArrayView("MM\0*", 4)))
        return PictureKind::tiff;
    if (startsWith(head, "BM") && head.size() >= 26) return PictureKind::bmp;
    if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8)) return PictureKind::webp;
    if (isHeif(head)) return PictureKind::heif;
    return PictureKind::none;
}

QByteArray formatName(PictureKind kind) {
    switch (kind) {
    case PictureKind::png: return "png";
    case PictureKind::jpeg: return "jpeg";
    case PictureKind::tiff: return "tiff";
    case PictureKind::bmp: return "bmp";
    case PictureKind::webp: return "webp";
    case PictureKind::heif: return "heif";
    case PictureKind::none: break;
    }
    return {};
}

bool decodesScaled(PictureKind kind) { return kind == PictureKind::jpeg; }

bool isPdf(QByteArrayView head) {
    // fromRawData() copies nothing, so the temporary is valid only while the caller's bytes are.
    return QByteArray::fromRawData(head.data(), std::min<qsizetype>(head.size(), 1024)).indexOf("%PDF-") >= 0;
}

}  // namespace sorvane::PictureKinds
