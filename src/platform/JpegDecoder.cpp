#include "platform/JpegDecoder.h"

#include "platform/PictureChecks.h"

#include <QSize>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace sorvane::JpegDecoder {

namespace {

// One decoding's libjpeg state. It lives in the caller of the function that
// sets the jump target, so nothing of it is left indeterminate by a jump.
struct Session {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    int maxScans = 0;
    QString why;
};

Session& sessionOf(j_common_ptr info) { return *static_cast<Session*>(info->client_data); }

// libjpeg's default ends the process; here the decoding ends with the message.
[[noreturn]] void onError(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, message);
    Session& session = sessionOf(info);
    session.why = QStringLiteral("Undecodable picture: ") + QString::fromLocal8Bit(message);
    std::longjmp(session.jump, 1);
}

// Warnings (damaged data the decoder reads on past) and traces stay off the
// console.
void onMessage(j_common_ptr, int) {}

// Called by the decoder between rows of every scan it reads, and between a
// scan's header and its data: the scan count is the decoder's own.
void onProgress(j_common_ptr info) {
    Session& session = sessionOf(info);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= session.maxScans) return;
    session.why = PictureChecks::tooManyJpegScans();
    std::longjmp(session.jump, 1);
}

// Only C frames of libjpeg lie between the jump target here and a jump;
// nothing with a destructor is made in this function.
bool run(Session& session, QByteArrayView data, const Options& options,
         const std::function<bool(const Layout&)>& begin, const std::function<void(int, const uchar*)>& row) {
    jpeg_decompress_struct& info = session.info;
    if (setjmp(session.jump) != 0) return false;
    jpeg_create_decompress(&info);
    info.progress = &session.progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (qint64(info.image_width) * info.image_height > options.maxPixels) {
        session.why = PictureChecks::tooLarge(PictureKind::jpeg);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    if (options.boundWidth > 0 && options.boundHeight > 0) {
        // The picture fitted into the box, keeping its aspect ratio (the size
        // itself when it fits already).
        const QSize stored(int(info.image_width), int(info.image_height));
        const QSize box(options.boundWidth, options.boundHeight);
        const QSize wanted = stored.boundedTo(box) == stored
                                 ? stored
                                 : stored.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        for (unsigned denominator : {8u, 4u, 2u, 1u}) {
            info.scale_num = 1;
            info.scale_denom = denominator;
            jpeg_calc_output_dimensions(&info);
            if (int(info.output_width) >= wanted.width() && int(info.output_height) >= wanted.height()) break;
        }
    }
    jpeg_start_decompress(&info);  // a picture of many scans is read through here
    Layout layout;
    layout.width = int(info.output_width);
    layout.height = int(info.output_height);
    layout.storedWidth = int(info.image_width);
    layout.storedHeight = int(info.image_height);
    layout.grey = info.output_components == 1;
    if (info.density_unit == 1) {
        layout.xDpi = info.X_density;
        layout.yDpi = info.Y_density;
    } else if (info.density_unit == 2) {  // per centimetre
        layout.xDpi = int(info.X_density * 2.54 + 0.5);
        layout.yDpi = int(info.Y_density * 2.54 + 0.5);
    }
    if (!begin(layout)) {
        session.why = QStringLiteral("No memory for the picture");
        return false;
    }
    const JDIMENSION stride = info.output_width * JDIMENSION(info.output_components);
    JSAMPARRAY decoded =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
    JSAMPARRAY converted = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                            info.output_width * 3, 1)
                                : decoded;
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        if (jpeg_read_scanlines(&info, decoded, 1) != 1) {  // only a suspending source stops short
            session.why = QStringLiteral("Undecodable picture");
            return false;
        }
        if (cmyk) {
            // Stored inverted, as Adobe's encoders write it and as readers
            // take it.
            const JSAMPLE* in = decoded[0];
            JSAMPLE* out = converted[0];
            for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4, out += 3) {
                const int k = in[3];
                out[0] = JSAMPLE(in[0] * k / 255);
                out[1] = JSAMPLE(in[1] * k / 255);
                out[2] = JSAMPLE(in[2] * k / 255);
            }
        }
        row(y, converted[0]);
    }
    return true;
}

quint16 read16(const uchar* p, bool little) {
    return little ? quint16(p[0] | (p[1] << 8)) : quint16((p[0] << 8) | p[1]);
}
quint32 read32(const uchar* p, bool little) {
    return little ? quint32(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24))
                  : quint32((quint32(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

}  // namespace

bool decode(QByteArrayView data, const Options& options, const std::function<bool(const Layout&)>& begin,
            const std::function<void(int y, const uchar* pixels)>& row, QString* why) {
    Session session;
    session.maxScans = options.maxScans;
    session.info.err = jpeg_std_error(&session.errors);
    session.errors.error_exit = onError;
    session.errors.emit_message = onMessage;
    session.info.client_data = &session;
    session.progress.progress_monitor = onProgress;
    const bool decoded = run(session, data, options, begin, row);
    jpeg_destroy_decompress(&session.info);
    if (!decoded) *why = session.why;
    return decoded;
}

int orientation(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
    qsizetype pos = 2;
    while (pos + 4 <= size) {
        if (bytes[pos] != 0xFF) return 1;
        if (bytes[pos + 1] == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        const uchar marker = bytes[pos + 1];
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data: no EXIF before it
        const qsizetype length = (bytes[pos + 2] << 8) | bytes[pos + 3];
        if (length < 2 || pos + 2 + length > size) return 1;
        const uchar* segment = bytes + pos + 4;
        const qsizetype segmentSize = length - 2;
        if (marker == 0xE1 && segmentSize >= 14 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
            const uchar* tiff = segment + 6;
            const qsizetype tiffSize = segmentSize - 6;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
            const quint32 ifd = read32(tiff + 4, little);
            if (qsizetype(ifd) + 2 > tiffSize) return 1;
            const quint16 entries = read16(tiff + ifd, little);
            for (quint32 i = 0; i < entries; ++i) {
                const qsizetype entry = qsizetype(ifd) + 2 + qsizetype(i) * 12;
                if (entry + 12 > tiffSize) return 1;
                if (read16(tiff + entry, little) == 0x0112) {
                    const int value = read16(tiff + entry + 8, little);
                    return (value >= 1 && value <= 8) ? value : 1;
                }
            }
            return 1;
        }
        pos += 2 + length;
    }
    return 1;
}

}  // namespace sorvane::JpegDecoder
