#include "extraction/DocumentTestSupport.h"
#include "extraction/ImageFileParser.h"
#include "platform/ImageDecoder.h"
#include "platform/PictureChecks.h"
#include "platform/TextRecognizer.h"
#include "support/HostilePictures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <sys/resource.h>

using namespace sorvane;

namespace {

QString readImage(const QString& path) {
    return ImageText::extractImageContent(QUrl::fromLocalFile(path), ExtractionConfiguration::defaults());
}

}  // namespace

// The text each picture gave when it was still decoded in the application:
// decoding in the recogniser's child reads the same.
TEST(ImageFileParserTest, RecognisesTextInEveryAcceptedFormat) {
    QTemporaryDir dir;
    ASSERT_TRUE(
        QFile::copy(test::doc(QStringLiteral("invoice.jpg")), dir.filePath(QStringLiteral("photo.JPG"))));
    // A grey BMP with a palette, as image tools write them by default.
    ASSERT_TRUE(QImage(test::doc(QStringLiteral("invoice.png")))
                    .convertToFormat(QImage::Format_Indexed8)
                    .save(dir.filePath(QStringLiteral("invoice.bmp"))));
    const QStringList files = {
        dir.filePath(QStringLiteral("invoice.bmp")),
        test::doc(QStringLiteral("invoice.png")),
        test::doc(QStringLiteral("invoice.tiff")),
        test::doc(QStringLiteral("invoice.heic")),
        dir.filePath(QStringLiteral("photo.JPG")),
        // Stored sideways, shown upright through its EXIF orientation.
        test::doc(QStringLiteral("rotated.jpg")),
    };
    for (const QString& file : files) {
        test::LogCapture log;
        EXPECT_EQ(readImage(file), QStringLiteral("Invoice number 4711 Payment due in thirty days"))
            << file.toStdString();
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(ImageFileParserTest, LinesAreJoinedBySpacesUpToTheLimit) {
    ExtractionConfiguration config = ExtractionConfiguration::defaults();
    EXPECT_EQ(ImageText::joinRecognizedLines(
                  {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, config),
              QStringLiteral("one two three"));
    config.maxImageTextSize = 8;  // "one two " reaches it
    EXPECT_EQ(ImageText::joinRecognizedLines(
                  {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, config),
              QStringLiteral("one two"));
}

// A recognition cut short says what ended it: the engine's own stop before
// the time limit, the time limit, or the processor time its child used up
// before that came.
TEST(ImageFileParserTest, ACutShortRecognitionSaysWhichLimitEndedIt) {
    using namespace std::chrono_literals;
    const struct {
        bool atProcessorLimit;
        std::chrono::milliseconds stoppedAfter;
        QStringList lines;
        std::chrono::milliseconds limit;
        const char* line;
    } cases[] = {
        {false, 0s, {}, 15s, "❌ Text recognition of 'scan.png' stopped after 15 seconds"},
        {false, 0s, {}, 1s, "❌ Text recognition of 'scan.png' stopped after 1 second"},
        {false, 0s, {}, 500ms, "❌ Text recognition of 'scan.png' stopped after 0.5 seconds"},
        {false,
         10s,
         {QStringLiteral("Invoice")},
         15s,
         "❌ Text recognition of 'scan.png' stopped itself after 10 seconds, within its time limit of 15 "
         "seconds, "
         "and kept the text read by then"},
        {false,
         667ms,
         {},
         1s,
         "❌ Text recognition of 'scan.png' stopped itself after 0.667 seconds, within its time limit of 1 "
         "second, "
         "with no text read by then"},
        {true,
         0s,
         {},
         15s,
         "❌ Text recognition of 'scan.png' stopped at its processor-time limit, before its time limit of 15 "
         "seconds"},
    };
    for (const auto& c : cases) {
        TextRecognizer::Recognition recognition;
        recognition.outcome = TextRecognizer::Recognition::Outcome::cutShort;
        recognition.atProcessorLimit = c.atProcessorLimit;
        recognition.stoppedAfter = c.stoppedAfter;
        recognition.lines = c.lines;
        EXPECT_EQ(ImageText::cutShortLine(QStringLiteral("scan.png"), recognition, c.limit).toStdString(),
                  c.line);
    }
}

TEST(ImageFileParserTest, RefusedAndUnreadablePictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(
        QFile::copy(test::doc(QStringLiteral("invoice.png")), dir.filePath(QStringLiteral("photo.webp"))));
    struct Case {
        QString path;
        const char* line;  // nullptr: no line
    };
    const QList<Case> cases = {
        {dir.filePath(QStringLiteral("photo.webp")), "❌ Invalid image extension: webp"},
        {test::doc(QStringLiteral("notimage.png")), "❌ Failed to load image: notimage.png"},
        {test::doc(QStringLiteral("pixelbomb.png")), "❌ Failed to load image: pixelbomb.png"},
        {test::doc(QStringLiteral("missing.png")), "❌ Failed to load image: missing.png"},
        {test::doc(QStringLiteral("blank.png")), nullptr},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(readImage(c.path), QString()) << c.path.toStdString();
        if (c.line) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)))
                << log.lines().join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A noise photo of 12 megapixels keeps the recogniser's page layout busy for
// many seconds before it first looks at a deadline: the recognition is ended
// at its limit all the same, says so and gives no text, and the next picture
// is read as usual.
TEST(ImageFileParserTest, RecognitionEndsAtItsTimeLimitEvenInThePageLayout) {
    QTemporaryDir dir;
    QImage noise(4000, 3000, QImage::Format_Grayscale8);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        uchar* line = noise.scanLine(y);
        for (int x = 0; x < noise.width(); ++x) line[x] = random.bounded(2) ? 255 : 0;
    }
    const QString path = dir.filePath(QStringLiteral("noise.png"));
    ASSERT_TRUE(noise.save(path));
    // The model is loaded once, before any picture is timed.
    ASSERT_TRUE(
        readImage(test::doc(QStringLiteral("invoice.png"))).contains(QLatin1String("Invoice number 4711")));

    test::LogCapture log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ImageText::extractImageContent(QUrl::fromLocalFile(path), ExtractionConfiguration::defaults(),
                                             std::chrono::milliseconds(1000)),
              QString());
    const qint64 elapsed = timer.elapsed();
    // Stopped by the engine itself (the decoding used up its part of the
    // time) or ended at the limit: either way, cut short with nothing read.
    const QRegularExpression line(
        QStringLiteral("❌ Text recognition of 'noise.png' stopped (after 1 second|itself after [0-9.]+ "
                       "seconds?, within its time "
                       "limit of 1 second, with no text read by then)$"));
    EXPECT_FALSE(log.lines().filter(line).isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
    // The limit, plus reading the file and room for a loaded machine; the
    // whole recognition takes 20 seconds and more.
    EXPECT_LT(elapsed, 6000);

    EXPECT_TRUE(
        readImage(test::doc(QStringLiteral("invoice.png"))).contains(QLatin1String("Invoice number 4711")));
}

// A page too long to read within the limit gives the lines read by then, and
// says it was cut short. How far the engine gets within a wall-clock limit
// depends on the machine and its load: here its time is also up once it has
// read the first line, and the limit itself is far away.
TEST(ImageFileParserTest, RecognitionCutShortKeepsTheTextSoFar) {
    const QString invoice = test::doc(QStringLiteral("invoice.png"));
    // The model is loaded once, before any picture is cut short.
    ASSERT_EQ(readImage(invoice), QStringLiteral("Invoice number 4711 Payment due in thirty days"));
    struct LinesWithinTime {
        explicit LinesWithinTime(int lines) { TextRecognizer::shared().setLinesWithinTimeForTesting(lines); }
        ~LinesWithinTime() { TextRecognizer::shared().setLinesWithinTimeForTesting(0); }
    } const firstLine(1);

    const std::chrono::seconds limit(60);
    test::LogCapture log;
    EXPECT_EQ(
        ImageText::extractImageContent(QUrl::fromLocalFile(invoice), ExtractionConfiguration::defaults(), limit)
            .toStdString(),
        "Invoice number 4711");
    // The engine stopped itself, before the limit, to answer within it: the
    // line says when, not that the limit passed.
    const QRegularExpression stopped(QStringLiteral(
        "❌ Text recognition of 'invoice.png' stopped itself after ([0-9.]+) seconds?, within its time limit "
        "of 60 seconds, and kept the text read by then$"));
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
    const QRegularExpressionMatch line = stopped.match(log.lines().first());
    ASSERT_TRUE(line.hasMatch()) << log.lines().first().toStdString();
    EXPECT_LT(line.captured(1).toDouble(), 60.0);
}

// Pictures larger than recognition needs are scaled down first, and their
// text is still read.
TEST(ImageFileParserTest, LargePicturesAreScaledDownAndStillRead) {
    QTemporaryDir dir;
    const QImage invoice(test::doc(QStringLiteral("invoice.png")));
    ASSERT_FALSE(invoice.isNull());
    const int factor = int(std::ceil(std::sqrt(double(TextRecognizer::kMaxRecognitionPixels) /
                                               double(invoice.width() * invoice.height())))) +
                       1;
    const QImage large = invoice.scaled(invoice.size() * factor);
    const QString path = dir.filePath(QStringLiteral("large.png"));
    ASSERT_TRUE(large.save(path));

    PixPtr pix(pixRead(QFile::encodeName(path).constData()));
    ASSERT_TRUE(pix);
    const PixPtr scaled = ImageDecoder::scaledDown(pix.get(), TextRecognizer::kMaxRecognitionPixels);
    ASSERT_TRUE(scaled);
    EXPECT_LE(qint64(pixGetWidth(scaled.get())) * pixGetHeight(scaled.get()),
              TextRecognizer::kMaxRecognitionPixels);
    EXPECT_NEAR(double(pixGetWidth(scaled.get())) / pixGetHeight(scaled.get()),
                double(large.width()) / large.height(), 0.01);
    EXPECT_FALSE(ImageDecoder::scaledDown(scaled.get(), TextRecognizer::kMaxRecognitionPixels));

    EXPECT_TRUE(readImage(path).contains(QLatin1String("Invoice number 4711")));
}

namespace {

// The CPU time of this process, every thread of it; not its children's.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Pictures that ask a decoder for unbounded work (in the application they
// took from 50 s to minutes) are refused by the checks in the recogniser's
// child: each ends within the recognition bound, and this process spends
// little CPU time on it, because the picture is decoded there.
TEST(ImageFileParserTest, HostilePicturesEndInTheChildAtLittleCostHere) {
    QTemporaryDir dir;
    // The model is loaded once, before any picture is timed.
    ASSERT_TRUE(
        readImage(test::doc(QStringLiteral("invoice.png"))).contains(QLatin1String("Invoice number 4711")));
    struct Case {
        QString name;
        QByteArray bytes;
        QString reason;  // the recogniser's, where the case is about it
    };
    QList<Case> cases;
    // The many-scan picture in every form: each refused by the scan bound in
    // about the time of the plain form.
    for (const test::ScanJpegForm form : test::kScanJpegForms)
        cases.append({test::scanJpegName(form), test::manyScanJpeg(form), PictureChecks::tooManyJpegScans()});
    cases.append({QStringLiteral("past.png"), test::pngWithDataPastTheImage(), {}});
    cases.append({QStringLiteral("texts.png"), test::pngWithMassText(), {}});
    cases.append({QStringLiteral("icon.png"), test::icoWrappedPng(), {}});
    double plainScans = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.filePath(c.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        }
        test::LogCapture log;
        const double ownBefore = ownCpuSeconds();
        const double childBefore = test::helperReapedSeconds("sorvane-text");
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(readImage(path), QString());
        const qint64 elapsed = timer.elapsed();
        const double own = ownCpuSeconds() - ownBefore;
        // The work is the child's: measured in its processor time, which
        // other load does not stretch.
        const double child = test::helperReapedSeconds("sorvane-text") - childBefore;
        EXPECT_TRUE(log.contains(QStringLiteral("❌ Failed to load image: ") + c.name))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_LT(elapsed, ImageFileParser::kDefaultTimeLimit.count());
        EXPECT_LT(own, 1.0);
        if (c.reason.isEmpty()) continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const TextRecognizer::Recognition recognition =
            TextRecognizer::shared().recognize(file.handle(), ImageFileParser::kDefaultTimeLimit);
        EXPECT_EQ(recognition.outcome, TextRecognizer::Recognition::Outcome::refused);
        EXPECT_EQ(recognition.error, c.reason);
        ASSERT_GE(childBefore, 0);
        if (c.name == test::scanJpegName(test::ScanJpegForm::plain)) plainScans = child;
        else EXPECT_LT(child, 2 * plainScans + 0.5);
    }
}
