/*
 * Decodes stored fixtures, JPEGs encoded on the spot and BMP files built byte by byte, then reads
 * size, depth, resolution and pixels back through Leptonica. For BMP, one formula gives the colour
 * of each pixel: writeBmp() encodes it in the layout a Variant asks for, and the test computes it
 * again to compare with the decoded picture. The refusal tests start from the same generated files
 * and overwrite or cut bytes at known header offsets.
 */
#include "platform/ImageDecoder.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <leptonica/allheaders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace sorvane;

namespace {

// A file that cannot be opened gives an empty array, which decode() refuses, so a missing fixture
// fails the tests that expect a picture.
QByteArray fixture(const char* name) {
    QFile file(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(ImageDecoderTest, DecodesEachFormatUpright) {
    for (const char* name : {"invoice.png", "invoice.jpg", "invoice.tiff", "invoice.heic", "rotated.jpg"}) {
        // Orientation 6 asks for a quarter turn, so the stored 200 x 900 has to come out as 900 x
        // 200 like the others.
        const PixPtr pix = ImageDecoder::decode(fixture(name));
        ASSERT_TRUE(pix) << name;
        // rotated.jpg is stored 200 x 900 with orientation 6.
        EXPECT_EQ(pixGetWidth(pix.get()), 900) << name;
        EXPECT_EQ(pixGetHeight(pix.get()), 200) << name;
    }
}

// JPEG is decoded through libjpeg here: colours keep their order, grey
// pictures stay grey, and the file's resolution comes along.
TEST(ImageDecoderTest, JpegKeepsItsColoursAndResolution) {
    QImage colour(64, 32, QImage::Format_RGB32);
    colour.fill(Qt::red);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) colour.setPixelColor(x, y, Qt::blue);
    // 11811 dots per metre times 0.0254 is 299.9994, which has to be rounded, not cut, to give the
    // 300 expected below.
    colour.setDotsPerMeterX(11811);  // 300 dpi
    colour.setDotsPerMeterY(11811);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(colour.save(&buffer, "jpeg", 95));
    const PixPtr pix = ImageDecoder::decode(buffer.data());
    ASSERT_TRUE(pix);
    ASSERT_EQ(pixGetDepth(pix.get()), 32);
    l_int32 r = 0, g = 0, b = 0;
    // Both samples lie far from the border at x = 32, where JPEG blurs the colours, and the bounds
    // leave room for its loss. Red and blue exchanged would fail all four checks.
    pixGetRGBPixel(pix.get(), 4, 8, &r, &g, &b);
    EXPECT_GT(r, 200);
    EXPECT_LT(b, 60);
    pixGetRGBPixel(pix.get(), 60, 8, &r, &g, &b);
    EXPECT_LT(r, 60);
    EXPECT_GT(b, 200);
    EXPECT_EQ(pixGetXRes(pix.get()), 300);

    QImage grey(16, 16, QImage::Format_Grayscale8);
    grey.fill(60);
    QBuffer greyBuffer;
    greyBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(grey.save(&greyBuffer, "jpeg", 95));
    const PixPtr greyPix = ImageDecoder::decode(greyBuffer.data());
    ASSERT_TRUE(greyPix);
    ASSERT_EQ(pixGetDepth(greyPix.get()), 8);
    l_uint32 value = 0;
    pixGetPixel(greyPix.get(), 8, 8, &value);
    EXPECT_NEAR(int(value), 60, 4);
}

TEST(ImageDecoderTest, RefusesNonPicturesAndPixelBombs) {
    for (const char* name : {"notimage.png", "pixelbomb.png", "report.pdf", "runs.docx"})
        EXPECT_FALSE(ImageDecoder::decode(fixture(name))) << name;
    EXPECT_FALSE(ImageDecoder::decode(QByteArray()));
    // A limit below the picture's size refuses it before decoding.
    EXPECT_FALSE(ImageDecoder::decode(fixture("invoice.png"), 900 * 199));
    // The picture has 900 x 200 = 180,000 pixels and the limit is one row less, 179,100.
    EXPECT_FALSE(ImageDecoder::decode(fixture("invoice.heic"), 900 * 199));
    // Cut short: never a crash.
    const QByteArray jpeg = fixture("invoice.jpg");
    (void)ImageDecoder::decode(jpeg.left(jpeg.size() / 2));
}

namespace {

// Small BMP files of each common variant, written by hand. The picture is
// 13 x 5 (odd, so rows need padding): pixel (x, y) has colour (x + 2y) % 4 of
// kColours, or the grey of the same index for grey pictures.
struct Rgb {
    int r, g, b;
};
// Black and white come first because the 1-bit picture uses only indices 0 and 1.
constexpr Rgb kColours[4] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
constexpr Rgb kGreys[4] = {{0, 0, 0}, {255, 255, 255}, {85, 85, 85}, {170, 170, 170}};
constexpr int kWidth = 13;
constexpr int kHeight = 5;

// Pixel (3, 4) gives (3 + 8) % 4 = 3. Neighbours in a row always differ, and each row is shifted
// by two against the one before.
int colourIndex(int x, int y) { return (x + 2 * y) % 4; }

// BMP numbers are little-endian, so the low byte goes first.
void put16(QByteArray& out, int value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}
// The wide parameter holds masks such as 0xFF000000, which do not fit a signed 32-bit int, as well
// as negative heights: -5 is written as FB FF FF FF.
void put32(QByteArray& out, qint64 value) {
    put16(out, int(value & 0xFFFF));
    put16(out, int((value >> 16) & 0xFFFF));
}

// writeBmp() takes the combination as given and does not check it: compression 1 belongs with 8
// bits and 2 with 4 bits. The flags at the end default to false, so a table entry names them only
// up to the last one it needs.
struct Variant {
    const char* name;
    int bits;
    int headerSize;   // 12, 40, 108 or 124
    int compression;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool grey = false;
    bool topDown = false;
    bool rgb565 = false;  // 16 bits with fields 5-6-5 (else 5-5-5)
};

// Rows of palette indices, RLE-coded: runs of equal indices, an end of line
// after each row, an end of picture at the end.
QByteArray rle(int bits) {
    QByteArray out;
    for (int y = kHeight - 1; y >= 0; --y) {  // bottom-up
        int x = 0;
        while (x < kWidth) {
            int run = 1;
            if (bits == 8) {
                while (x + run < kWidth && colourIndex(x + run, y) == colourIndex(x, y)) ++run;
                out.append(char(run));
                out.append(char(colourIndex(x, y)));
            } else {
                // RLE4 runs alternate two indices: take pairs as they come.
                run = std::min(2, kWidth - x);
                const int first = colourIndex(x, y);
                const int second = run == 2 ? colourIndex(x + 1, y) : first;
                out.append(char(run));
                out.append(char((first << 4) | second));
            }
            x += run;
        }
        // A zero count introduces an escape code: 0 after it ends the line, 1 ends the picture.
        // Rows are written bottom-up, so y == 0 is the last one and takes the end of picture in
        // place of an end of line.
        out.append('\0');
        out.append(y == 0 ? '\1' : '\0');
    }
    return out;
}

QByteArray writeBmp(const Variant& v) {
    const Rgb* colours = v.grey ? kGreys : kColours;
    const bool palette = v.bits <= 8;
    const int paletteEntries = palette ? (1 << v.bits) : 0;
    // The 12-byte header goes with palette entries of three bytes; the later headers add a fourth,
    // unused byte to each.
    const int paletteEntrySize = v.headerSize == 12 ? 3 : 4;
    // A 40-byte header has no room for the masks, so they follow it; the 108- and 124-byte headers
    // hold them inside.
    const bool fieldsAfterHeader = v.compression == 3 && v.headerSize == 40;

    QByteArray pixels;
    if (v.compression == 1 || v.compression == 2) {
        pixels = rle(v.bits);
    } else {
        // Rows are padded to a multiple of four bytes. At 24 bits, 13 pixels take 39 bytes and
        // (312 + 31) / 32 * 4 gives 40; at 1 bit the row takes 4.
        const int rowBytes = ((kWidth * v.bits + 31) / 32) * 4;
        for (int row = 0; row < kHeight; ++row) {
            const int y = v.topDown ? row : kHeight - 1 - row;
            QByteArray line(rowBytes, '\0');
            for (int x = 0; x < kWidth; ++x) {
                const int index = colourIndex(x, y) % (v.bits == 1 ? 2 : 4);
                const Rgb c = colours[index];
                if (palette) {
                    const int bit = x * v.bits;
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 is shifted by
                    // 4 and x = 1 by 0 in the same byte; at 1 bit, x = 9 goes to byte 1, shifted
                    // by 6. The line starts as zeros, so OR is enough.
                    line[bit / 8] = char(uchar(line[bit / 8]) | (index << (8 - v.bits - bit % 8)));
                } else if (v.bits == 16) {
                    // Each channel keeps its top bits: full red becomes 31 << 11 = 0xF800 with
                    // 5-6-5, or 31 << 10 = 0x7C00 with 5-5-5. These places must agree with the
                    // masks written in the header.
                    const int value = v.rgb565 ? ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)
                                               : ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
                    line[2 * x] = char(value & 0xFF);
                    line[2 * x + 1] = char(value >> 8);
                } else {
                    const int size = v.bits / 8;
                    line[size * x] = char(c.b);
                    line[size * x + 1] = char(c.g);
                    line[size * x + 2] = char(c.r);
                    if (size == 4) line[size * x + 3] = char(255);  // opaque
                }
            }
            pixels.append(line);
        }
    }

    QByteArray header;
    put32(header, v.headerSize);
    if (v.headerSize == 12) {
        put16(header, kWidth);
        put16(header, kHeight);
        put16(header, 1);
        put16(header, v.bits);
    } else {
        put32(header, kWidth);
        // A negative height marks rows stored from the top down, matching the row order chosen
        // above.
        put32(header, v.topDown ? -kHeight : kHeight);
        put16(header, 1);
        put16(header, v.bits);
        put32(header, v.compression);
        put32(header, pixels.size());
        put32(header, 2835);
        put32(header, 2835);
        put32(header, paletteEntries);
        put32(header, 0);
        if (v.headerSize >= 108) {
            // Bit fields (red, green, blue, alpha), colour space, end points,
            // gamma; the V5 header adds intent and profile fields.
            const bool fields = v.compression == 3;
            const bool r565 = v.rgb565;
            put32(header, !fields ? 0 : v.bits == 16 ? (r565 ? 0xF800 : 0x7C00) : 0x00FF0000);
            put32(header, !fields ? 0 : v.bits == 16 ? (r565 ? 0x07E0 : 0x03E0) : 0x0000FF00);
            put32(header, !fields ? 0 : v.bits == 16 ? 0x001F : 0x000000FF);
            put32(header, !fields || v.bits == 16 ? 0 : 0xFF000000);
            put32(header, 0x73524742);  // 'sRGB'
            // The sizes must add up to headerSize: 40 bytes so far, 16 of masks, 4 of colour space
            // and these 48 make 108, and 16 more make 124.
            header.append(QByteArray(36 + 12, '\0'));
            if (v.headerSize == 124) header.append(QByteArray(16, '\0'));
        }
    }
    if (fieldsAfterHeader) {
        put32(header, v.bits == 16 ? 0xF800 : 0x00FF0000);
        put32(header, v.bits == 16 ? 0x07E0 : 0x0000FF00);
        put32(header, v.bits == 16 ? 0x001F : 0x000000FF);
    }
    // The four colours repeat through all 2, 16 or 256 entries, though pixels refer only to the
    // first four at most.
    for (int i = 0; i < paletteEntries; ++i) {
        const Rgb c = colours[i % 4];
        header.append(char(c.b));
        header.append(char(c.g));
        header.append(char(c.r));
        if (paletteEntrySize == 4) header.append('\0');
    }
    QByteArray file("BM");
    // The file header is 14 bytes: "BM" and three 32-bit numbers. Masks and palette were appended
    // to header, so the offset passes them as well: 54 for plain 24-bit, and 54 + 5 * 40 = 254 for
    // the whole file.
    const int offset = 14 + header.size();
    put32(file, offset + pixels.size());
    put32(file, 0);
    put32(file, offset);
    return file + header + pixels;
}

}  // namespace

// Every common BMP variant decodes to the same picture.
TEST(ImageDecoderTest, DecodesEveryCommonBmpVariant) {
    const Variant variants[] = {
        {"1-bit palette", 1, 40, 0, true},  // two greys only: black and white
        {"4-bit palette", 4, 40, 0},
        {"8-bit palette", 8, 40, 0},
        {"8-bit grey, V5 header", 8, 124, 0, true},
        {"8-bit palette, top-down", 8, 40, 0, false, true},
        {"8-bit RLE", 8, 40, 1},
        {"4-bit RLE", 4, 40, 2},
        {"16-bit 5-5-5", 16, 40, 0},
        {"16-bit 5-6-5 bit fields", 16, 40, 3, false, false, true},
        {"16-bit 5-6-5, V4 header", 16, 108, 3, false, false, true},
        {"24-bit", 24, 40, 0},
        {"24-bit top-down", 24, 40, 0, false, true},
        {"24-bit, OS/2 header", 24, 12, 0},
        {"8-bit palette, OS/2 header", 8, 12, 0},
        {"32-bit", 32, 40, 0},
        {"32-bit bit fields with alpha, V5 header", 32, 124, 3},
    };
    for (const Variant& variant : variants) {
        const PixPtr pix = ImageDecoder::decode(writeBmp(variant));
        ASSERT_TRUE(pix) << variant.name;
        ASSERT_EQ(pixGetWidth(pix.get()), kWidth) << variant.name;
        ASSERT_EQ(pixGetHeight(pix.get()), kHeight) << variant.name;
        // Decoded pictures may differ in depth, so they are brought to 32 bits before their
        // colours are compared.
        PixPtr rgb(pixConvertTo32(pix.get()));
        ASSERT_TRUE(rgb);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const Rgb expected =
                    (variant.grey ? kGreys : kColours)[colourIndex(x, y) % (variant.bits == 1 ? 2 : 4)];
                l_int32 r = 0, g = 0, b = 0;
                pixGetRGBPixel(rgb.get(), x, y, &r, &g, &b);
                // Five bits cannot hold every 8-bit value: 31 shifted back is 248, 7 below 255, so
                // a difference of up to 8 passes.
                if (std::abs(r - expected.r) > 8 || std::abs(g - expected.g) > 8 ||
                    std::abs(b - expected.b) > 8)
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << variant.name;
    }
}

TEST(ImageDecoderTest, RefusesDamagedAndOversizedBmp) {
    const Variant plain{"24-bit", 24, 40, 0};
    const QByteArray good = writeBmp(plain);
    EXPECT_FALSE(ImageDecoder::decode(good, kWidth * kHeight - 1));  // over the limit, by its header
    // 30 bytes hold the file header and only 16 of the 40 bytes of the picture header.
    EXPECT_FALSE(ImageDecoder::decode(good.left(30)));
    QByteArray huge = good;
    // The width is stored at bytes 18 to 21, low byte first, so these three make it 0xFFFFFF.
    huge[18] = char(0xFF);
    huge[19] = char(0xFF);
    huge[20] = char(0xFF);  // 16 million pixels wide, with 5 rows of data
    EXPECT_FALSE(ImageDecoder::decode(huge));
    // A palette larger than its bits allow (the reader would allocate 4 GB for
    // this one), or one beyond the end of the file.
    QByteArray palette = writeBmp({"1-bit palette", 1, 40, 0, true});
    // The colour count is at offset 32 of the picture header, byte 46 of the file, and becomes
    // 0xFFFFFFFF.
    for (int i = 46; i < 50; ++i) palette[i] = char(0xFF);
    EXPECT_FALSE(ImageDecoder::decode(palette));
    QByteArray beyond = writeBmp({"8-bit palette", 8, 40, 0});
    // The whole file has to decode first, so that the refusal below comes from the cut. That cut
    // leaves 100 of the palette's 1,024 bytes.
    EXPECT_TRUE(ImageDecoder::decode(beyond));
    beyond.truncate(14 + 40 + 100);
    EXPECT_FALSE(ImageDecoder::decode(beyond));
    // Cut anywhere or with a broken RLE stream: never a crash.
    const QByteArray rleFile = writeBmp({"8-bit RLE", 8, 40, 1});
    // Cuts start at the empty file and fall in headers, palette and pixel data. The results are
    // dropped because a cut stream may decode or not.
    for (qsizetype cut = 0; cut < rleFile.size(); cut += 7) (void)ImageDecoder::decode(rleFile.left(cut));
}
