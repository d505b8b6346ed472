#pragma once

#include <QByteArrayView>
#include <QString>

namespace sorvane {

// The kinds of picture Sorvane decodes, told from the file's first bytes and
// never from its name: anything else (SVG, ICO, GIF and every other kind a
// general image reader would take) is no picture here.
enum class PictureKind { none, png, jpeg, tiff, bmp, webp, heif };

namespace PictureKinds {

// How many leading bytes kindOf() looks at.
inline constexpr qsizetype kHeadBytes = 64;

PictureKind kindOf(QByteArrayView head);
// The format name Qt's image readers know the kind by ("png", "jpeg"...).
QByteArray formatName(PictureKind kind);
// Whether the kind can be decoded straight to a smaller size (JPEG's scaled
// transform); the others are decoded whole and then scaled.
bool decodesScaled(PictureKind kind);
// Whether the bytes start a PDF document ("%PDF-" within the first 1024 bytes).
bool isPdf(QByteArrayView head);

}  // namespace PictureKinds

}  // namespace sorvane
