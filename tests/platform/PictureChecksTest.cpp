/*
 * Checks the tests made on a picture's bytes before it is decoded: the number of scans in a JPEG,
 * and the header and chunks of a PNG. Tables pair handmade or fixture bytes with the expected
 * count or message. Each entry goes through the specific function and through the general
 * problem(), which have to agree.
 */
#include "platform/PictureChecks.h"
#include "support/HostilePictures.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QByteArray fixture(const char* name) {
    QFile file(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A PNG of the header alone and its end: 45 bytes.
QByteArray pngHeader(quint32 width, quint32 height, int bitDepth, int colourType) {
    // The signature takes 8 bytes, the header chunk 25 and the empty end chunk 12.
    return test::pngStart(width, height, bitDepth, colourType) + test::pngChunk("IEND", {});
}

}  // namespace

// Scans are counted where a JPEG decoder finds them: fill bytes before a
// marker, stuffed zeros and restart markers inside a scan's data, segments
// whose length covers less than itself.
TEST(PictureChecksTest, JpegScansAreCountedAsADecoderReadsTheMarkers) {
    const QByteArray soi("\xFF\xD8", 2);
    // The length 8 counts its own two bytes and the six after them. The sizes are given explicitly
    // because a zero byte would otherwise end the string.
    const QByteArray sos("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    const QByteArray eoi("\xFF\xD9", 2);
    // Nothing here ends the scan: FF 00 is a stuffed zero, FF D3 a restart marker, and FF FF 00 a
    // fill byte before another stuffed zero.
    const QByteArray data("\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\x00\x78", 11);
    const struct {
        const char* name;
        QByteArray bytes;
        int scans;
    } cases[] = {
        {"fixture", fixture("invoice.jpg"), 1},
        {"two scans", soi + sos + data + sos + data + eoi, 2},
        {"fill bytes before each marker",
         soi + "\xFF" + sos + data + "\xFF\xFF\xFF" + sos + data + "\xFF" + eoi, 2},
        {"fill bytes alone at the end", soi + sos + data + "\xFF\xFF\xFF", 1},
        {"no end", soi + sos + data + sos, 2},
        // A length under 2 skips nothing: the decoder reads on from there.
        {"zero-length comment", soi + QByteArray("\xFF\xFE\x00\x00", 4) + sos + data + sos + data + eoi, 2},
        {"APP1 of length 1", soi + QByteArray("\xFF\xE1\x00\x01", 4) + sos + data + sos + data + eoi, 2},
        {"a code that names no segment", soi + QByteArray("\xFF\x02", 2) + sos + data + sos + data + eoi, 2},
        {"15,000 scans", test::manyScanJpeg(), PictureChecks::kMaxJpegScans + 1},
        {"15,000 scans with fill bytes", test::manyScanJpeg(test::ScanJpegForm::fillBytes),
         PictureChecks::kMaxJpegScans + 1},
        {"15,000 scans after a zero-length comment", test::manyScanJpeg(test::ScanJpegForm::zeroLengthComment),
         PictureChecks::kMaxJpegScans + 1},
        {"15,000 scans after an APP1 of length 1", test::manyScanJpeg(test::ScanJpegForm::shortApp1),
         PictureChecks::kMaxJpegScans + 1},
    };
    for (const auto& c : cases) {
        // Counting stops one past the bound, so the pictures with 15,000 scans give kMaxJpegScans
        // + 1 and not their full number.
        EXPECT_EQ(PictureChecks::jpegScanCount(c.bytes), c.scans) << c.name;
        EXPECT_EQ(PictureChecks::problem(PictureKind::jpeg, c.bytes).has_value(),
                  c.scans > PictureChecks::kMaxJpegScans)
            << c.name;
    }
}

// The header's width and height are checked before any arithmetic: the
// largest 32-bit sizes with 16-bit colour overflowed the size computation.
TEST(PictureChecksTest, PngHeadersAndChunksAskingForTooMuchAreRefused) {
    const QString invalid = QStringLiteral("The PNG picture has no valid header");
    const QString tooLarge = QStringLiteral("The picture is larger than 40 megapixels");
    // The two messages keep apart a header PNG does not allow and a valid one that is too big:
    // 0x7FFFFFFF x 1 is a legal size but over two billion pixels, and 8000 x 8000 is 64 million.
    // Depth 4 exists, but not for colour type 2, which takes 8 or 16. In the last entry,
    // chopped(12) removes the end chunk, and the text chunk put in its place claims 0x7C000025 =
    // 2,080,374,821 bytes.
    const struct {
        const char* name;
        QByteArray bytes;
        QString problem;  // empty: none
    } cases[] = {
        {"fixture", fixture("invoice.png"), {}},
        {"small", test::pngOf(QImage(64, 64, QImage::Format_RGB32)), {}},
        {"largest sizes, 16-bit colour", pngHeader(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), invalid},
        {"width past 2^31 - 1", pngHeader(0x80000000, 1, 8, 0), invalid},
        {"height past 2^31 - 1", pngHeader(1, 0x80000000, 8, 0), invalid},
        {"no width", pngHeader(0, 10, 8, 0), invalid},
        {"no height", pngHeader(10, 0, 8, 0), invalid},
        {"bit depth PNG has not", pngHeader(10, 10, 3, 0), invalid},
        {"bit depth its colour type has not", pngHeader(10, 10, 4, 2), invalid},
        {"colour type PNG has not", pngHeader(10, 10, 8, 5), invalid},
        {"largest side within the cap", pngHeader(0x7FFFFFFF, 1, 1, 0), tooLarge},
        {"above the cap", pngHeader(8000, 8000, 8, 2), tooLarge},
        {"pixel bomb", fixture("pixelbomb.png"), tooLarge},
        {"not a PNG", fixture("notimage.png"), invalid},
        {"data past the image", test::pngWithDataPastTheImage(),
         QStringLiteral("The PNG picture holds data past its image")},
        {"text flood", test::pngWithMassText(), QStringLiteral("The PNG picture holds too many text chunks")},
        // After the image, a text chunk whose length asks for 2 GB the file has not.
        {"chunk past the end",
         test::pngOf(QImage(64, 64, QImage::Format_RGB32)).chopped(12) + QByteArray::fromHex("7c000025") +
             "tEXtdate:create",
         QStringLiteral("The PNG picture is damaged")},
    };
    for (const auto& c : cases) {
        // No problem becomes an empty string here, which equals the empty entry in the table, so
        // accepted and refused pictures share one comparison.
        EXPECT_EQ(PictureChecks::pngProblem(c.bytes).value_or(QString()), c.problem) << c.name;
        EXPECT_EQ(PictureChecks::problem(PictureKind::png, c.bytes).value_or(QString()), c.problem) << c.name;
    }
}
