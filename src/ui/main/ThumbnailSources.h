#pragma once

#include "model/FileType.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

class QThreadPool;

namespace sorvane {
class RegularFile;
}

namespace sorvane::ui {

// Where the pictures of files come from on Linux: the desktop's shared
// thumbnail cache, then pictures made from the file itself, and the file
// type's icon from the desktop's icon theme. Files come from strangers: each
// is opened once (no links, pipes or devices), its kind is told from its
// bytes (PNG, JPEG, TIFF, BMP, WebP, HEIC/HEIF pictures, PDF), and the
// decoding itself runs in the helper program sorvane-decoder, killed at a
// deadline and held to a memory limit; book covers and Office pictures reach
// it as bytes in memory, never as temporary files.
// Everything but systemIcon blocks its thread: run it on decodePool().
namespace ThumbnailSources {

// The pixel size of a thumbnail: 64 x 64 points at scale 2.
inline constexpr int kThumbnailPixels = 128;
// The longest one thumbnail may take, whatever its kind.
inline constexpr std::chrono::milliseconds kThumbnailTime{5000};

// One request's answer: a picture, or an error text, or neither (the file
// carries no picture of its own).
struct Outcome {
    QImage image;
    QString error;
};

// The pool for decoding files from outside: at most two at a time, apart
// from Qt's shared pool (a slow file never holds up other work). The quit
// waits for its decodings only as long as it waits for every reading of files
// (ReadingStop): they are counted as readings.
QThreadPool* decodePool();

// The thumbnail of a file of one of the kinds that have one (pdf, rtf, epub,
// word, excel, powerpoint, image), fitted into `pixels` x `pixels`.
Outcome thumbnail(const QString& path, FileType type, int pixels = kThumbnailPixels);

// A picture file decoded upright and fitted into `bound`, ended at the
// deadline or as soon as `stop` is set.
Outcome decodePicture(const QString& path, const QSize& bound, std::chrono::milliseconds deadline,
                      const std::atomic_bool* stop = nullptr);

// Pages of a PDF drawn to fit `bound`, from `first`, at most `count`, all
// together at most `pixelBudget` pixels: onTotal gets the page count first,
// then onPage each page (false from either stops the drawing). The result's
// error says why drawing ended early, or that the file is no readable PDF; a
// page that cannot be drawn reaches onPage as a null image. The decoder's answer
// is held to all of this: a page larger than the bound, or beyond the count
// or the budget, ends it before its pixels are taken.
struct PdfOutcome {
    QString error;
    bool timedOut = false;
};
PdfOutcome pdfPages(const QString& path, const QSize& bound, int first, int count, qint64 pixelBudget,
                    std::chrono::milliseconds deadline, const std::function<bool(int total)>& onTotal,
                    const std::function<bool(int index, const QImage& page)>& onPage,
                    const std::atomic_bool* stop = nullptr);

// Tests: decodes with `program serve arguments...` from now on, a stand-in
// that speaks the decoder's protocol; empty goes back to the installed
// helper. Decodings under way keep the helper they started with.
void useDecoderProgram(const QString& program, const QStringList& arguments = {});

// The desktop's shared thumbnail of the opened file (freedesktop thumbnail
// cache, normal then large) when the entry's Thumb::URI names the file and
// its Thumb::MTime is the file's modification time. Read only.
QImage sharedCacheThumbnail(const QString& path, const RegularFile& file);

// The icon of the file's MIME type from the desktop's icon theme (its icon
// name, its generic icon name, then "text-x-generic"), drawn into a square of
// `pixels`. GUI thread only: Qt's icon loader is not thread-safe.
QImage systemIcon(const QString& path, int pixels = kThumbnailPixels);

}  // namespace ThumbnailSources

}  // namespace sorvane::ui
