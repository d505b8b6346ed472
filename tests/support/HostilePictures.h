#pragma once

#include <QByteArray>
#include <QImage>

// Pictures from strangers, built byte by byte: small files that ask a
// decoder for unbounded work, for every road by which a picture is decoded.
namespace sorvane::test {

// One PNG chunk: its length, type, body and CRC.
QByteArray pngChunk(const QByteArray& type, const QByteArray& body);
// A PNG's signature and header (IHDR); 8-bit RGB unless told.
QByteArray pngStart(quint32 width, quint32 height, int bitDepth = 8, int colourType = 2);
// The picture saved as PNG by Qt.
QByteArray pngOf(const QImage& image);
// A zlib stream that inflates to `mebibytes` MiB of zeros.
QByteArray zerosStream(int mebibytes);

// A 64 x 64 PNG whose image data runs on to 4 GiB.
QByteArray pngWithDataPastTheImage();
// A small PNG carrying 1,000 compressed text chunks of 1 MiB each.
QByteArray pngWithMassText();
// The forms of the many-scan JPEG below.
enum class ScanJpegForm {
    plain,
    // Each marker after the first has one 0xFF more before it (legal JPEG).
    fillBytes,
    // A comment of length 0 right after the start: a decoder skips nothing
    // and reads on.
    zeroLengthComment,
    // An APP1 segment of length 1 right after the start, read as above.
    shortApp1,
};
inline constexpr ScanJpegForm kScanJpegForms[] = {ScanJpegForm::plain, ScanJpegForm::fillBytes,
                                                  ScanJpegForm::zeroLengthComment, ScanJpegForm::shortApp1};
// A file name for the form ("plain.jpg"...).
QString scanJpegName(ScanJpegForm form);
// An 8000 x 8000 progressive JPEG of 15,000 empty scans: each is a pass over
// the whole picture.
QByteArray manyScanJpeg(ScanJpegForm form = ScanJpegForm::plain);
// An icon file whose one entry says 256 x 256 and holds an 8000 x 8000 PNG.
QByteArray icoWrappedPng();

}  // namespace sorvane::test
