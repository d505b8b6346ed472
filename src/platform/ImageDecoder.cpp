#include "platform/ImageDecoder.h"

#include "platform/HeifHandles.h"
#include "platform/JpegDecoder.h"
#include "platform/PictureChecks.h"
#include "platform/PictureKind.h"

#include <QtEndian>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvane {

void PixDeleter::operator()(Pix* pix) const {
    if (pix) pixDestroy(&pix);
}

namespace ImageDecoder {

namespace {

// Leptonica prints its complaints about damaged files to stderr; library
// code stays off the console.
void silenceLeptonica() {
    static std::once_flag once;
    std::call_once(once, [] {
        leptSetStderrHandler([](const char*) {});
        // libtiff, loaded with leptonica, prints its own warnings and errors
        // unless its handlers are cleared; looked up at run time because the
        // core does not link libtiff itself.
        using SetHandler = void* (*)(void*);
        for (const char* name : {"TIFFSetWarningHandler", "TIFFSetErrorHandler"}) {
            if (auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, name))) set(nullptr);
        }
    });
}

bool isHeif(const QByteArray& data) {
    if (data.size() < 12) return false;
    const heif_filetype_result type = heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()),
                                                          int(std::min<qsizetype>(data.size(), 64)));
    return type == heif_filetype_yes_supported || type == heif_filetype_maybe;
}

PixPtr decodeHeif(const QByteArray& data, qint64 maxPixels) {
    Heif::Context context(heif_context_alloc());
    if (!context) return nullptr;
    heif_context_set_maximum_image_size_limit(context.get(), 8192);
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()),
                                                   nullptr)
            .code != heif_error_Ok)
        return nullptr;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return nullptr;
    Heif::Handle handle(rawHandle);
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width * height > maxPixels) return nullptr;

    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return nullptr;
    Heif::Image image(rawImage);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || qint64(w) * h > maxPixels || stride < w * 3) return nullptr;

    PixPtr pix(pixCreate(w, h, 32));
    if (!pix) return nullptr;
    l_uint32* pixels = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = plane + qint64(y) * stride;
        l_uint32* line = pixels + qint64(y) * wpl;
        for (int x = 0; x < w; ++x) {
            l_uint32 value = 0;
            composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], &value);
            line[x] = value;
        }
    }
    return pix;
}

bool isBmp(const QByteArray& data) { return data.size() >= 26 && data.startsWith("BM"); }

// The picture's size as its header gives it, once the header makes sense:
// absent for a header gdk-pixbuf should not see. Its reader trusts the
// palette size and the pixel data offset for its allocations (a 300-byte
// file asking for a 4 GB palette), so both must fit in the file. Height is
// negative in top-down files.
std::optional<std::pair<qint64, qint64>> bmpSize(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qint64 size = data.size();
    const qint64 headerSize = qFromLittleEndian<quint32>(bytes + 14);
    const qint64 dataOffset = qFromLittleEndian<quint32>(bytes + 10);
    if (headerSize == 12) {  // the old OS/2 header: 16-bit sizes, 3-byte palette entries
        const int bits = qFromLittleEndian<quint16>(bytes + 24);
        if (qFromLittleEndian<quint16>(bytes + 22) != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
            return std::nullopt;
        const qint64 palette = bits <= 8 ? 3 * (qint64(1) << bits) : 0;
        if (dataOffset > size || 14 + 12 + std::min(palette, dataOffset - 26) > size) return std::nullopt;
        return std::pair<qint64, qint64>(qFromLittleEndian<quint16>(bytes + 18),
                                         qFromLittleEndian<quint16>(bytes + 20));
    }
    if (headerSize < 40 || headerSize > 124 || size < 14 + 40) return std::nullopt;
    const int planes = qFromLittleEndian<quint16>(bytes + 26);
    const int bits = qFromLittleEndian<quint16>(bytes + 28);
    const quint32 compression = qFromLittleEndian<quint32>(bytes + 30);
    const qint64 coloursUsed = qFromLittleEndian<quint32>(bytes + 46);
    if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return std::nullopt;
    if (compression > 3 && compression != 6) return std::nullopt;  // JPEG and PNG inside: not BMP's own
    if (coloursUsed > (bits <= 8 ? (qint64(1) << bits) : 256)) return std::nullopt;
    const qint64 palette = 4 * (coloursUsed != 0 ? coloursUsed : bits <= 8 ? (qint64(1) << bits) : 0);
    if (dataOffset > size || 14 + headerSize + (bits <= 8 ? palette : 0) > size) return std::nullopt;
    return std::pair<qint64, qint64>(qint32(qFromLittleEndian<quint32>(bytes + 18)),
                                     qint32(qFromLittleEndian<quint32>(bytes + 22)));
}

// BMP through gdk-pixbuf's reader, which knows every common variant:
// palettes of 1 to 8 bits, 16, 24 and 32 bits with or without bit fields,
// RLE4 and RLE8, top-down rows and every header version (leptonica reads
// only uncompressed files with the plain 40-byte header).
PixPtr decodeBmp(const QByteArray& data, qint64 maxPixels) {
    const auto size = bmpSize(data);
    if (!size) return nullptr;
    const qint64 width = size->first;
    const qint64 height = std::abs(size->second);
    if (width <= 0 || height <= 0 || width > maxPixels || width * height > maxPixels) return nullptr;

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
    if (!loader) {
        g_clear_error(&error);
        return nullptr;
    }
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.constData()),
                                                 gsize(data.size()), &error);
    g_clear_error(&error);
    // Closed whatever happened: the loader wants it before it goes.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // the loader's
    PixPtr pix;
    const int w = pixbuf ? gdk_pixbuf_get_width(pixbuf) : 0;
    const int h = pixbuf ? gdk_pixbuf_get_height(pixbuf) : 0;
    const int channels = pixbuf ? gdk_pixbuf_get_n_channels(pixbuf) : 0;
    if (pixbuf && w > 0 && h > 0 && qint64(w) * h <= maxPixels && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && (channels == 3 || channels == 4)) {
        pix.reset(pixCreate(w, h, 32));
    }
    if (pix) {
        const guchar* plane = gdk_pixbuf_read_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
        l_uint32* pixels = pixGetData(pix.get());
        const l_int32 wpl = pixGetWpl(pix.get());
        for (int y = 0; y < h; ++y) {
            const guchar* row = plane + qint64(y) * stride;
            l_uint32* line = pixels + qint64(y) * wpl;
            for (int x = 0; x < w; ++x) {
                const guchar* p = row + qint64(x) * channels;
                int r = p[0], g = p[1], b = p[2];
                if (alpha) {
                    // Transparent parts show as white paper, as a viewer shows them.
                    const int a = p[3];
                    r = (r * a + 255 * (255 - a)) / 255;
                    g = (g * a + 255 * (255 - a)) / 255;
                    b = (b * a + 255 * (255 - a)) / 255;
                }
                l_uint32 value = 0;
                composeRGBPixel(r, g, b, &value);
                line[x] = value;
            }
        }
    }
    g_object_unref(loader);
    return pix;
}

PixPtr applyOrientation(PixPtr pix, int orientation) {
    Pix* source = pix.get();
    Pix* result = nullptr;
    switch (orientation) {
    case 2: result = pixFlipLR(nullptr, source); break;
    case 3: result = pixRotate180(nullptr, source); break;
    case 4: result = pixFlipTB(nullptr, source); break;
    case 5: {
        PixPtr turned(pixRotate90(source, 1));
        if (turned) result = pixFlipLR(nullptr, turned.get());
        break;
    }
    case 6: result = pixRotate90(source, 1); break;
    case 7: {
        PixPtr turned(pixRotate90(source, 1));
        if (turned) result = pixFlipTB(nullptr, turned.get());
        break;
    }
    case 8: result = pixRotate90(source, -1); break;
    default: return pix;
    }
    if (!result) return pix;
    return PixPtr(result);
}

PixPtr decodeWithLeptonica(const QByteArray& data, qint64 maxPixels) {
    const auto* bytes = reinterpret_cast<const l_uint8*>(data.constData());
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
    if (pixReadHeaderMem(bytes, size_t(data.size()), &format, &width, &height, &bps, &spp, &colormap) != 0)
        return nullptr;
    switch (format) {
    case IFF_PNG:
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG: break;
    default: return nullptr;
    }
    if (width <= 0 || height <= 0 || qint64(width) * height > maxPixels) return nullptr;
    PixPtr pix(pixReadMem(bytes, size_t(data.size())));
    if (!pix) return nullptr;
    // The header may disagree with what was decoded: check again.
    if (qint64(pixGetWidth(pix.get())) * pixGetHeight(pix.get()) > maxPixels) return nullptr;
    return pix;
}

bool isJpeg(const QByteArray& data) { return data.startsWith("\xFF\xD8"); }

// JPEG through libjpeg under the scan bound (leptonica's reader counts no
// scans), turned upright by its EXIF orientation.
PixPtr decodeJpeg(const QByteArray& data, qint64 maxPixels, QString* why) {
    PixPtr pix;
    l_uint32* pixels = nullptr;
    l_int32 wpl = 0;
    bool grey = false;
    const auto begin = [&](const JpegDecoder::Layout& layout) {
        grey = layout.grey;
        pix.reset(pixCreateNoInit(layout.width, layout.height, grey ? 8 : 32));
        if (!pix) return false;
        pixSetResolution(pix.get(), layout.xDpi, layout.yDpi);
        pixels = pixGetData(pix.get());
        wpl = pixGetWpl(pix.get());
        return true;
    };
    const auto row = [&](int y, const uchar* in) {
        l_uint32* line = pixels + qint64(y) * wpl;
        const int w = pixGetWidth(pix.get());
        if (grey) {
            for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, in[x]);
            return;
        }
        for (int x = 0; x < w; ++x, in += 3) {
            l_uint32 value = 0;
            composeRGBPixel(in[0], in[1], in[2], &value);
            line[x] = value;
        }
    };
    const JpegDecoder::Options options{maxPixels, PictureChecks::kMaxJpegScans, 0, 0};
    if (!JpegDecoder::decode(data, options, begin, row, why)) return nullptr;
    return applyOrientation(std::move(pix), JpegDecoder::orientation(data));
}

// The decoding; `why` is set where the decoder gives a reason of its own.
PixPtr decodeGivingReason(const QByteArray& data, qint64 maxPixels, QString* why) {
    silenceLeptonica();
    if (data.isEmpty()) return nullptr;
    if (isHeif(data)) return decodeHeif(data, maxPixels);
    if (isBmp(data)) return decodeBmp(data, maxPixels);
    if (isJpeg(data)) return decodeJpeg(data, maxPixels, why);
    return decodeWithLeptonica(data, maxPixels);
}

PictureKind kindOf(const QByteArray& data) {
    return PictureKinds::kindOf(
        QByteArrayView(data).first(std::min<qsizetype>(data.size(), PictureKinds::kHeadBytes)));
}

std::optional<QString> refusal(PictureKind kind, const QByteArray& data) {
    // WebP is a kind thumbnails show, but no kind text is read from.
    if (kind == PictureKind::none || kind == PictureKind::webp)
        return QStringLiteral("Not a kind of picture Sorvane reads");
    return PictureChecks::problem(kind, data);
}

}  // namespace

PixPtr decode(const QByteArray& data, qint64 maxPixels) {
    QString why;
    return decodeGivingReason(data, maxPixels, &why);
}

std::optional<QString> refusal(const QByteArray& data) { return refusal(kindOf(data), data); }

PixPtr decodeChecked(const QByteArray& data, QString* why) {
    const PictureKind kind = kindOf(data);
    if (const std::optional<QString> refused = refusal(kind, data)) {
        *why = *refused;
        return nullptr;
    }
    QString reason;
    PixPtr pix = decodeGivingReason(data, PictureChecks::maxPixels(kind), &reason);
    if (!pix)
        *why = !reason.isEmpty() ? reason
                                 : QStringLiteral("Undecodable picture, or one larger than %1 megapixels")
                                       .arg(PictureChecks::maxPixels(kind) / (1024 * 1024));
    return pix;
}

PixPtr scaledDown(Pix* image, qint64 maxPixels) {
    if (!image) return nullptr;
    const qint64 pixels = qint64(pixGetWidth(image)) * pixGetHeight(image);
    if (pixels <= maxPixels || maxPixels <= 0) return nullptr;
    const float factor = float(std::sqrt(double(maxPixels) / double(pixels)));
    // Two-level pictures are made grey first: scaling them as they are drops
    // thin strokes instead of averaging them.
    PixPtr grey(pixGetDepth(image) == 1 ? pixConvertTo8(image, 0) : nullptr);
    PixPtr scaled(pixScale(grey ? grey.get() : image, factor, factor));
    if (scaled) {
        // The resolution shrinks with the picture.
        pixSetResolution(scaled.get(), l_int32(pixGetXRes(image) * factor),
                         l_int32(pixGetYRes(image) * factor));
    }
    return scaled;
}

}  // namespace ImageDecoder

}  // namespace sorvane
