// Pictures from strangers (support/HostilePictures): each ends with the row's
// icon and a message in the preview, within its time bound, without opening
// anything beside the input and without leaving files in the temporary folder.
#include "UiTestSupport.h"

#include "support/HostilePictures.h"

#include "platform/PictureChecks.h"

#include "ui/main/PreviewWindow.h"
#include "ui/main/ThumbnailGenerator.h"
#include "ui/main/ThumbnailSources.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sorvane::uitest {
namespace {

using ui::PreviewWindow;
using ui::ThumbnailGenerator;
using namespace std::chrono_literals;
using test::icoWrappedPng;
using test::manyScanJpeg;
using test::pngChunk;
using test::pngOf;
using test::pngWithDataPastTheImage;
using test::pngWithMassText;
using test::zerosStream;

// A one-page PDF that draws one 40000 x 40000 Flate image of 48-bit colour
// (9 GB of pixels in 9 MB).
QByteArray pdfWithHugeImage() {
    const QByteArray image = zerosStream(9156);
    const QByteArray contents = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width 40000 /Height 40000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 16 /Filter /FlateDecode /Length " +
            QByteArray::number(image.size()) + " >>\nstream\n" + image + "\nendstream",
        "<< /Length " + QByteArray::number(contents.size()) + " >>\nstream\n" + contents + "\nendstream",
    };
    return test::pdfOf(objects);
}

// Every file opened in the watched folders, by name. Folders are left out:
// any process on the machine may open them (a file manager, an indexer),
// while the product's reading of a file shows as an open of that file.
class OpenWatch {
public:
    explicit OpenWatch(const QStringList& folders) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const QString& folder : folders)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenWatch() { ::close(m_fd); }
    QSet<QString> opened() {
        QSet<QString> names;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && !(event->mask & IN_ISDIR)) names.insert(QFile::decodeName(event->name));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int m_fd;
};

QCoro::Task<QString> rowPicture(ThumbnailGenerator& generator, QUrl url) {
    QImage image = co_await generator.generateThumbnail(url, FileTypes::from(url));
    if (!image.isNull()) co_return QStringLiteral("thumbnail");
    image = co_await generator.generateSystemIcon(url);
    co_return image.isNull() ? QStringLiteral("none") : QStringLiteral("icon");
}

class HostilePictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Theme::install();
        ui::installTranslations();
        ASSERT_TRUE(temporary.isValid());
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        ASSERT_TRUE(QDir().mkpath(inner()));
    }
    void TearDown() override {
        if (PreviewWindow::instance()) PreviewWindow::instance()->close();
        qunsetenv("TMPDIR");
    }
    QString inner() const { return dir.filePath(QStringLiteral("inner")); }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = inner() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    test::TemporaryHome home;
    QTemporaryDir dir;
    QTemporaryDir temporary;
};

TEST_F(HostilePictureTest, EachEndsWithTheIconAndAMessageWithinItsBoundOpeningNothingElse) {
    // The SVG's targets: a pipe that would block its reader for good, and a
    // picture of the user's outside the input's folder.
    const QString fifo = inner() + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QImage secret(64, 64, QImage::Format_RGB32);
    secret.fill(Qt::red);
    ASSERT_TRUE(secret.save(dir.filePath(QStringLiteral("secret.png"))));
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='64' height='64'><image xlink:href='../secret.png' width='64' height='64'/>"
        "<image href='" +
        QFile::encodeName(fifo) + "' width='64' height='64'/></svg>";

    // A shared-cache entry planted for the picture, naming another file.
    const QString planted = write(QStringLiteral("planted.png"), pngOf(secret));
    {
        QImage cached(64, 64, QImage::Format_RGB32);
        cached.fill(Qt::green);
        const QByteArray uri = QUrl::fromLocalFile(dir.filePath(QStringLiteral("secret.png"))).toEncoded();
        const QByteArray entry = pngOf(cached).insert(
            33,
            pngChunk("tEXt", QByteArray("Thumb::URI\0", 11) + uri) +
                pngChunk("tEXt", QByteArray("Thumb::MTime\0", 13) +
                                     QByteArray::number(QFileInfo(planted).lastModified().toSecsSinceEpoch())));
        const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/thumbnails/normal/");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile out(folder +
                  QString::fromLatin1(QCryptographicHash::hash(QUrl::fromLocalFile(planted).toEncoded(),
                                                               QCryptographicHash::Md5)
                                          .toHex()) +
                  QStringLiteral(".png"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(entry);
    }

    const QString refused = QStringLiteral("This picture cannot be shown.");
    struct Case {
        QString name;
        QByteArray bytes;  // empty: the file is there already
        QString row;       // "thumbnail", "icon" or "none"
        QString preview;   // the message shown, empty for a picture shown
        std::chrono::milliseconds bound;
        QString reason = {};  // the decoder's, where the case is about it
    };
    QList<Case> cases = {{QStringLiteral("drawing.png"), svg, QStringLiteral("icon"), refused, 8s}};
    // The many-scan picture in every form: each refused by the scan bound in
    // about the time of the plain form.
    for (const test::ScanJpegForm form : test::kScanJpegForms)
        cases.append({test::scanJpegName(form), manyScanJpeg(form), QStringLiteral("icon"), refused, 8s,
                      PictureChecks::tooManyJpegScans()});
    cases += {
        {QStringLiteral("past.png"), pngWithDataPastTheImage(), QStringLiteral("icon"), refused, 8s},
        {QStringLiteral("texts.png"), pngWithMassText(), QStringLiteral("icon"), refused, 8s},
        {QStringLiteral("icon.png"), icoWrappedPng(), QStringLiteral("icon"), refused, 8s},
        {QStringLiteral("planted.png"), {}, QStringLiteral("thumbnail"), {}, 8s},
        {QStringLiteral("huge.pdf"), pdfWithHugeImage(), QStringLiteral("icon"),
         QStringLiteral("1 page is not shown."),
         std::chrono::milliseconds(PreviewWindow::kPdfMilliseconds) + 5s},
    };
    // Anyone may open the folders meanwhile (here a thread of this process,
    // as a file manager or an indexer would): that is no open of the product's.
    std::atomic_bool done{false};
    std::thread browser([&] {
        const QByteArray folders[] = {QFile::encodeName(dir.path()), QFile::encodeName(inner())};
        while (!done) {
            for (const QByteArray& folder : folders) {
                const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    ThumbnailGenerator generator;
    double plainScans = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = c.bytes.isEmpty() ? inner() + QLatin1Char('/') + c.name : write(c.name, c.bytes);
        const QUrl url = QUrl::fromLocalFile(path);
        OpenWatch watch({dir.path(), inner()});

        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(runToCompletion(rowPicture(generator, url)), c.row);
        EXPECT_LT(timer.elapsed(), 8000);
        if (!c.reason.isEmpty()) {
            // The decoding is the decoder's child's: measured in its
            // processor time, which other load does not stretch.
            const double before = test::helperReapedSeconds("sorvane-decoder");
            EXPECT_EQ(ui::ThumbnailSources::decodePicture(path, QSize(128, 128), 5s).error, c.reason);
            const double spent = test::helperReapedSeconds("sorvane-decoder") - before;
            ASSERT_GE(before, 0);
            if (c.name == test::scanJpegName(test::ScanJpegForm::plain)) plainScans = spent;
            else EXPECT_LT(spent, 2 * plainScans + 0.5);
        }

        timer.restart();
        PreviewWindow* window = PreviewWindow::present(url);
        EXPECT_TRUE(waitUntil([&] { return window->isLoaded(); }, int(c.bound.count())));
        EXPECT_LT(timer.elapsed(), c.bound.count());
        QCoreApplication::processEvents();
        EXPECT_EQ(shownMessage(window), c.preview);
        if (c.preview.isEmpty()) {
            EXPECT_EQ(window->content(), PreviewWindow::Content::image);
        }
        window->close();

        const QSet<QString> opened = watch.opened();
        EXPECT_TRUE(opened.isEmpty() || opened == QSet<QString>{c.name})
            << QStringList(opened.values()).join(QLatin1Char(' ')).toStdString();
    }
    done = true;
    browser.join();
    // The planted entry was not taken: the row shows the file's own red.
    const QImage own =
        runToCompletion(generator.generateThumbnail(QUrl::fromLocalFile(planted), FileType::image));
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(own.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_TRUE(QDir(temporary.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(HostilePictureTest, APdfPageThatCannotBeDrawnIsNamedAndTheOthersShown) {
    const QUrl url = QUrl::fromLocalFile(write(
        QStringLiteral("pages.pdf"),
        test::pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 90000 90000] >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"})));
    PreviewWindow* window = PreviewWindow::present(url);
    ASSERT_TRUE(waitUntil([&] { return window->isLoaded(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->pageCount(), 1);
    EXPECT_EQ(shownMessage(window), QStringLiteral("Page 1 cannot be shown."));
}

TEST_F(HostilePictureTest, ClosingThePreviewEndsItsDecoding) {
    const QUrl url = QUrl::fromLocalFile(write(QStringLiteral("huge.pdf"), pdfWithHugeImage()));
    PreviewWindow* window = PreviewWindow::present(url);
    ASSERT_TRUE(waitUntil([] { return ui::ThumbnailSources::decodePool()->activeThreadCount() == 1; }, 5000));
    QTest::qWait(300);  // drawing the page has begun
    window->close();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(waitUntil([] { return ui::ThumbnailSources::decodePool()->activeThreadCount() == 0; }, 5000));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(window->isLoaded());
}

TEST_F(HostilePictureTest, APipeRenamedOverThePictureInALoopNeverHoldsADecode) {
    const QString target = inner() + QStringLiteral("/race.png");
    const QString picture = write(QStringLiteral("picture.png"), pngOf(QImage(32, 32, QImage::Format_RGB32)));
    // The name always exists, a picture and a pipe in turn, each put in
    // place by one rename.
    std::atomic_bool done{false};
    std::thread swapper([&] {
        const QByteArray t = QFile::encodeName(target), p = QFile::encodeName(picture);
        const QByteArray linked = t + ".picture", piped = t + ".pipe";
        while (!done) {
            ::link(p.constData(), linked.constData());
            std::rename(linked.constData(), t.constData());
            ::mkfifo(piped.constData(), 0600);
            std::rename(piped.constData(), t.constData());
        }
    });
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 60; ++i) {
        ui::ThumbnailSources::thumbnail(target, FileType::image);
        ui::ThumbnailSources::systemIcon(target);  // the row's fallback, on this (GUI) thread
    }
    const qint64 thumbnails = timer.elapsed();
    timer.restart();
    // The picture or a message, whichever the race gave; never a hang.
    for (int i = 0; i < 20; ++i) {
        PreviewWindow* window = PreviewWindow::present(QUrl::fromLocalFile(target));
        EXPECT_TRUE(waitUntil([&] { return window->isLoaded(); }, 12000));
    }
    done = true;
    swapper.join();
    EXPECT_LT(thumbnails, 60 * 5000);
    EXPECT_LT(timer.elapsed(), 20 * 12000);
}

}  // namespace
}  // namespace sorvane::uitest
