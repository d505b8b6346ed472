#include "ui/main/ThumbnailSources.h"

#include "helpers/DecoderProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/PictureChecks.h"
#include "platform/PictureKind.h"
#include "platform/ReadingStop.h"
#include "platform/RegularFile.h"
#include "platform/ResourceLocator.h"
#include "platform/XmlEventParser.h"
#include "platform/ZipArchive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::ui::ThumbnailSources {

namespace {

constexpr qint64 kMaxPackageFile = 8 * 1024 * 1024;
// A picture inside a book or an office file; the pixel cap applies on decoding.
constexpr qint64 kMaxPictureEntry = 64 * 1024 * 1024;
// A shared-cache entry: at most 1024 x 1024 pixels, so a few MB at most.
constexpr qint64 kMaxCacheEntry = 16 * 1024 * 1024;
// What the MIME type is told from, besides the name.
constexpr qint64 kMimeBytes = 4096;
// The decoder's address space: the largest picture it decodes whole (40
// megapixels at 4 bytes) twice over, with its libraries.
constexpr qint64 kDecoderMemory = qint64(1) << 30;

// The helper program, found where every helper of ours is. Never destroyed,
// like the decoding pool whose threads read it.
QString installedDecoder() {
    static const auto* program =
        new QString(ResourceLocator::helperProgram(QStringLiteral("sorvane-decoder")).value_or(QString()));
    return *program;
}

// One helper serves every decoding, each in a child of its own. A request
// holds its own reference: a helper put in place meanwhile leaves it alone.
struct DecoderServer {
    std::mutex mutex;
    QString program;        // empty: the installed one
    QStringList arguments;  // after "serve"
    std::shared_ptr<ChildProcess::ForkServer> server;
};
DecoderServer& decoderServer() {
    static auto* shared = new DecoderServer();
    return *shared;
}

std::shared_ptr<ChildProcess::ForkServer> currentDecoder() {
    DecoderServer& shared = decoderServer();
    std::lock_guard lock(shared.mutex);
    if (!shared.server) {
        const QString program = shared.program.isEmpty() ? installedDecoder() : shared.program;
        if (program.isEmpty()) return nullptr;
        shared.server = std::make_shared<ChildProcess::ForkServer>(
            program, QStringList{QStringLiteral("serve")} +
                         (shared.program.isEmpty() ? QStringList() : shared.arguments));
    }
    return shared.server;
}

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
}

// One run of the decoder: its arguments, its input, its time, and what the
// answer may hold: no picture larger than `bound`, no more pixels in all than
// `pixelBudget`, no more bytes than `maxOutput`.
struct DecoderRequest {
    QStringList arguments;
    int descriptor = -1;
    std::chrono::milliseconds deadline{0};
    QSize bound;
    qint64 pixelBudget = 0;
    qint64 maxOutput = 0;
    const std::atomic_bool* stop = nullptr;
};

struct DecoderEnd {
    QString error;  // empty when the decoder ended well
    bool timedOut = false;
};

// Runs the decoder and hands each frame to onFrame (false stops it). A frame
// over the bound or the budget is refused on its header: the decoder is
// stopped before its body is taken.
DecoderEnd runDecoder(const DecoderRequest& request,
                      const std::function<bool(DecoderProtocol::Frame&&)>& onFrame) {
    DecoderEnd end;
    const std::shared_ptr<ChildProcess::ForkServer> server = currentDecoder();
    if (!server) {
        end.error = QStringLiteral("The picture decoder is not installed");
        return end;
    }
    DecoderProtocol::FrameReader reader(request.bound, request.pixelBudget);
    QString failure;
    bool stoppedByFrame = false;
    const ChildProcess::Limits limits{request.deadline, kDecoderMemory, request.maxOutput};
    const ChildProcess::Result result = server->run(
        request.arguments, request.descriptor, limits,
        [&](QByteArrayView chunk) {
            reader.append(chunk);
            while (std::optional<DecoderProtocol::Frame> frame = reader.next()) {
                if (frame->kind == DecoderProtocol::Frame::Kind::failure) {
                    failure = frame->message;
                    continue;
                }
                if (!onFrame(std::move(*frame))) {
                    stoppedByFrame = true;
                    return false;
                }
            }
            return !reader.ended();
        },
        request.stop);
    end.timedOut = result.status == ChildProcess::Status::timedOut;
    const QString malformed = QStringLiteral("The picture decoder gave a malformed answer");
    switch (result.status) {
    case ChildProcess::Status::exited:
        if (reader.isBroken()) end.error = malformed;
        else end.error = result.exitCode == 0 ? failure : QStringLiteral("The picture decoder failed");
        break;
    case ChildProcess::Status::stopped:
        if (stoppedByFrame || reader.budgetSpent()) end.error = failure;
        else end.error = reader.isBroken() ? malformed : QStringLiteral("Stopped");
        break;
    case ChildProcess::Status::timedOut:
        end.error = result.atProcessorLimit ? QStringLiteral("Decoding used up its processor time")
                                            : QStringLiteral("Decoding took too long");
        break;
    case ChildProcess::Status::tooMuchOutput:
        end.error = QStringLiteral("The picture decoder gave too much");
        break;
    case ChildProcess::Status::crashed:
        // Only a child ended by a signal died on the file. A helper that went
        // away or answered too late (the reason is in error) says nothing
        // of it.
        if (!result.error.isEmpty()) end.error = QStringLiteral("Decoding did not finish: ") + result.error;
        else if (result.signal != 0) end.error = QStringLiteral("The picture decoder failed on this file");
        else end.error = QStringLiteral("The picture decoder stopped unexpectedly");
        break;
    case ChildProcess::Status::memoryLimit:
        end.error = QStringLiteral("The picture needs more memory than a decoder may use");
        break;
    case ChildProcess::Status::notStarted: end.error = result.error; break;
    }
    return end;
}

// Output room for one picture fitted into bound, with its header.
qint64 pictureOutput(const QSize& bound) { return qint64(bound.width()) * bound.height() * 4 + 64 * 1024; }

QSize clampedBound(QSize bound) {
    return bound.boundedTo(QSize(DecoderProtocol::kMaxSide, DecoderProtocol::kMaxSide)).expandedTo(QSize(1, 1));
}

// The picture on the descriptor, its kind checked from the bytes first.
Outcome decodeDescriptor(int descriptor, QByteArrayView head, const QSize& rawBound,
                         std::chrono::milliseconds deadline, const std::atomic_bool* stop,
                         bool pngOnly = false) {
    Outcome outcome;
    const PictureKind kind = PictureKinds::kindOf(head);
    if (kind == PictureKind::none || (pngOnly && kind != PictureKind::png)) {
        outcome.error = QStringLiteral("Not a kind of picture Sorvane reads");
        return outcome;
    }
    const QSize bound = clampedBound(rawBound);
    QStringList arguments{QStringLiteral("picture"), QString::number(bound.width()),
                          QString::number(bound.height())};
    if (pngOnly) arguments << QStringLiteral("png");
    const DecoderRequest request{
        arguments, descriptor, deadline, bound, qint64(bound.width()) * bound.height(), pictureOutput(bound),
        stop};
    const QString error = runDecoder(request, [&](DecoderProtocol::Frame&& frame) {
                              if (frame.kind == DecoderProtocol::Frame::Kind::image)
                                  outcome.image = std::move(frame.image);
                              return false;  // one picture is all
                          }).error;
    if (outcome.image.isNull()) outcome.error = error.isEmpty() ? QStringLiteral("Undecodable picture") : error;
    return outcome;
}

Outcome decodeOpened(const RegularFile& file, const QSize& bound, std::chrono::milliseconds deadline,
                     const std::atomic_bool* stop, bool pngOnly = false) {
    QString error;
    const std::optional<QByteArray> head = file.read(0, PictureKinds::kHeadBytes, &error);
    if (!head) return {{}, error};
    return decodeDescriptor(file.descriptor(), *head, bound, deadline, stop, pngOnly);
}

// Bytes from inside an archive, handed to the decoder in memory.
Outcome decodeBytes(const QByteArray& bytes, const QSize& bound, std::chrono::milliseconds deadline) {
    const int descriptor = ChildProcess::memoryFile(bytes);
    if (descriptor < 0) return {{}, QStringLiteral("The picture could not be handed to the decoder")};
    Outcome outcome = decodeDescriptor(
        descriptor, QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), PictureKinds::kHeadBytes)),
        bound, deadline, nullptr);
    ::close(descriptor);
    return outcome;
}

PdfOutcome pdfPagesOf(const RegularFile& file, const QSize& rawBound, int first, int count, qint64 pixelBudget,
                      std::chrono::milliseconds deadline, const std::function<bool(int total)>& onTotal,
                      const std::function<bool(int index, const QImage& page)>& onPage,
                      const std::atomic_bool* stop) {
    PdfOutcome outcome;
    const std::optional<QByteArray> head = file.read(0, 1024, &outcome.error);
    if (!head) return outcome;
    if (!PictureKinds::isPdf(*head)) {
        outcome.error = QStringLiteral("Not a readable PDF document");
        return outcome;
    }
    const QSize bound = clampedBound(rawBound);
    count = std::max(count, 1);
    pixelBudget = std::max<qint64>(pixelBudget, 0);
    const QStringList arguments{QStringLiteral("pdf"), QString::number(bound.width()),
                                QString::number(bound.height()), QString::number(first),
                                QString::number(count)};
    // Every pixel of the budget, a header for each page asked and the count.
    const qint64 output = std::min<qint64>(
        pixelBudget * 4 + qint64(count + 2) * DecoderProtocol::kHeaderBytes + 64 * 1024, qint64(1) << 30);
    bool sawTotal = false;
    bool outOfTurn = false;
    int received = 0;
    const DecoderEnd end =
        runDecoder({arguments, file.descriptor(), deadline, bound, pixelBudget, output, stop},
                   [&](DecoderProtocol::Frame&& frame) {
                       if (frame.kind == DecoderProtocol::Frame::Kind::pages) {
                           if (sawTotal) return true;  // the first count holds
                           sawTotal = true;
                           return onTotal(frame.number);
                       }
                       // The pages asked for, after the count, and no more; numbered as
                       // they come, whatever the decoder says.
                       if (!sawTotal || received >= count) {
                           outOfTurn = true;
                           return false;
                       }
                       // A page that cannot be drawn reaches the caller as nothing drawn.
                       return onPage(first + received++, frame.image);
                   });
    outcome.error = outOfTurn ? QStringLiteral("The picture decoder gave a malformed answer") : end.error;
    outcome.timedOut = end.timedOut;
    if (!sawTotal && outcome.error.isEmpty()) outcome.error = QStringLiteral("Not a readable PDF document");
    return outcome;
}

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


// The modification time of the opened file, in whole seconds.
std::optional<qint64> modificationSeconds(const RegularFile& file) {
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0) return std::nullopt;
    return qint64(info.st_mtim.tv_sec);
}

// An integer written in decimal digits only (an optional leading minus).
std::optional<qint64> parseSeconds(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 19) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    const QByteArray digits = text.startsWith('-') ? text.mid(1) : text;
    if (!ok || digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value;
}

QImage epubCover(const RegularFile& file, const QSize& bound, const QDeadlineTimer& deadline, QString* error) {
    const std::unique_ptr<ZipEntryReader> archive = ZipEntryReader::open(file, error);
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
    const std::optional<QByteArray> bytes = archive->read(coverName, kMaxPictureEntry, error);
    if (!bytes) return {};
    Outcome outcome = decodeBytes(*bytes, bound, remaining(deadline));
    *error = outcome.error;
    return outcome.image;
}

QImage officeThumbnail(const RegularFile& file, const QSize& bound, const QDeadlineTimer& deadline,
                       QString* error) {
    const std::unique_ptr<ZipEntryReader> archive = ZipEntryReader::open(file, error);
    if (!archive) return {};
    QStringList found;
    for (const QString& name : archive->fileNames()) {
        const QString inFolder = name.mid(QStringLiteral("docProps/").size());
        if (name.startsWith(QLatin1String("docProps/thumbnail.")) && !inFolder.contains(QLatin1Char('/')))
            found << name;
    }
    if (found.isEmpty()) return {};
    found.sort();
    const std::optional<QByteArray> bytes = archive->read(found.first(), kMaxPictureEntry, error);
    if (!bytes) return {};
    Outcome outcome = decodeBytes(*bytes, bound, remaining(deadline));
    *error = outcome.error;
    return outcome.image;
}

}  // namespace

QThreadPool* decodePool() {
    // Made once and never destroyed: the application does not wait at exit
    // for a decode that is still running (its child dies with the thread).
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setObjectName(QStringLiteral("Decoding"));
        created->setMaxThreadCount(2);
        return created;
    }();
    return pool;
}

Outcome decodePicture(const QString& path, const QSize& bound, std::chrono::milliseconds deadline,
                      const std::atomic_bool* stop) {
    // Counted, so that the quit waits for it; none begins after the quit.
    const ReadingStop::Reading counted;
    if (!counted.admitted()) return {};
    QString error;
    const std::optional<RegularFile> file = RegularFile::open(path, &error);
    if (!file) return {{}, error};
    return decodeOpened(*file, bound, deadline, stop);
}

PdfOutcome pdfPages(const QString& path, const QSize& bound, int first, int count, qint64 pixelBudget,
                    std::chrono::milliseconds deadline, const std::function<bool(int total)>& onTotal,
                    const std::function<bool(int index, const QImage& page)>& onPage,
                    const std::atomic_bool* stop) {
    // Counted, so that the quit waits for it; none begins after the quit.
    const ReadingStop::Reading counted;
    if (!counted.admitted()) return {};
    PdfOutcome outcome;
    const std::optional<RegularFile> file = RegularFile::open(path, &outcome.error);
    if (!file) return outcome;
    return pdfPagesOf(*file, bound, first, count, pixelBudget, deadline, onTotal, onPage, stop);
}

void useDecoderProgram(const QString& program, const QStringList& arguments) {
    DecoderServer& shared = decoderServer();
    std::lock_guard lock(shared.mutex);
    shared.program = program;
    shared.arguments = arguments;
    shared.server.reset();
}

QImage sharedCacheThumbnail(const QString& path, const RegularFile& file) {
    const std::optional<qint64> mtime = modificationSeconds(file);
    if (!mtime) return {};
    QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cacheHome.isEmpty() || QDir::isRelativePath(cacheHome))
        cacheHome = QDir::homePath() + QStringLiteral("/.cache");
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    for (const char* size : {"normal", "large"}) {
        const QString candidate =
            cacheHome + QStringLiteral("/thumbnails/") + QLatin1String(size) + QLatin1Char('/') + name;
        const std::optional<RegularFile> entry = RegularFile::open(candidate);
        if (!entry || entry->size() > kMaxCacheEntry) continue;
        const std::optional<QByteArray> bytes = entry->readAll(nullptr, kMaxCacheEntry);
        if (!bytes) continue;
        // Only the entry's keys are read before anything is decoded: it must
        // name this file and its modification time.
        const auto stored = PictureChecks::pngSize(*bytes);
        // The standard's largest size is 1024; anything bigger is not a thumbnail.
        if (!stored || stored->first > 1024 || stored->second > 1024) continue;
        if (PictureChecks::pngText(*bytes, "Thumb::URI") != uri) continue;
        const std::optional<QByteArray> recorded = PictureChecks::pngText(*bytes, "Thumb::MTime");
        if (!recorded || parseSeconds(*recorded) != mtime) continue;
        const Outcome outcome = decodeOpened(*entry, QSize(kThumbnailPixels, kThumbnailPixels), kThumbnailTime,
                                             nullptr, /*pngOnly=*/true);
        if (!outcome.image.isNull()) return outcome.image;
    }
    return {};
}

Outcome thumbnail(const QString& path, FileType type, int pixels) {
    // Counted, so that the quit waits for it; none begins after the quit.
    const ReadingStop::Reading counted;
    if (!counted.admitted()) return {};
    Outcome outcome;
    const QSize bound(pixels, pixels);
    const QDeadlineTimer deadline(kThumbnailTime, Qt::PreciseTimer);
    // Opened once: a pipe, a device or a link named like a document is
    // refused here, and every reader below reads this very file.
    const std::optional<RegularFile> file = RegularFile::open(path, &outcome.error);
    if (!file) return outcome;
    if (QImage shared = sharedCacheThumbnail(path, *file); !shared.isNull()) {
        outcome.image = shared.size().width() > pixels || shared.size().height() > pixels
                            ? shared.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : shared;
        return outcome;
    }
    switch (type) {
    case FileType::image: outcome = decodeOpened(*file, bound, remaining(deadline), nullptr); break;
    case FileType::pdf: {
        const PdfOutcome pdf = pdfPagesOf(
            *file, bound, 0, 1, qint64(pixels) * pixels, remaining(deadline), [](int) { return true; },
            [&](int, const QImage& page) {
                outcome.image = page;
                return false;
            },
            nullptr);
        if (outcome.image.isNull())
            outcome.error = pdf.error.isEmpty() ? QStringLiteral("The PDF page could not be drawn") : pdf.error;
        break;
    }
    case FileType::epub: outcome.image = epubCover(*file, bound, deadline, &outcome.error); break;
    case FileType::word:
    case FileType::excel:
    case FileType::powerpoint:
        // Word 97 files share the kind but are no ZIP packages.
        if (QFileInfo(path).suffix().compare(QLatin1String("doc"), Qt::CaseInsensitive) != 0)
            outcome.image = officeThumbnail(*file, bound, deadline, &outcome.error);
        break;
    default:
        // RTF and the rest: only the shared cache has pictures of them.
        break;
    }
    if (!outcome.image.isNull()) outcome.error.clear();
    return outcome;
}

QImage systemIcon(const QString& path, int pixels) {
    // The type from the name and the first bytes of the opened file: the
    // database's own look at the file would open it by name again, on the GUI
    // thread, where a pipe put in its place would block the window.
    QMimeDatabase database;
    QMimeType mime;
    if (const std::optional<RegularFile> file = RegularFile::open(path)) {
        mime = database.mimeTypeForFileNameAndData(QFileInfo(path).fileName(),
                                                   file->read(0, kMimeBytes).value_or(QByteArray()));
    } else {
        mime = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    }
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
