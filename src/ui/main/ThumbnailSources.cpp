#include "ui/main/ThumbnailSources.h"

#include "extraction/PDFFileParser.h"
#include "platform/PdfDocument.h"
#include "platform/XmlEventParser.h"
#include "platform/ZipArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QUrl>

#include <libheif/heif.h>
#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace sorvane::ui::ThumbnailSources {

namespace {

QSize fitted(const QSize& size, const QSize& bound) {
    if (size.width() <= bound.width() && size.height() <= bound.height()) return size;
    QSize result = size.scaled(bound, Qt::KeepAspectRatio);
    return result.expandedTo(QSize(1, 1));
}

QImage fitImage(const QImage& image, const QSize& bound) {
    if (image.isNull()) return image;
    const QSize size = fitted(image.size(), bound);
    if (size == image.size()) return image;
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool isHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(64);
    if (head.size() < 12) return false;
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
    return type == heif_filetype_yes_supported || type == heif_filetype_maybe;
}

QImage decodeHeif(const QString& path, const QSize& bound, QString* error) {
    struct ContextFree {
        void operator()(heif_context* c) const { heif_context_free(c); }
    };
    struct HandleFree {
        void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    };
    struct ImageFree {
        void operator()(heif_image* i) const { heif_image_release(i); }
    };
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        *error = QStringLiteral("The HEIF decoder could not start");
        return {};
    }
    heif_context_set_maximum_image_size_limit(context.get(), 16384);
    const heif_error opened =
        heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr);
    if (opened.code != heif_error_Ok) {
        *error = QStringLiteral("Unreadable HEIF file: ") + QString::fromUtf8(opened.message);
        return {};
    }
    heif_image_handle* rawPrimary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawPrimary).code != heif_error_Ok) {
        *error = QStringLiteral("The HEIF file holds no picture");
        return {};
    }
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawPrimary);
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
        *error = QStringLiteral("The picture is larger than 64 megapixels");
        return {};
    }
    // A stored thumbnail large enough for the bound saves decoding the photo.
    const int thumbnails = heif_image_handle_get_number_of_thumbnails(handle.get());
    if (thumbnails > 0) {
        std::vector<heif_item_id> ids(static_cast<size_t>(thumbnails));
        heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), thumbnails);
        for (heif_item_id id : ids) {
            heif_image_handle* rawThumb = nullptr;
            if (heif_image_handle_get_thumbnail(handle.get(), id, &rawThumb).code != heif_error_Ok) continue;
            std::unique_ptr<heif_image_handle, HandleFree> thumb(rawThumb);
            const int tw = heif_image_handle_get_width(thumb.get());
            const int th = heif_image_handle_get_height(thumb.get());
            if (tw > 0 && th > 0 && qint64(tw) * th <= kMaxPixels &&
                (tw >= bound.width() || th >= bound.height())) {
                handle = std::move(thumb);
                break;
            }
        }
    }
    heif_image* rawImage = nullptr;
    const heif_error decoded =
        heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (decoded.code != heif_error_Ok) {
        *error = QStringLiteral("Undecodable HEIF picture: ") + QString::fromUtf8(decoded.message);
        return {};
    }
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || qint64(w) * h > kMaxPixels || stride < w * 4) {
        *error = QStringLiteral("Undecodable HEIF picture");
        return {};
    }
    const QImage view(plane, w, h, stride, QImage::Format_RGBA8888);
    return fitImage(view, bound).copy();
}

// Poppler has one message hook for the whole process, and this interface
// takes it over while it holds a document: extraction's messages then arrive
// here too, so they join the one capped route.
void routePopplerMessage(const QString& message, const QVariant&) { PdfDocument::routeLibraryMessage(message); }

bool deadlinePassed(const QVariant& payload) {
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline() >= payload.toLongLong();
}

constexpr qint64 kMaxPackageFile = 8 * 1024 * 1024;
// A picture inside a book or an office file; the pixel cap applies on decoding.
constexpr qint64 kMaxPictureEntry = 64 * 1024 * 1024;

// An archive entry name for a reference relative to the archive's root, or
// empty when the reference leaves the archive.
QString entryInside(const QString& relative) {
    QString cleaned = QDir::cleanPath(relative);
    if (cleaned.startsWith(QLatin1String("./"))) cleaned.remove(0, 2);
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..") ||
        cleaned.startsWith(QLatin1String("../")) || cleaned.startsWith(QLatin1Char('/')))
        return {};
    return cleaned;
}

// Decodes a picture stored in an archive: the one entry is written to a
// private temporary folder, never the whole archive.
QImage decodeEntry(const ZipEntryReader& archive, const QString& name, const QSize& bound, QString* error) {
    const std::optional<QByteArray> bytes = archive.read(name, kMaxPictureEntry, error);
    if (!bytes) return {};
    TemporaryFolder folder;
    if (!folder.isValid()) {
        *error = folder.error();
        return {};
    }
    QFile file(folder.path() + QStringLiteral("/picture"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(*bytes) != bytes->size()) {
        *error = QStringLiteral("Could not write the picture to a temporary folder");
        return {};
    }
    file.close();
    return decodeImage(file.fileName(), bound, error);
}

class ContainerHandler : public XmlEventHandler {
public:
    void startElement(const QString& name, const XmlAttributes& attributes) override {
        if (!rootfile.isEmpty() || !name.endsWith(QLatin1String("rootfile"))) return;
        rootfile = attributes.value(QLatin1StringView("full-path")).value_or(QString());
    }
    QString rootfile;
};

// The package document's manifest and cover hints (EPUB 3 "cover-image"
// property, EPUB 2 <meta name="cover">).
class PackageHandler : public XmlEventHandler {
public:
    void startElement(const QString& rawName, const XmlAttributes& attributes) override {
        const QString name = rawName.section(QLatin1Char(':'), -1);
        if (name == QLatin1String("item")) {
            const QString id = attributes.value(QLatin1StringView("id")).value_or(QString());
            const QString href = attributes.value(QLatin1StringView("href")).value_or(QString());
            const QString properties = attributes.value(QLatin1StringView("properties")).value_or(QString());
            if (href.isEmpty()) return;
            if (!id.isEmpty() && !hrefById.contains(id)) hrefById.insert(id, href);
            if (coverImage.isEmpty() &&
                properties.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("cover-image")))
                coverImage = href;
        } else if (name == QLatin1String("meta")) {
            if (attributes.value(QLatin1StringView("name")) == QStringLiteral("cover"))
                coverId = attributes.value(QLatin1StringView("content")).value_or(QString());
        }
    }
    QHash<QString, QString> hrefById;
    QString coverImage;
    QString coverId;
};

}  // namespace

QImage decodeImage(const QString& path, const QSize& bound, QString* error) {
    if (isHeif(path)) return decodeHeif(path, bound, error);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        *error = reader.canRead() ? QStringLiteral("The picture's size cannot be read")
                                  : QStringLiteral("Unreadable picture: ") + reader.errorString();
        return {};
    }
    if (qint64(size.width()) * size.height() > kMaxPixels) {
        *error = QStringLiteral("The picture is larger than 64 megapixels");
        return {};
    }
    // The bound applies to the upright picture; a quarter turn swaps the sides.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize uprightBound = turned ? bound.transposed() : bound;
    const QSize target = fitted(size, uprightBound);
    if (target != size) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        *error = QStringLiteral("Undecodable picture: ") + reader.errorString();
        return {};
    }
    return fitImage(image, bound);
}

std::unique_ptr<Poppler::Document> openPdf(const QString& path, QString* error) {
    static std::once_flag once;
    std::call_once(once, [] {
        PdfText::routeLibraryMessages();
        Poppler::setDebugErrorFunction(routePopplerMessage, QVariant());
    });
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) {
        *error = QStringLiteral("Not a readable PDF document");
        return nullptr;
    }
    if (document->isLocked()) {
        *error = QStringLiteral("The PDF document is locked by a password");
        return nullptr;
    }
    if (document->numPages() < 1) {
        *error = QStringLiteral("The PDF document has no pages");
        return nullptr;
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return document;
}

QImage renderPdfPage(const Poppler::Document& document, int index, const QSize& bound,
                     const QDeadlineTimer& deadline, QString* error) {
    std::unique_ptr<Poppler::Page> page(document.page(index));
    if (!page) {
        *error = QStringLiteral("The PDF page cannot be read");
        return {};
    }
    const QSizeF points = page->pageSizeF();
    // A page is at most 200 inches on a side (PDF's own limit, with room).
    if (!(points.width() > 0 && points.height() > 0) || points.width() > 14400 || points.height() > 14400) {
        *error = QStringLiteral("The PDF page has no usable size");
        return {};
    }
    const double scale = std::min(bound.width() / points.width(), bound.height() / points.height());
    const double dpi = 72.0 * scale;
    QImage image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                                       deadlinePassed, QVariant(qint64(deadline.deadline())));
    if (image.isNull() || deadline.hasExpired()) {
        *error = deadline.hasExpired() ? QStringLiteral("Drawing the PDF page took too long")
                                       : QStringLiteral("The PDF page could not be drawn");
        return {};
    }
    return fitImage(image, bound);
}

QImage epubCover(const QString& path, const QSize& bound, QString* error) {
    const std::unique_ptr<ZipEntryReader> archive = ZipEntryReader::open(path, error);
    if (!archive) return {};
    ContainerHandler container;
    std::optional<QByteArray> data =
        archive->read(QStringLiteral("META-INF/container.xml"), kMaxPackageFile, error);
    if (!data || !XmlEventParser::parse(*data, container) || container.rootfile.isEmpty()) {
        *error = QStringLiteral("The book names no package document");
        return {};
    }
    const QString packageName = entryInside(container.rootfile);
    PackageHandler package;
    if (packageName.isEmpty() || !(data = archive->read(packageName, kMaxPackageFile, error)) ||
        !XmlEventParser::parse(*data, package)) {
        *error = QStringLiteral("The book's package document is unreadable");
        return {};
    }
    QString href = package.coverImage;
    if (href.isEmpty() && !package.coverId.isEmpty()) href = package.hrefById.value(package.coverId);
    if (href.isEmpty()) return {};  // a book without a cover: no picture, no error
    // Manifest references are URLs relative to the package document.
    const QString relative = QUrl::fromPercentEncoding(href.section(QLatin1Char('#'), 0, 0).toUtf8());
    const QString coverName = entryInside(QFileInfo(packageName).path() + QLatin1Char('/') + relative);
    if (coverName.isEmpty() || !archive->fileNames().contains(coverName)) {
        *error = QStringLiteral("The book's cover is missing");
        return {};
    }
    return decodeEntry(*archive, coverName, bound, error);
}

QImage officeThumbnail(const QString& path, const QSize& bound, QString* error) {
    const std::unique_ptr<ZipEntryReader> archive = ZipEntryReader::open(path, error);
    if (!archive) return {};
    QStringList found;
    for (const QString& name : archive->fileNames()) {
        const QString inFolder = name.mid(QStringLiteral("docProps/").size());
        if (name.startsWith(QLatin1String("docProps/thumbnail.")) && !inFolder.contains(QLatin1Char('/')))
            found << name;
    }
    if (found.isEmpty()) return {};
    found.sort();
    return decodeEntry(*archive, found.first(), bound, error);
}

QImage sharedCacheThumbnail(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {};
    QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cacheHome.isEmpty() || QDir::isRelativePath(cacheHome))
        cacheHome = QDir::homePath() + QStringLiteral("/.cache");
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    for (const char* size : {"normal", "large"}) {
        const QString candidate =
            cacheHome + QStringLiteral("/thumbnails/") + QLatin1String(size) + QLatin1Char('/') + name;
        if (!QFileInfo(candidate).isFile()) continue;
        QImageReader reader(candidate, "png");
        const QSize stored = reader.size();
        // The standard's largest size is 1024; anything bigger is not a thumbnail.
        if (!stored.isValid() || stored.width() > 1024 || stored.height() > 1024) continue;
        // QImageReader::text splits keys at their first colon; the decoded
        // image keeps "Thumb::MTime" whole.
        const QImage image = reader.read();
        bool ok = false;
        const double recorded = image.text(QStringLiteral("Thumb::MTime")).toDouble(&ok);
        if (image.isNull() || !ok || qint64(recorded) != mtime) continue;
        return fitImage(image, QSize(kThumbnailPixels, kThumbnailPixels));
    }
    return {};
}

Outcome thumbnail(const QString& path, FileType type, int pixels) {
    Outcome outcome;
    const QSize bound(pixels, pixels);
    // A pipe or a device named like a document would block its reader.
    if (!QFileInfo(path).isFile()) {
        outcome.error = QStringLiteral("Not a regular file");
        return outcome;
    }
    if (QImage shared = sharedCacheThumbnail(path); !shared.isNull()) {
        outcome.image = fitImage(shared, bound);
        return outcome;
    }
    switch (type) {
    case FileType::image: outcome.image = decodeImage(path, bound, &outcome.error); break;
    case FileType::pdf: {
        const PdfDocument::MessageScope messages;
        std::unique_ptr<Poppler::Document> document = openPdf(path, &outcome.error);
        if (document)
            outcome.image =
                renderPdfPage(*document, 0, bound, QDeadlineTimer(kPdfThumbnailMilliseconds), &outcome.error);
        break;
    }
    case FileType::epub: outcome.image = epubCover(path, bound, &outcome.error); break;
    case FileType::word:
    case FileType::excel:
    case FileType::powerpoint:
        // Word 97 files share the kind but are no ZIP packages.
        if (QFileInfo(path).suffix().compare(QLatin1String("doc"), Qt::CaseInsensitive) != 0)
            outcome.image = officeThumbnail(path, bound, &outcome.error);
        break;
    default:
        // RTF and the rest: only the shared cache has pictures of them.
        break;
    }
    if (!outcome.image.isNull()) outcome.error.clear();
    return outcome;
}

QImage systemIcon(const QString& path, int pixels) {
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon;
    for (const QString& name : {mime.iconName(), mime.genericIconName(), QStringLiteral("text-x-generic")}) {
        if (name.isEmpty()) continue;
        icon = QIcon::fromTheme(name);
        if (!icon.isNull()) break;
    }
    if (icon.isNull()) return {};
    const QPixmap pixmap = icon.pixmap(QSize(pixels, pixels), 1.0);
    if (pixmap.isNull() || pixmap.width() <= 0 || pixmap.height() <= 0) return {};
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(QRect(0, 0, pixels, pixels), pixmap);
    painter.end();
    return result;
}

}  // namespace sorvane::ui::ThumbnailSources
