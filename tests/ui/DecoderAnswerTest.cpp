// The picture decoder's answer is held to what was asked of it: no picture
// larger than the bound, no more pixels than the budget, refused on the
// frame's header before its body is taken. Read byte by byte here, and from
// stand-in decoders that answer beyond what they were asked.
#include "UiTestSupport.h"

#include "helpers/DecoderProtocol.h"
#include "ui/main/PreviewWindow.h"
#include "ui/main/ThumbnailSources.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <sys/resource.h>

namespace sorvane::uitest {
namespace {

using namespace DecoderProtocol;
using ui::PreviewWindow;

QByteArray imageFrame(quint32 width, quint32 height, quint32 index, char fill) {
    return header(kImage, width, height, index) + QByteArray(qsizetype(width) * height * 4, fill);
}

QByteArray failureFrame(const QByteArray& text) { return header(kFailure, quint32(text.size())) + text; }

struct Read {
    QList<Frame> frames;
    bool broken = false;
    bool budgetSpent = false;
};

// The bytes given to a reader `piece` bytes at a time.
Read readIn(const QByteArray& bytes, qsizetype piece, QSize bound, qint64 budget) {
    FrameReader reader(bound, budget);
    Read read;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const bool going = reader.append(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        while (std::optional<Frame> frame = reader.next()) read.frames << *frame;
        if (!going) break;
    }
    read.broken = reader.isBroken();
    read.budgetSpent = reader.budgetSpent();
    return read;
}

QString kinds(const QList<Frame>& frames) {
    QString out;
    for (const Frame& frame : frames) {
        switch (frame.kind) {
        case Frame::Kind::pages: out += QLatin1Char('P'); break;
        case Frame::Kind::image: out += QLatin1Char('I'); break;
        case Frame::Kind::skipped: out += QLatin1Char('S'); break;
        case Frame::Kind::failure: out += QLatin1Char('F'); break;
        }
    }
    return out;
}

TEST(FrameReader, FramesAreReadWhateverTheirPiecesAndRefusedOnTheHeaderBeyondTheBoundOrBudget) {
    const QSize bound(8, 6);
    const QByteArray good = header(kPages, 3) + imageFrame(8, 2, 0, '\x11') + header(kSkipped, 1) +
                            imageFrame(3, 6, 2, '\x22') + failureFrame("no more");
    struct Case {
        const char* what;
        QByteArray bytes;
        qint64 budget;
        QString frames;
        bool broken;
        bool budgetSpent;
    };
    const Case cases[] = {
        {"a whole answer", good, 34, QStringLiteral("PISIF"), false, false},
        // The refused frame's body follows its header, and more frames after it.
        {"wider than asked", header(kPages, 2) + imageFrame(9, 1, 0, 0) + header(kSkipped, 1), 1000,
         QStringLiteral("P"), true, false},
        {"taller than asked", imageFrame(1, 7, 0, 0), 1000, QString(), true, false},
        {"the decoder's largest side", header(kImage, 8191, 8191, 0) + QByteArray(1 << 16, '\0'),
         qint64(1) << 40, QString(), true, false},
        {"no pixels", header(kImage, 0, 4, 0), 1000, QString(), true, false},
        {"an unknown tag", header(kPages, 1) + header({'J', 'U', 'N', 'K'}, 0), 1000, QStringLiteral("P"), true,
         false},
        {"a long message", header(kFailure, 4097) + QByteArray(4097, 'x'), 1000, QString(), true, false},
        // 16 + 18 pixels fit 33 no longer: the second picture is refused.
        {"past the budget", good, 33, QStringLiteral("PIS"), false, true},
    };
    for (const Case& c : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(16), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Read read = readIn(c.bytes, piece, bound, c.budget);
            EXPECT_EQ(kinds(read.frames), c.frames);
            EXPECT_EQ(read.broken, c.broken);
            EXPECT_EQ(read.budgetSpent, c.budgetSpent);
        }
    }

    const Read whole = readIn(good, 7, bound, 1000);
    ASSERT_EQ(whole.frames.size(), 5);
    EXPECT_EQ(whole.frames[0].number, 3);
    const auto bytesOf = [](const QImage& image) {
        return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    };
    EXPECT_EQ(whole.frames[1].image.size(), QSize(8, 2));
    EXPECT_EQ(bytesOf(whole.frames[1].image), QByteArray(8 * 2 * 4, '\x11'));
    EXPECT_EQ(whole.frames[2].number, 1);
    EXPECT_EQ(whole.frames[3].image.size(), QSize(3, 6));
    EXPECT_EQ(whole.frames[3].number, 2);
    EXPECT_EQ(bytesOf(whole.frames[3].image), QByteArray(3 * 6 * 4, '\x22'));
    EXPECT_EQ(whole.frames[4].message, QStringLiteral("no more"));
}

// The process's peak resident memory, in MB.
qint64 peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A decoder put in the helper's place for one test: a script that speaks the
// protocol (frames on its standard output) as `body` says, with `arguments`
// the request's words.
class StandInDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Theme::install();
        ui::installTranslations();
        ASSERT_TRUE(dir.isValid());
        pdf = dir.filePath(QStringLiteral("document.pdf"));
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            test::pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}));
    }
    void TearDown() override {
        if (PreviewWindow::instance()) PreviewWindow::instance()->close();
        ui::ThumbnailSources::useDecoderProgram({});
    }

    // A stand-in decoder built with the tests, under the real fork server and
    // its system-call filter: "giant" or "endless" (see the program).
    static void useDecoder(const QString& behaviour) {
        ui::ThumbnailSources::useDecoderProgram(
            QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane-test-decoder"), {behaviour});
    }

    PreviewWindow* preview() {
        PreviewWindow* window = PreviewWindow::present(QUrl::fromLocalFile(pdf));
        EXPECT_TRUE(waitUntil([&] { return window->isLoaded(); }, 10000));
        QCoreApplication::processEvents();
        return window;
    }

    QTemporaryDir dir;
    QString pdf;
};

TEST_F(StandInDecoderTest, PicturesLargerThanAskedAreRefusedOnTheirHeaderAndNeverHeld) {
    // Two pages of 8191 x 8191 (256 MB each) for a small request, and zeros
    // for as long as it is read.
    useDecoder(QStringLiteral("giant"));
    const qint64 before = peakMegabytes();
    QElapsedTimer timer;
    timer.start();
    PreviewWindow* window = preview();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(window->pageCount(), 0);
    EXPECT_EQ(shownMessage(window), QStringLiteral("2 pages are not shown."));

    const ui::ThumbnailSources::Outcome thumbnail = ui::ThumbnailSources::thumbnail(pdf, FileType::pdf);
    EXPECT_TRUE(thumbnail.image.isNull());
    EXPECT_EQ(thumbnail.error, QStringLiteral("The picture decoder gave a malformed answer"));
    EXPECT_LT(peakMegabytes() - before, 64);
}

// A decoding that ends badly blames the file only when the decoder's child
// died on it; a helper that did not answer says so instead.
TEST_F(StandInDecoderTest, OnlyAChildThatDiedOnTheFileBlamesIt) {
    const QString picture = test::fixturePath(QStringLiteral("docs/invoice.png"));
    const struct {
        const char* behaviour;
        const char* error;
    } cases[] = {
        {"crash", "The picture decoder failed on this file"},
        {"late", "Decoding did not finish: The helper took the request but did not say it started a child"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        useDecoder(QString::fromLatin1(c.behaviour));
        const ui::ThumbnailSources::Outcome outcome =
            ui::ThumbnailSources::decodePicture(picture, QSize(64, 64), std::chrono::seconds(5));
        EXPECT_TRUE(outcome.image.isNull());
        EXPECT_EQ(outcome.error.toStdString(), c.error);
    }
}

TEST_F(StandInDecoderTest, ThePreviewsPagesStayWithinTheirPixelBudget) {
    // Pages as large as asked, more of them than asked for, without end.
    useDecoder(QStringLiteral("endless"));
    PreviewWindow* window = preview();
    qint64 pixels = 0;
    int pages = 0;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->pixmap().isNull()) continue;
        pixels += qint64(label->pixmap().width()) * label->pixmap().height();
        ++pages;
    }
    EXPECT_EQ(pages, window->pageCount());
    EXPECT_GT(pages, 0);
    EXPECT_LE(pixels, PreviewWindow::kPdfPixelBudget);
    EXPECT_LT(pages, PreviewWindow::kPdfPages);
    EXPECT_TRUE(shownMessage(window).endsWith(QLocale().toString(100000 - pages) +
                                              QStringLiteral(" pages are not shown.")))
        << shownMessage(window).right(80).toStdString();
}

}  // namespace
}  // namespace sorvane::uitest
