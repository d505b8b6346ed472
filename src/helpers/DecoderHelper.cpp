// sorvane-decoder: decodes one picture or the pages of one PDF from its
// standard input and writes them as frames (helpers/DecoderProtocol.h). It
// runs as a child of Sorvane under a deadline and a memory limit, so that a
// hostile file costs this process only; it opens nothing by name but the
// descriptor it was handed.
#include "helpers/DecoderProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/HeifHandles.h"
#include "platform/JpegDecoder.h"
#include "platform/PictureChecks.h"
#include "platform/PictureKind.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace sorvane;

// The most bytes of a picture file read.
constexpr qint64 kMaxPictureBytes = qint64(256) * 1024 * 1024;

// False means the bytes could not be written. The callers that write frames then end with status
// 1, since no further answer could get through.
bool writeAll(QByteArrayView bytes) { return ChildProcess::writeAll(STDOUT_FILENO, bytes); }

// The failure frame is itself a complete answer, so the status is 0; 1 is kept for output that
// could not be written.
int fail(const QString& message) {
    // FrameReader treats a failure longer than 4096 bytes as broken output. The cut comes after
    // the conversion to UTF-8 so that it counts bytes, not characters.
    const QByteArray text = message.toUtf8().left(4096);
    writeAll(DecoderProtocol::header(DecoderProtocol::kFailure, quint32(text.size())));
    writeAll(text);
    return 0;
}

bool writeImage(const QImage& source, int index) {
    // The frame's body has no format field: FrameReader copies it straight into an image of this
    // format, so every source is brought to it first.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return false;
    if (!writeAll(DecoderProtocol::header(DecoderProtocol::kImage, quint32(image.width()),
                                          quint32(image.height()), quint32(index))))
        return false;
    // Rows go out one by one at exactly width * 4 bytes, without relying on how the image lays
    // them out. A 100 x 50 picture makes 50 writes of 400 bytes, the 20000 the header promises.
    for (int y = 0; y < image.height(); ++y)
        if (!writeAll(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4)))
            return false;
    return true;
}

// Shrinks but never enlarges: 4000 x 3000 into 800 x 800 gives 800 x 600, while 300 x 200 stays as
// it is. A very long picture would lose its short side to rounding, so 10000 x 2 into 100 x 100
// becomes 100 x 1 instead of 100 x 0.
QSize fitted(const QSize& size, const QSize& bound) {
    if (size.width() <= bound.width() && size.height() <= bound.height()) return size;
    return size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// A null image passes through, so callers can test the result once. An image that already fits is
// returned as it is and still shares its pixels with the argument, which matters to decodeHeif.
QImage fitImage(const QImage& image, const QSize& bound) {
    if (image.isNull()) return image;
    const QSize size = fitted(image.size(), bound);
    if (size == image.size()) return image;
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage decodeHeif(const QByteArray& data, const QSize& bound, QString* error) {
    Heif::Context context(heif_context_alloc());
    if (!context) {
        *error = QStringLiteral("The HEIF decoder could not start");
        return {};
    }
    // Set before the file is read, so that the limit covers the reading as well as the decoding.
    heif_context_set_maximum_image_size_limit(context.get(), 16384);
    // The context keeps pointing into data, which must therefore outlive it; the caller's array
    // does, as the context ends with this function.
    const heif_error opened = heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                                         size_t(data.size()), nullptr);
    if (opened.code != heif_error_Ok) {
        *error = QStringLiteral("Unreadable HEIF file: ") + QString::fromUtf8(opened.message);
        return {};
    }
    heif_image_handle* rawPrimary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawPrimary).code != heif_error_Ok) {
        *error = QStringLiteral("The HEIF file holds no picture");
        return {};
    }
    Heif::Handle handle(rawPrimary);
    // Held in 64 bits so that the product compared with the pixel limit below cannot overflow an
    // int.
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        *error = QStringLiteral("The HEIF picture has no size");
        return {};
    }
    // A stored thumbnail large enough for the bound saves decoding the photo.
    bool small = false;
    const int thumbnails = heif_image_handle_get_number_of_thumbnails(handle.get());
    if (thumbnails > 0) {
        // The file states its own number of thumbnails, so at most 16 are asked for: a claim of a
        // million still makes a list of 16.
        std::vector<heif_item_id> ids(static_cast<size_t>(std::min(thumbnails, 16)));
        heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), int(ids.size()));
        for (heif_item_id id : ids) {
            heif_image_handle* rawThumb = nullptr;
            if (heif_image_handle_get_thumbnail(handle.get(), id, &rawThumb).code != heif_error_Ok) continue;
            Heif::Handle thumb(rawThumb);
            const int tw = heif_image_handle_get_width(thumb.get());
            const int th = heif_image_handle_get_height(thumb.get());
            // Reaching the bound on one side is enough, because a fitted picture touches it on one
            // side only unless the shapes match. For a bound of 256 x 256 a thumbnail of 320 x 213
            // will do, one of 160 x 107 would have to be enlarged.
            if (tw > 0 && th > 0 && qint64(tw) * th <= PictureChecks::kMaxWholePixels &&
                (tw >= bound.width() || th >= bound.height())) {
                // From here on the handle stands for the thumbnail, and the decoding below works
                // on it unchanged. The first suitable one is taken, not the smallest.
                handle = std::move(thumb);
                small = true;
                break;
            }
        }
    }
    // The photo's own size counts only when the photo itself is to be decoded. One beyond the
    // limit can still be answered from its thumbnail, whose pixels were checked above.
    if (!small && width * height > PictureChecks::kMaxWholePixels) {
        *error = PictureChecks::tooLarge(PictureKind::heif);
        return {};
    }
    heif_image* rawImage = nullptr;
    const heif_error decoded =
        heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (decoded.code != heif_error_Ok) {
        *error = QStringLiteral("Undecodable HEIF picture: ") + QString::fromUtf8(decoded.message);
        return {};
    }
    Heif::Image image(rawImage);
    // The size is taken again from the decoded image, since the view below must match the memory
    // really there, not what the handle announced.
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || qint64(w) * h > PictureChecks::kMaxWholePixels || stride < w * 4) {
        *error = QStringLiteral("Undecodable HEIF picture");
        return {};
    }
    const QImage view(plane, w, h, stride, QImage::Format_RGBA8888);
    // The view only borrows the plane, which is freed with the decoded image on return. When the
    // picture already fits, fitImage hands back that same view, so the copy is what gives the
    // result pixels of its own.
    return fitImage(view, bound).copy();
}

// The picture as its EXIF orientation says it is meant to be seen.
QImage upright(const QImage& image, int orientation) {
    // Positive angles turn clockwise, as y grows downwards. Case 5 swaps rows and columns: in a 4
    // x 3 picture the pixel at (3, 0) turns to (2, 3), then mirrors across the new width of 3 to
    // (0, 3).
    const QTransform quarter = QTransform().rotate(90);
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(quarter).mirrored(true, false);
    case 6: return image.transformed(quarter);
    case 7: return image.transformed(quarter).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(-90));
    default: return image;
    }
}

// JPEG through libjpeg, which counts the scans as it reads them and stops
// past the bound (Qt's reader offers no such hook). Decoded at the smallest
// scale that covers the bound, turned upright, then scaled to the stored
// size fitted into the bound.
QImage decodeJpeg(const QByteArray& data, const QSize& bound, QString* error) {
    const int orientation = JpegDecoder::orientation(data);
    // The bound applies to the upright picture; a quarter turn swaps the sides.
    const bool turned = orientation >= 5;
    // The decoder picks its scale from the stored pixels, so it needs the bound in their
    // direction: for an upright 600 x 800 and a quarter turn it is given 800 x 600.
    const QSize stored = turned ? bound.transposed() : bound;
    QImage image;
    QSize target;
    // Must run before the first row, which is copied into the image made here. The target comes
    // from the full stored size, not from the reduced one being decoded, so the rounding of that
    // reduction does not reach the answer.
    const auto begin = [&](const JpegDecoder::Layout& layout) {
        const QSize whole(layout.storedWidth, layout.storedHeight);
        target = fitted(turned ? whole.transposed() : whole, bound);
        image = QImage(layout.width, layout.height,
                       layout.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        return !image.isNull();
    };
    const auto row = [&](int y, const uchar* pixels) {
        // A pixel takes 1 byte in grey and 3 in RGB. QImage pads its rows to 4 bytes, so a
        // 10-pixel RGB row fills 30 of 32 and each row's start must come from scanLine.
        std::memcpy(image.scanLine(y), pixels, size_t(image.width()) * (image.depth() / 8));
    };
    const JpegDecoder::Options options{PictureChecks::maxPixels(PictureKind::jpeg),
                                       PictureChecks::kMaxJpegScans, stored.width(), stored.height()};
    if (!JpegDecoder::decode(data, options, begin, row, error)) return {};
    image = upright(image, orientation);
    if (image.size() == target) return image;
    // The target already has the right proportions. Keeping the aspect ratio again, from the
    // rounded decoded size, could miss it by a pixel.
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// One of Qt's readers, chosen by the kind found in the bytes: never by
// content, so no other reader ever sees the bytes.
QImage decodeWithQt(const QByteArray& data, PictureKind kind, const QSize& bound, QString* error) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = PictureKinds::formatName(kind);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const qint64 cap = PictureChecks::maxPixels(kind);
    // The limit is in megabytes at 4 bytes a pixel. The division rounds down, so one is added: 50
    // million pixels are 190.7 MB and give 191. It also keeps the value from being 0, which Qt
    // takes as no limit.
    reader.setAllocationLimit(int(cap * 4 / (1024 * 1024)) + 1);
    if (!reader.canRead() || reader.format() != format) {
        *error = QStringLiteral("Unreadable picture");
        return {};
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        *error = QStringLiteral("The picture's size cannot be read");
        return {};
    }
    if (qint64(size.width()) * size.height() > cap) {
        *error = PictureChecks::tooLarge(kind);
        return {};
    }
    // The bound applies to the upright picture; a quarter turn swaps the sides.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    // Size and scaled size both refer to the picture before it is turned. A stored 4000 x 3000
    // with a quarter turn and a bound of 600 x 800 is scaled to 800 x 600 and comes out of read()
    // as 600 x 800.
    const QSize target = fitted(size, turned ? bound.transposed() : bound);
    if (target != size) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        *error = QStringLiteral("Undecodable picture: ") + reader.errorString();
        return {};
    }
    // Holds the bound whatever size the reader returned, because FrameReader ends the whole
    // reading at a picture beyond it.
    return fitImage(image, bound);
}

int decodePicture(const QSize& bound, bool pngOnly) {
    const std::optional<QByteArray> data = ChildProcess::readFromStart(STDIN_FILENO, kMaxPictureBytes);
    if (!data) return fail(QStringLiteral("The picture file is unreadable or too large"));
    // first() may not ask for more bytes than there are, so a file shorter than the head is judged
    // by all it has.
    const PictureKind kind = PictureKinds::kindOf(
        QByteArrayView(*data).first(std::min<qsizetype>(data->size(), PictureKinds::kHeadBytes)));
    if (kind == PictureKind::none || (pngOnly && kind != PictureKind::png))
        return fail(QStringLiteral("Not a kind of picture Sorvane reads"));
    QString error;
    // These checks run on the raw bytes before a decoder is given them. Each decoder then keeps
    // one contract: a null image comes with its reason in error.
    if (const std::optional<QString> problem = PictureChecks::problem(kind, *data)) return fail(*problem);
    const QImage image = kind == PictureKind::heif   ? decodeHeif(*data, bound, &error)
                         : kind == PictureKind::jpeg ? decodeJpeg(*data, bound, &error)
                                                     : decodeWithQt(*data, kind, bound, &error);
    if (image.isNull()) return fail(error);
    return writeImage(image, 0) ? 0 : 1;
}

// Given to Poppler as the question whether to abort a page. The answer is no, so a slow page is
// ended only from outside, by the deadline on the process.
bool deadlineNever(const QVariant&) { return false; }

int renderPdf(const QSize& bound, int first, int count) {
    // Poppler's own messages go nowhere: standard error is closed to us.
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    // The descriptor handed over, not a path someone could swap.
    std::unique_ptr<Poppler::Document> document =
        Poppler::Document::load(QStringLiteral("/proc/self/fd/%1").arg(STDIN_FILENO));
    if (!document || document->isLocked() || document->numPages() < 1)
        return fail(QStringLiteral("Not a readable PDF document"));
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const int total = document->numPages();
    // Sent before the range is looked at, so a first page beyond the end still yields the page
    // count and then no pages.
    if (!writeAll(DecoderProtocol::header(DecoderProtocol::kPages, quint32(total)))) return 1;
    // Both numbers are at most 1 << 24, so their sum fits an int. With first 2, count 3 and 4
    // pages in all, pages 2 and 3 are drawn.
    for (int index = first; index < total && index < first + count; ++index) {
        std::unique_ptr<Poppler::Page> page(document->page(index));
        // A page that cannot be opened gets an invalid size and is skipped by the test below. That
        // test asks for sides above zero and negates the answer, so a size that is not a number
        // fails it too.
        const QSizeF points = page ? page->pageSizeF() : QSizeF();
        // A page is at most 200 inches on a side (PDF's own limit, with room).
        if (!(points.width() > 0 && points.height() > 0) || points.width() > 14400 || points.height() > 14400) {
            if (!writeAll(DecoderProtocol::header(DecoderProtocol::kSkipped, quint32(index)))) return 1;
            continue;
        }
        // At 72 dpi a point is one pixel. A page of 612 x 792 points into 600 x 600 gets the scale
        // 0.758, about 54.5 dpi, and comes out near 464 x 600. Unlike pictures, small pages are
        // enlarged to the bound.
        const double scale = std::min(bound.width() / points.width(), bound.height() / points.height());
        const double dpi = 72.0 * scale;
        const QImage image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr,
                                                 nullptr, deadlineNever, QVariant());
        if (image.isNull()) {
            if (!writeAll(DecoderProtocol::header(DecoderProtocol::kSkipped, quint32(index)))) return 1;
            continue;
        }
        // Rounding in the renderer may leave a side a pixel over the bound, which FrameReader
        // would refuse.
        if (!writeImage(fitImage(image, bound), index)) return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: sorvane-decoder picture WIDTH HEIGHT [png] | pdf WIDTH HEIGHT FIRST COUNT | serve\n");
    return 2;
}

// Only ever clears ok, so several calls can share one flag that is tested once. The value is
// returned even when out of range and must not be used before that test.
int number(const QString& text, int low, int high, bool* ok) {
    bool parsed = false;
    const int value = text.toInt(&parsed, 10);
    if (!parsed || value < low || value > high) *ok = false;
    return value;
}

// One decoding, its command and arguments as on the command line.
int decode(const QStringList& args) {
    if (args.size() < 3) return usage();
    const QString& command = args[0];
    bool ok = true;
    // The upper limit is the one FrameReader puts on its own bound, so no accepted request asks
    // for a picture it must refuse.
    const QSize bound(number(args[1], 1, DecoderProtocol::kMaxSide, &ok),
                      number(args[2], 1, DecoderProtocol::kMaxSide, &ok));
    if (!ok) return usage();
    if (command == QLatin1String("picture") && args.size() <= 4)
        return decodePicture(bound, args.size() == 4 && args[3] == QLatin1String("png"));
    if (command == QLatin1String("pdf") && args.size() == 5) {
        const int first = number(args[3], 0, 1 << 24, &ok);
        const int count = number(args[4], 1, 1 << 24, &ok);
        if (!ok) return usage();
        return renderPdf(bound, first, count);
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args == QStringList{QStringLiteral("serve")}) {
        // Loaded once here, before any child is forked: every decoding
        // then starts with the readers known.
        for (const char* format : {"png", "tiff", "webp", "bmp"}) {
            // The saved bytes are thrown away; saving is just what makes Qt load the plugin. JPEG
            // and HEIF are not in the list because they do not go through Qt's readers.
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            QImage(1, 1, QImage::Format_RGB32).save(&sink, format);
        }
        heif_init(nullptr);
        return ChildProcess::ForkServer::serve(STDIN_FILENO, decode);
    }
    // Without serve, the arguments are themselves the one request, answered by the same decode
    // function.
    return ChildProcess::ForkServer::answerOne(args, decode);
}
