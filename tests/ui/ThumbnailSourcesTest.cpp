// Where pictures come from: each kind's thumbnail from real fixtures, the
// desktop's shared thumbnail cache, the MIME icon, and hostile files.
#include "platform/ZipArchive.h"
#include "support/TestSupport.h"
#include "ui/Theme.h"
#include "ui/main/ThumbnailSources.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QDataStream>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <poppler/qt6/poppler-qt6.h>

#include <sys/stat.h>

namespace sorvane::ui {
namespace {

// Calls ThumbnailSources directly on fixture files and on files made on the spot, and checks the
// pixels, sizes and error texts that come back. An outcome is read as a pair: a picture with an
// empty error, neither for a file that carries no picture, or no picture with a reason for a
// refusal. Small helpers find fixtures, judge pixels and build cache entries for the tests.
// Several tests make a TemporaryHome before the first call, so that an entry in the user's own
// cache cannot stand in for a freshly made picture.
QString fixture(const char* name) { return test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)); }

// Share of dark pixels in a horizontal band of the picture.
double darkShare(const QImage& image, int fromX, int toX) {
    int dark = 0, all = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < toX; ++x, ++all)
            if (qGray(image.pixel(x, y)) < 128) ++dark;
    // An empty band or a null picture counts no pixels and gives 0 instead of dividing by zero.
    return all ? double(dark) / all : 0;
}

// A PNG with tEXt chunks as thumbnailers write them (Qt's writer would split
// "Thumb::MTime" at the colon).
QByteArray pngWithText(const QImage& image, const QList<QPair<QByteArray, QByteArray>>& texts) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    QByteArray png = buffer.data();
    QByteArray chunks;
    for (const auto& [key, value] : texts) {
        // The checksum of a PNG chunk covers its type and its data, so both are kept in one array;
        // a NUL byte separates key from value.
        const QByteArray body = "tEXt" + key + '\0' + value;
        QByteArray chunk;
        QDataStream out(&chunk, QIODevice::WriteOnly);
        // The length field leaves out the four type bytes. "Thumb::MTime" with a ten-digit time
        // has 12 + 1 + 10 = 23 bytes of data, so body holds 27 and 23 is written, big-endian as
        // QDataStream does by default and PNG requires.
        out << quint32(body.size() - 4);
        chunk += body;
        // A second stream is needed because the first still stands at offset 4 and would write the
        // checksum over the body; Append starts behind it.
        QDataStream crc(&chunk, QIODevice::Append);
        // PNG and ZIP use the same CRC-32, so the archive reader's function serves here.
        crc << ZipReader::crc32(0, body.constData(), body.size());
        chunks += chunk;
    }
    // IHDR must stay the first chunk: 8 signature bytes plus 4 length, 4 type, 13 data and 4
    // checksum bytes make 33.
    return png.insert(33, chunks);  // after the signature and IHDR
}

// Compares channel by channel and ignores alpha. The slack absorbs lossy compression and scaling:
// against a grey of 60, values from 21 to 99 pass, while red and blue stay 255 apart in two
// channels.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

TEST(ThumbnailSources, EachKindGetsItsPictureWithinTheThumbnailSize) {
    test::TemporaryHome home;  // an empty shared cache
    struct Case {
        const char* file;
        FileType type;
        // A size of {0, 0} counts as empty and skips the exact check, leaving the limit of 128 on
        // the longer side.
        QSize size;     // expected pixel size
        // A default QColor is invalid, which skips the colour check.
        QColor centre;  // expected colour at the centre, when known
    };
    const Case cases[] = {
        {"invoice.png", FileType::image, {128, 28}, {}},
        {"invoice.jpg", FileType::image, {128, 28}, {}},
        {"invoice.tiff", FileType::image, {128, 28}, {}},
        {"invoice.heic", FileType::image, {0, 0}, {}},
        {"report.pdf", FileType::pdf, {91, 128}, {}},
        {"cover3.epub", FileType::epub, {85, 128}, QColor(200, 30, 30)},
        {"cover2.epub", FileType::epub, {85, 128}, QColor(30, 30, 200)},
        {"thumbed.docx", FileType::word, {128, 96}, QColor(30, 160, 60)},
        {"thumbed.xlsx", FileType::excel, {128, 96}, QColor(30, 160, 60)},
        {"thumbed.pptx", FileType::powerpoint, {128, 96}, QColor(30, 160, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ThumbnailSources::Outcome outcome = ThumbnailSources::thumbnail(fixture(c.file), c.type);
        ASSERT_FALSE(outcome.image.isNull()) << outcome.error.toStdString();
        EXPECT_TRUE(outcome.error.isEmpty());
        EXPECT_LE(std::max(outcome.image.width(), outcome.image.height()), 128);
        if (!c.size.isEmpty()) {
            EXPECT_EQ(outcome.image.size(), c.size);
        }
        if (c.centre.isValid()) {
            EXPECT_TRUE(near(outcome.image.pixelColor(outcome.image.width() / 2, outcome.image.height() / 2),
                             c.centre));
        }
    }
    // The HEIC photo is the wide invoice too.
    const QImage heic = ThumbnailSources::thumbnail(fixture("invoice.heic"), FileType::image).image;
    // At 128 by 28 the ratio is about 4.6, so a factor of 4 leaves room for rounding but rejects a
    // turned picture. A failed decode fails here too, since 0 is not greater than 0.
    EXPECT_GT(heic.width(), 4 * heic.height());
}

TEST(ThumbnailSources, ExifOrientationTurnsTheStoredSidewaysPhotoUpright) {
    const QImage upright = ThumbnailSources::thumbnail(fixture("rotated.jpg"), FileType::image).image;
    ASSERT_FALSE(upright.isNull());
    EXPECT_EQ(upright.size(), QSize(128, 28));
    // The text starts at the left: a half turn the wrong way would put it right.
    EXPECT_GT(darkShare(upright, 0, 64), 3 * darkShare(upright, 96, 128));
    // Larger bounds keep the orientation (scaled decoding happens before the turn).
    const QImage large =
        ThumbnailSources::decodePicture(fixture("rotated.jpg"), QSize(300, 300), std::chrono::seconds(5)).image;
    EXPECT_EQ(large.width(), 300);
    // Heights of 66 to 68 pass, as rounding may differ by a pixel when the picture is scaled
    // before it is turned.
    EXPECT_NEAR(large.height(), 67, 1);
}

// JPEG is decoded through libjpeg here: colours keep their order, grey
// pictures stay grey.
TEST(ThumbnailSources, JpegPicturesKeepTheirColours) {
    QTemporaryDir dir;
    // Red on the left and blue on the right expose swapped channels: each half would then show the
    // other's colour.
    QImage colour(64, 32, QImage::Format_RGB32);
    colour.fill(Qt::red);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) colour.setPixelColor(x, y, Qt::blue);
    // A one-channel image makes Qt write a greyscale JPEG, which takes the decoder through a
    // different pixel layout from the colour file.
    QImage grey(64, 32, QImage::Format_Grayscale8);
    grey.fill(60);
    const QString colourPath = dir.filePath(QStringLiteral("colour.jpg"));
    const QString greyPath = dir.filePath(QStringLiteral("grey.jpg"));
    ASSERT_TRUE(colour.save(colourPath, "jpeg", 95));
    ASSERT_TRUE(grey.save(greyPath, "jpeg", 95));

    const ThumbnailSources::Outcome decoded =
        ThumbnailSources::decodePicture(colourPath, QSize(32, 32), std::chrono::seconds(5));
    ASSERT_FALSE(decoded.image.isNull()) << decoded.error.toStdString();
    // The bounds are a box to fit into, not a size to fill: 64 by 32 halves to 32 by 16.
    EXPECT_EQ(decoded.image.size(), QSize(32, 16));
    // Columns 4 and 28 lie far from the edge between the colours at column 16, where scaling and
    // compression blend them.
    EXPECT_TRUE(near(decoded.image.pixelColor(4, 8), Qt::red));
    EXPECT_TRUE(near(decoded.image.pixelColor(28, 8), Qt::blue));
    const QImage greyDecoded =
        ThumbnailSources::decodePicture(greyPath, QSize(64, 64), std::chrono::seconds(5)).image;
    ASSERT_FALSE(greyDecoded.isNull());
    EXPECT_TRUE(near(greyDecoded.pixelColor(10, 10), QColor(60, 60, 60)));
}

// A missing embedded picture is an ordinary result, so the error must stay empty; a caller can
// then tell it from a refused or damaged file.
TEST(ThumbnailSources, FilesWithoutAPictureOfTheirOwnGiveNoneWithoutError) {
    test::TemporaryHome home;
    struct Case {
        const char* file;
        FileType type;
    };
    for (const Case& c : {Case{"report.docx", FileType::word}, Case{"sheet.xlsx", FileType::excel},
                          Case{"book.epub", FileType::epub}, Case{"report.doc", FileType::word}}) {
        const ThumbnailSources::Outcome outcome = ThumbnailSources::thumbnail(fixture(c.file), c.type);
        EXPECT_TRUE(outcome.image.isNull()) << c.file;
        EXPECT_TRUE(outcome.error.isEmpty()) << c.file << ": " << outcome.error.toStdString();
    }
}

TEST(ThumbnailSources, HostileFilesGiveNoPictureOnEveryPath) {
    test::TemporaryHome home;
    Theme::install();
    const char* const hostile[] = {"pixelbomb.png",   "notimage.png",   "broken.pdf",    "bomb.xlsx",
                                   "zipslip.docx",    "symlink.docx",   "absolute.docx", "badcrc.docx",
                                   "entitybomb.docx", "truncated.docx", "zeros.zip",     "wrongmedia.epub",
                                   "coverescape.epub"};
    // The 13 files go through 7 types, 91 calls in all. Only the null picture is checked for each
    // pair, because a reader may either refuse a file or just find no picture in it.
    for (const char* name : hostile) {
        // Every file through every reader, whatever its name says.
        for (FileType type : {FileType::image, FileType::pdf, FileType::epub, FileType::word, FileType::excel,
                              FileType::powerpoint, FileType::rtf}) {
            const ThumbnailSources::Outcome outcome = ThumbnailSources::thumbnail(fixture(name), type);
            EXPECT_TRUE(outcome.image.isNull()) << name << " as " << FileTypes::rawValue(type).toStdString();
        }
        // The icon must still be there for a file that no reader accepts.
        EXPECT_FALSE(ThumbnailSources::systemIcon(fixture(name)).isNull()) << name;
    }
    // A pipe named like a document gives nothing and blocks nothing.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.pdf"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_TRUE(ThumbnailSources::thumbnail(pipe, FileType::pdf).image.isNull());
    // The reason is given for the refused ones.
    EXPECT_EQ(ThumbnailSources::thumbnail(fixture("pixelbomb.png"), FileType::image).error,
              QStringLiteral("The picture is larger than 40 megapixels"));
    EXPECT_FALSE(ThumbnailSources::thumbnail(fixture("zipslip.docx"), FileType::word).error.isEmpty());
    // Nothing was written outside the unpacking folders.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/sorvane-zipslip.txt")));
}

TEST(ThumbnailSources, PdfPagesComeInOrderAndDrawingStopsAtItsDeadline) {
    auto document = Poppler::Document::load(fixture("report.pdf"));
    // Poppler's own page count serves as an independent figure to hold the reported total against.
    ASSERT_TRUE(document);
    int total = 0;
    QList<int> drawn;
    // Both callbacks write to locals captured by reference, so total and drawn show what the
    // latest run delivered.
    const auto collect = [&](int index, const QImage& page) {
        EXPECT_FALSE(page.isNull());
        EXPECT_LE(std::max(page.width(), page.height()), 200);
        drawn << index;
        return true;
    };
    const auto count = [&](int pages) {
        total = pages;
        return true;
    };
    ThumbnailSources::PdfOutcome outcome =
        ThumbnailSources::pdfPages(fixture("report.pdf"), QSize(200, 200), 0, 100, 100 * 200 * 200,
                                   std::chrono::seconds(10), count, collect);
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_EQ(total, document->numPages());
    // Stops the test on a wrong count, as the loop below indexes drawn up to total.
    ASSERT_EQ(drawn.size(), total);
    for (int i = 0; i < total; ++i) EXPECT_EQ(drawn[i], i);

    // Without this the pages of the first run would still be listed, and the check for an empty
    // list would fail.
    drawn.clear();
    // The box has 100 times the area of the first run's, so that one millisecond is too short to
    // finish even the first page.
    outcome = ThumbnailSources::pdfPages(fixture("report.pdf"), QSize(2000, 2000), 0, 100, 100 * 2000 * 2000,
                                         std::chrono::milliseconds(1), count, collect);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.error, QStringLiteral("Decoding took too long"));
    EXPECT_TRUE(drawn.isEmpty());
}

TEST(ThumbnailSources, SharedCacheIsUsedOnlyWhenItNamesTheFileAndItsTime) {
    test::TemporaryHome home;
    QTemporaryDir dir;
    // The space in the name makes the encoding matter: the URI holds "%20", and the hash is taken
    // over those encoded bytes.
    const QString path = dir.filePath(QStringLiteral("scan 1.pdf"));
    ASSERT_TRUE(QFile::copy(fixture("report.pdf"), path));
    // Whole seconds, the unit in which a cache entry records the time.
    const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(QUrl::fromLocalFile(path).toEncoded(), QCryptographicHash::Md5).toHex());
    const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/thumbnails/normal");
    ASSERT_TRUE(QDir().mkpath(folder));

    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    struct Case {
        QByteArray uri;
        QByteArray recorded;
        bool used;
    };
    // Only the first row matches in both fields. The others break one field each: an older time,
    // another file's URI, and times that are not plain integers or do not fit in 64 bits.
    const Case cases[] = {
        {uri, QByteArray::number(mtime), true},
        {uri, QByteArray::number(mtime - 60), false},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.pdf"))).toEncoded(), QByteArray::number(mtime),
         false},  // another file's entry planted under this name
        {uri, QByteArray::number(mtime) + ".0", false},
        {uri, "nan", false},
        {uri, "99999999999999999999999", false},
    };
    for (const Case& c : cases) {
        // Both size and colour differ from the page drawn from the PDF, which is 91 by 128, so
        // either one reveals where the picture came from.
        QImage stored(128, 100, QImage::Format_RGB32);
        stored.fill(QColor(250, 0, 250));
        // Every round writes to the same name, and WriteOnly truncates the entry left by the round
        // before.
        QFile out(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(pngWithText(stored, {{"Thumb::URI", c.uri}, {"Thumb::MTime", c.recorded}}));
        // Closing flushes the entry to disk before thumbnail() looks for it.
        out.close();

        const QImage image = ThumbnailSources::thumbnail(path, FileType::pdf).image;
        // A rejected entry must not cost the file its picture: the page is then drawn from the PDF
        // itself.
        ASSERT_FALSE(image.isNull());
        // PNG is lossless, so the colour can be compared exactly rather than through near().
        EXPECT_EQ(image.pixelColor(10, 10) == QColor(250, 0, 250), c.used)
            << c.uri.constData() << " " << c.recorded.constData();
        EXPECT_EQ(image.size() == QSize(128, 100), c.used);
    }
}

TEST(ThumbnailSources, SystemIconFollowsTheMimeTypeAndFallsBackToTheGenericText) {
    Theme::install();
    // One name has no file behind it and an unknown ending, yet it must still get an icon of full
    // size.
    for (const char* name : {"report.pdf", "invoice.png", "no such file.qqq", "make_fixtures.py"}) {
        const QImage icon = ThumbnailSources::systemIcon(fixture(name));
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.size(), QSize(128, 128));
    }
}

}  // namespace
}  // namespace sorvane::ui
