#include "platform/ImageDecoder.h"
#include "support/TestSupport.h"

#include <QFile>

#include <leptonica/allheaders.h>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QByteArray fixture(const char* name) {
    QFile file(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(ImageDecoderTest, DecodesEachFormatUpright) {
    for (const char* name : {"invoice.png", "invoice.jpg", "invoice.tiff", "invoice.heic", "rotated.jpg"}) {
        const PixPtr pix = ImageDecoder::decode(fixture(name));
        ASSERT_TRUE(pix) << name;
        // rotated.jpg is stored 200 x 900 with orientation 6.
        EXPECT_EQ(pixGetWidth(pix.get()), 900) << name;
        EXPECT_EQ(pixGetHeight(pix.get()), 200) << name;
    }
}

TEST(ImageDecoderTest, RefusesNonPicturesAndPixelBombs) {
    for (const char* name : {"notimage.png", "pixelbomb.png", "report.pdf", "runs.docx"})
        EXPECT_FALSE(ImageDecoder::decode(fixture(name))) << name;
    EXPECT_FALSE(ImageDecoder::decode(QByteArray()));
    // A limit below the picture's size refuses it before decoding.
    EXPECT_FALSE(ImageDecoder::decode(fixture("invoice.png"), 900 * 199));
    EXPECT_FALSE(ImageDecoder::decode(fixture("invoice.heic"), 900 * 199));
    // Cut short: never a crash.
    const QByteArray jpeg = fixture("invoice.jpg");
    (void)ImageDecoder::decode(jpeg.left(jpeg.size() / 2));
}
