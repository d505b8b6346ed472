#pragma once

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

// The number of scans (SOS markers) of a JPEG, counting up to `limit + 1`.
int jpegScanCount(QByteArrayView data, int limit = kMaxJpegScans);

// An error text when a PNG's chunks ask for too much: more image data than
// its size can need (compressed data never shrinks much below its raw size,
// so more than that holds data past the image), too many text chunks, a
// broken chunk structure before the image data.
std::optional<QString> pngProblem(QByteArrayView data);

// The text of an uncompressed tEXt chunk with this key, found by walking the
// chunks (nothing is inflated); absent when there is none.
std::optional<QByteArray> pngText(QByteArrayView data, QByteArrayView key);

// The image size a PNG's header gives; absent when there is no valid header.
std::optional<std::pair<quint32, quint32>> pngSize(QByteArrayView data);

}  // namespace sorvane::PictureChecks
