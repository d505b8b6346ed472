#include "extraction/DocumentTestSupport.h"
#include "extraction/ImageFileParser.h"
#include "platform/ImageDecoder.h"
#include "platform/TextRecognizer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>

using namespace sorvane;

namespace {

QString readImage(const QString& path) {
    return ImageText::extractImageContent(QUrl::fromLocalFile(path), ExtractionConfiguration::defaults());
}

}  // namespace

TEST(ImageFileParserTest, RecognisesTextInEveryAcceptedFormat) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("invoice.jpg")), dir.filePath(QStringLiteral("photo.JPG"))));
    const QStringList files = {
        test::doc(QStringLiteral("invoice.png")), test::doc(QStringLiteral("invoice.tiff")),
        test::doc(QStringLiteral("invoice.heic")), dir.filePath(QStringLiteral("photo.JPG")),
        // Stored sideways, shown upright through its EXIF orientation.
        test::doc(QStringLiteral("rotated.jpg")),
    };
    for (const QString& file : files) {
        test::LogCapture log;
        const QString text = readImage(file);
        EXPECT_TRUE(text.contains(QLatin1String("Invoice number 4711"))) << file.toStdString() << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("Payment due in thirty days"))) << text.toStdString();
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(ImageFileParserTest, LinesAreJoinedBySpacesUpToTheLimit) {
    ExtractionConfiguration config = ExtractionConfiguration::defaults();
    EXPECT_EQ(ImageText::joinRecognizedLines({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, config),
              QStringLiteral("one two three"));
    config.maxImageTextSize = 8;  // "one two " reaches it
    EXPECT_EQ(ImageText::joinRecognizedLines({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, config),
              QStringLiteral("one two"));
}

TEST(ImageFileParserTest, RefusedAndUnreadablePictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("invoice.png")), dir.filePath(QStringLiteral("photo.webp"))));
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
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A noise picture gives the recogniser endless false words: the time limit
// stops it, says so, and gives no text.
TEST(ImageFileParserTest, RecognitionStopsAtTheTimeLimit) {
    QTemporaryDir dir;
    QImage noise(1600, 1600, QImage::Format_Grayscale8);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        uchar* line = noise.scanLine(y);
        for (int x = 0; x < noise.width(); ++x) line[x] = random.bounded(2) ? 255 : 0;
    }
    const QString path = dir.filePath(QStringLiteral("noise.png"));
    ASSERT_TRUE(noise.save(path));
    test::LogCapture log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ImageText::extractImageContent(QUrl::fromLocalFile(path), ExtractionConfiguration::defaults(),
                                             std::chrono::milliseconds(300)),
              QString());
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Text recognition of 'noise.png' stopped after 0.3 seconds")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    // Far below the minutes the whole recognition takes.
    EXPECT_LT(timer.elapsed(), 20000);
}

// Pictures larger than recognition needs are scaled down first, and their
// text is still read.
TEST(ImageFileParserTest, LargePicturesAreScaledDownAndStillRead) {
    QTemporaryDir dir;
    const QImage invoice(test::doc(QStringLiteral("invoice.png")));
    ASSERT_FALSE(invoice.isNull());
    const int factor = int(std::ceil(std::sqrt(double(TextRecognizer::kMaxRecognitionPixels) /
                                               double(invoice.width() * invoice.height())))) + 1;
    const QImage large = invoice.scaled(invoice.size() * factor);
    const QString path = dir.filePath(QStringLiteral("large.png"));
    ASSERT_TRUE(large.save(path));

    PixPtr pix(pixRead(QFile::encodeName(path).constData()));
    ASSERT_TRUE(pix);
    PixPtr scaled(TextRecognizer::scaledForRecognition(pix.get()));
    ASSERT_TRUE(scaled);
    EXPECT_LE(qint64(pixGetWidth(scaled.get())) * pixGetHeight(scaled.get()), TextRecognizer::kMaxRecognitionPixels);
    EXPECT_NEAR(double(pixGetWidth(scaled.get())) / pixGetHeight(scaled.get()), double(large.width()) / large.height(), 0.01);
    EXPECT_FALSE(TextRecognizer::scaledForRecognition(scaled.get()));

    EXPECT_TRUE(readImage(path).contains(QLatin1String("Invoice number 4711")));
}
