#pragma once

#include "platform/PictureKind.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace sorvane::PictureChecks {

// Checks made on the bytes before a decoder sees them, so that a small file
// cannot ask for unbounded work below the pixel cap.

// Most scans a JPEG may have (encoders write about ten; each scan is another
// pass over the whole picture).
inline constexpr int kMaxJpegScans = 100;
// Most text chunks a PNG may carry (each compressed one is inflated on reading).
inline constexpr int kMaxPngTextChunks = 32;
// Most pixels a picture may have: kinds decoded straight to a smaller size
// (PictureKinds::decodesScaled) may be larger than the others, which are
// decoded whole.
inline constexpr qint64 kMaxScaledPixels = qint64(64) * 1024 * 1024;
inline constexpr qint64 kMaxWholePixels = qint64(40) * 1024 * 1024;

qint64 maxPixels(PictureKind kind);
// "The picture is larger than N megapixels", for the cap of `kind`.
QString tooLarge(PictureKind kind);
// "The JPEG picture has too many scans": the walk below and the decoder's
// own count (JpegDecoder) refuse with it.
QString tooManyJpegScans();

// The number of scans (SOS markers) of a JPEG, counting up to `limit + 1`.
// Markers are found as a JPEG decoder finds them: any number of fill bytes
// (0xFF) may stand before a marker's code, and a segment length under 2
// skips nothing. A quick first check only: whatever this walk makes of the
// bytes, the decoder counts the scans it reads (JpegDecoder).
int jpegScanCount(QByteArrayView data, int limit = kMaxJpegScans);

// An error text when a PNG's header or chunks ask for too much: a size of
// zero, beyond PNG's 2^31 - 1 or above the pixel cap, a bit depth or colour
// type PNG does not have, more image data than its size can need (compressed
// data never shrinks much below its raw size, so more than that holds data
// past the image), too many text chunks, a chunk that runs past the end of
// the file.
std::optional<QString> pngProblem(QByteArrayView data);

// An error text when a picture of this kind asks for too much work: the
// checks above for PNG and JPEG (the other kinds have none beyond the pixel
// cap, which their decoder applies).
std::optional<QString> problem(PictureKind kind, QByteArrayView data);

// The text of an uncompressed tEXt chunk with this key, found by walking the
// chunks (nothing is inflated); absent when there is none.
std::optional<QByteArray> pngText(QByteArrayView data, QByteArrayView key);

// The image size a PNG's header gives; absent when there is no valid header.
std::optional<std::pair<quint32, quint32>> pngSize(QByteArrayView data);

}  // namespace sorvane::PictureChecks
