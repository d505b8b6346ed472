#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace sorvane::JpegDecoder {

// Decodes JPEG through libjpeg, which counts the scans as it reads them: a
// picture is refused as soon as the decoder meets a scan past the bound,
// whatever a walk over the bytes made of its markers. Errors in the data end
// the decoding with a message (never the process).

struct Options {
    // Most pixels the picture may have, as stored.
    qint64 maxPixels = 0;
    // Most scans the decoder may read.
    int maxScans = 0;
    // When not empty: the picture is decoded at the smallest of libjpeg's
    // scales (1/8, 1/4, 1/2, 1) that still covers the picture fitted into a
    // box of this width and height; the caller scales the rest of the way.
    int boundWidth = 0;
    int boundHeight = 0;
};

// The picture as it will be handed over, row by row.
struct Layout {
    int width = 0;
    int height = 0;
    // The size as stored, before libjpeg's scaling.
    int storedWidth = 0;
    int storedHeight = 0;
    bool grey = false;  // rows of one byte per pixel; else of three (R, G, B)
    // The resolution the file gives in dots per inch; 0 when it gives none.
    int xDpi = 0;
    int yDpi = 0;
};

// Calls begin once with the decoded picture's layout (false refuses it),
// then row for each row from the top. False with `why` set when the picture
// is refused or cannot be decoded.
bool decode(QByteArrayView data, const Options& options, const std::function<bool(const Layout&)>& begin,
            const std::function<void(int y, const uchar* pixels)>& row, QString* why);

// The EXIF orientation (1 to 8) of a JPEG file; 1 when it has none.
int orientation(QByteArrayView data);

}  // namespace sorvane::JpegDecoder
