#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct Pix;

namespace sorvane {

struct PixDeleter {
    void operator()(Pix* pix) const;
};
// A decoded bitmap (leptonica), upright as the picture is meant to be seen.
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Decodes pictures for text recognition: PNG, TIFF (leptonica), JPEG
// (libjpeg, under the scan bound: JpegDecoder), BMP in all its common
// variants (gdk-pixbuf) and HEIC/HEIF (libheif). EXIF
// orientation of JPEG files and the transformations of HEIF images are
// applied. Pictures larger than maxPixels are refused before decoding (pixel
// bombs). Only the text recognition helper's children decode (a picture
// from a stranger is never decoded in the application): this is compiled
// into that helper, and into the core only for its tests and fuzzing.
namespace ImageDecoder {

inline constexpr qint64 kMaxPixels = qint64(64) * 1024 * 1024;

// Null when the bytes are no picture this decoder can read, or too large.
PixPtr decode(const QByteArray& data, qint64 maxPixels = kMaxPixels);

// Why a file's bytes are not decoded for their text: not a kind text is
// read from, or one whose structure asks for too much work (PictureKind,
// PictureChecks, as for thumbnails); nothing when they pass.
std::optional<QString> refusal(const QByteArray& data);

// The picture in a file's bytes, decoded when they pass the checks above,
// under their kind's pixel cap; null with `why` set when it is refused or
// cannot be decoded.
PixPtr decodeChecked(const QByteArray& data, QString* why);

// The picture scaled down to at most maxPixels (aspect kept), or null when
// it is small enough already.
PixPtr scaledDown(Pix* image, qint64 maxPixels);

}  // namespace ImageDecoder

}  // namespace sorvane
