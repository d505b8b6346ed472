#include "platform/JpegDecoder.h"
#include "platform/PictureChecks.h"
#include "support/HostilePictures.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QByteArray fixture(const char* name) {
    QFile file(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Decoded {
    bool ok = false;
    JpegDecoder::Layout layout;
    int rows = 0;
    QString why;
};

Decoded decode(const QByteArray& data, const JpegDecoder::Options& options) {
    Decoded out;
    out.ok = JpegDecoder::decode(
        data, options,
        [&](const JpegDecoder::Layout& layout) {
            out.layout = layout;
            return true;
        },
        [&](int, const uchar*) { ++out.rows; }, &out.why);
    return out;
}

constexpr JpegDecoder::Options kOptions{PictureChecks::kMaxScaledPixels, PictureChecks::kMaxJpegScans, 0, 0};

}  // namespace

// The decoder's own count refuses the many-scan picture in every form,
// whatever a walk over the bytes made of it, and as early in one form as in
// another.
TEST(JpegDecoderTest, TheDecoderRefusesAPictureOfTooManyScansInEachForm) {
    qint64 plain = 0;
    for (const test::ScanJpegForm form : test::kScanJpegForms) {
        SCOPED_TRACE(test::scanJpegName(form).toStdString());
        const QByteArray bytes = test::manyScanJpeg(form);
        // The work is this thread's own: its processor time, unlike the
        // wall clock, does not grow with the machine's load.
        const qint64 before = test::threadMilliseconds();
        const Decoded decoded = decode(bytes, kOptions);
        const qint64 elapsed = test::threadMilliseconds() - before;
        EXPECT_FALSE(decoded.ok);
        EXPECT_EQ(decoded.why, PictureChecks::tooManyJpegScans());
        EXPECT_EQ(decoded.rows, 0);
        if (form == test::ScanJpegForm::plain) plain = elapsed;
        else EXPECT_LT(elapsed, 2 * plain + 500);
    }
}

// A progressive picture as an encoder writes it: its scans are read up to
// the bound and refused one past it.
TEST(JpegDecoderTest, TheBoundIsTheNumberOfScansTheDecoderReads) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(8, 8, 20, 10, Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(image));
    const QByteArray progressive = buffer.data();
    const int scans = PictureChecks::jpegScanCount(progressive);
    ASSERT_GT(scans, 1);

    JpegDecoder::Options options = kOptions;
    options.maxScans = scans;
    const Decoded whole = decode(progressive, options);
    EXPECT_TRUE(whole.ok) << whole.why.toStdString();
    EXPECT_EQ(whole.rows, 48);
    options.maxScans = scans - 1;
    EXPECT_EQ(decode(progressive, options).why, PictureChecks::tooManyJpegScans());
}

TEST(JpegDecoderTest, DecodesScaledWithinTheCapsAndEndsWithAMessageOnDamage) {
    const QByteArray invoice = fixture("invoice.jpg");
    const Decoded whole = decode(invoice, kOptions);
    ASSERT_TRUE(whole.ok) << whole.why.toStdString();
    EXPECT_EQ(whole.layout.width, 900);
    EXPECT_EQ(whole.layout.height, 200);
    EXPECT_EQ(whole.rows, 200);

    // Decoded at the smallest scale that still covers the box.
    JpegDecoder::Options scaled = kOptions;
    scaled.boundWidth = 200;
    scaled.boundHeight = 200;
    const Decoded small = decode(invoice, scaled);
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.layout.width, 225);
    EXPECT_EQ(small.layout.height, 50);

    JpegDecoder::Options capped = kOptions;
    capped.maxPixels = 900 * 199;
    const Decoded large = decode(invoice, capped);
    EXPECT_FALSE(large.ok);
    EXPECT_EQ(large.why, PictureChecks::tooLarge(PictureKind::jpeg));
    EXPECT_EQ(large.rows, 0);

    // libjpeg's errors end the decoding, not the process.
    for (const QByteArray& damaged : {invoice.left(invoice.size() / 2), invoice.left(40),
                                      QByteArray("\xFF\xD8\xFF\xD9", 4), QByteArray("not a picture")}) {
        const Decoded decoded = decode(damaged, kOptions);
        if (!decoded.ok) {
            EXPECT_TRUE(decoded.why.startsWith(QStringLiteral("Undecodable picture: ")));
        }
    }
    EXPECT_FALSE(decode(QByteArray("\xFF\xD8\xFF\xD9", 4), kOptions).ok);

    // Grey pictures come as one byte a pixel.
    QImage grey(32, 16, QImage::Format_Grayscale8);
    grey.fill(128);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(grey.save(&buffer, "jpeg"));
    const Decoded decodedGrey = decode(buffer.data(), kOptions);
    ASSERT_TRUE(decodedGrey.ok);
    EXPECT_TRUE(decodedGrey.layout.grey);
}

TEST(JpegDecoderTest, OrientationIsReadFromTheExifSegment) {
    EXPECT_EQ(JpegDecoder::orientation(fixture("rotated.jpg")), 6);
    EXPECT_EQ(JpegDecoder::orientation(fixture("invoice.jpg")), 1);
    EXPECT_EQ(JpegDecoder::orientation(test::manyScanJpeg(test::ScanJpegForm::shortApp1)), 1);
    EXPECT_EQ(JpegDecoder::orientation(QByteArray()), 1);
}
