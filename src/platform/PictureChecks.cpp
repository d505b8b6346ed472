#include "platform/PictureChecks.h"

#include <algorithm>

namespace sorvane::PictureChecks {

namespace {

quint32 bigEndian32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

constexpr qsizetype kPngSignature = 8;

// Calls visit(type, body) for each chunk until it returns false, the file
// ends or a chunk runs past the end; false when the structure broke.
template <typename Visit>
bool walkPng(QByteArrayView data, Visit visit) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    qsizetype pos = kPngSignature;
    while (pos + 12 <= data.size()) {
        const quint32 length = bigEndian32(bytes + pos);
        if (length > 0x7fffffffu) return false;
        if (pos + 12 + qsizetype(length) > data.size()) return false;
        const QByteArrayView type(data.data() + pos + 4, 4);
        const QByteArrayView body(data.data() + pos + 8, length);
        if (!visit(type, body)) return true;
        pos += 12 + qsizetype(length);
    }
    return true;
}

}  // namespace

qint64 maxPixels(PictureKind kind) {
    return PictureKinds::decodesScaled(kind) ? kMaxScaledPixels : kMaxWholePixels;
}

QString tooManyJpegScans() { return QStringLiteral("The JPEG picture has too many scans"); }

QString tooLarge(PictureKind kind) {
    return QStringLiteral("The picture is larger than %1 megapixels").arg(maxPixels(kind) / (1024 * 1024));
}

int jpegScanCount(QByteArrayView data, int limit) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    int scans = 0;
    qsizetype pos = 2;  // after the start-of-image marker
    while (pos + 1 < size && scans <= limit) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uchar marker = bytes[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0xD9) break;  // end of image
        // No length: the stand-alone markers, and codes that name no
        // segment (the decoder refuses them, or passes over the two bytes
        // when it looks for a restart marker).
        if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (pos + 1 >= size) break;
        const qsizetype length = (qsizetype(bytes[pos]) << 8) | bytes[pos + 1];
        // A length under 2 covers less than itself: the decoder skips
        // nothing past it and reads on, and so does this walk.
        pos += std::max<qsizetype>(length, 2);
        if (marker != 0xDA) continue;
        ++scans;
        // The entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart marker; fill bytes may precede either.
        while (pos + 1 < size) {
            if (bytes[pos] != 0xFF) {
                ++pos;
                continue;
            }
            qsizetype code = pos + 1;
            while (code < size && bytes[code] == 0xFF) ++code;
            if (code >= size) {
                pos = size;
                break;
            }
            const uchar next = bytes[code];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                pos = code - 1;  // the marker's last 0xFF, for the loop above
                break;
            }
            pos = code + 1;
        }
    }
    return scans;
}

std::optional<std::pair<quint32, quint32>> pngSize(QByteArrayView data) {
    if (data.size() < kPngSignature + 25) return std::nullopt;
    const auto* ihdr = reinterpret_cast<const uchar*>(data.data()) + kPngSignature;
    if (bigEndian32(ihdr) != 13 || QByteArrayView(data.data() + kPngSignature + 4, 4) != "IHDR")
        return std::nullopt;
    return std::pair<quint32, quint32>(bigEndian32(ihdr + 8), bigEndian32(ihdr + 12));
}

namespace {

// The bit depths PNG allows for each colour type.
bool validDepth(int colourType, int bitDepth) {
    switch (colourType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
    }
}

}  // namespace

std::optional<QString> pngProblem(QByteArrayView data) {
    const std::optional<std::pair<quint32, quint32>> size = pngSize(data);
    const QString invalid = QStringLiteral("The PNG picture has no valid header");
    if (!size) return invalid;
    const auto* ihdr = reinterpret_cast<const uchar*>(data.data()) + kPngSignature + 8;
    const int bitDepth = ihdr[8];
    const int colourType = ihdr[9];
    // The header's numbers are a stranger's: checked before any arithmetic.
    constexpr quint32 kMaxSide = 0x7fffffffu;  // PNG's own limit
    if (size->first == 0 || size->second == 0 || size->first > kMaxSide || size->second > kMaxSide ||
        !validDepth(colourType, bitDepth))
        return invalid;
    const qint64 width = size->first;
    const qint64 height = size->second;
    if (width * height > maxPixels(PictureKind::png)) return tooLarge(PictureKind::png);
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    // The inflated image data: a filter byte and the packed pixels per row;
    // interlacing adds at most a filter byte per row of each of its 7 passes.
    const qint64 raw = height * (1 + (width * channels * bitDepth + 7) / 8) + 7 * height;
    // Deflate never grows data by more than a few bytes per 16 KB block.
    const qint64 allowed = raw + raw / 64 + 4096;
    qint64 imageData = 0;
    int texts = 0;
    bool afterImage = false;
    std::optional<QString> found;
    const bool whole = walkPng(data, [&](QByteArrayView type, QByteArrayView body) {
        if (type == "IEND") return false;
        if (type == "IDAT") {
            if (afterImage) {
                found = QStringLiteral("The PNG picture's image data is split");
                return false;
            }
            imageData += body.size();
            if (imageData > allowed) {
                found = QStringLiteral("The PNG picture holds data past its image");
                return false;
            }
        } else if (imageData > 0) {
            afterImage = true;
        }
        if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && ++texts > kMaxPngTextChunks) {
            found = QStringLiteral("The PNG picture holds too many text chunks");
            return false;
        }
        return true;
    });
    if (found) return found;
    // A chunk that runs past the end, after the image data too: the decoders
    // refuse such a file anyway, but only after allocating what its length
    // asks for (a 280-byte file asked libpng for 2 GB).
    if (!whole) return QStringLiteral("The PNG picture is damaged");
    return std::nullopt;
}

std::optional<QString> problem(PictureKind kind, QByteArrayView data) {
    if (kind == PictureKind::png) return pngProblem(data);
    if (kind == PictureKind::jpeg && jpegScanCount(data) > kMaxJpegScans) return tooManyJpegScans();
    return std::nullopt;
}

std::optional<QByteArray> pngText(QByteArrayView data, QByteArrayView key) {
    std::optional<QByteArray> found;
    int texts = 0;
    walkPng(data, [&](QByteArrayView type, QByteArrayView body) {
        if (type == "IEND") return false;
        if (type != "tEXt") return true;
        if (++texts > kMaxPngTextChunks) return false;
        const qsizetype nul = body.indexOf('\0');
        if (nul < 0 || body.first(nul) != key) return true;
        found = body.sliced(nul + 1).toByteArray();
        return false;
    });
    return found;
}

}  // namespace sorvane::PictureChecks
