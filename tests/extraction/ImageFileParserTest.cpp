#include "extraction/DocumentTestSupport.h"
#include "extraction/ImageFileParser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
