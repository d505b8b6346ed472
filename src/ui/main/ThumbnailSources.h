#pragma once

#include "model/FileType.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace Poppler {
class Document;
}

namespace sorvane::ui {

// Where the pictures of files come from on Linux: the desktop's shared
// thumbnail cache, then pictures made in-process from the file itself, and the
// file type's icon from the desktop's icon theme. Files come from strangers:
// every reader here is bounded (pixel cap before any decode, the hardened ZIP
// layer, a time limit on PDF drawing) and a hostile file gives no picture.
// Everything but systemIcon is thread-safe and meant for worker threads.
namespace ThumbnailSources {

// The pixel size of a thumbnail: 64 x 64 points at scale 2.
inline constexpr int kThumbnailPixels = 128;
// Pictures larger than this are refused before they are decoded.
inline constexpr qint64 kMaxPixels = qint64(64) * 1024 * 1024;
// The longest a PDF page may take to draw for a thumbnail.
inline constexpr int kPdfThumbnailMilliseconds = 5000;

// One thumbnail request's answer: a picture, or an error text, or neither
// (the file carries no picture of its own).
struct Outcome {
    QImage image;
    QString error;
};

// The thumbnail of a file of one of the kinds that have one (pdf, rtf, epub,
// word, excel, powerpoint, image), fitted into `pixels` x `pixels`.
Outcome thumbnail(const QString& path, FileType type, int pixels = kThumbnailPixels);

// The desktop's shared thumbnail of the file (freedesktop thumbnail cache,
// normal then large), when its recorded modification time matches the file.
// Read only.
QImage sharedCacheThumbnail(const QString& path);

// A picture file (anything QImageReader reads, HEIC/HEIF through libheif)
// decoded upright and fitted into `bound`; null with error set on failure.
QImage decodeImage(const QString& path, const QSize& bound, QString* error);

// A PDF document opened for drawing; null with error set when it cannot be
// opened or is locked.
std::unique_ptr<Poppler::Document> openPdf(const QString& path, QString* error);
// One page drawn to fit `bound`, abandoned when the deadline passes (null,
// error set).
QImage renderPdfPage(const Poppler::Document& document, int index, const QSize& bound,
                     const QDeadlineTimer& deadline, QString* error);

// The cover picture an EPUB's package document names.
QImage epubCover(const QString& path, const QSize& bound, QString* error);
// The thumbnail an Office file carries in docProps/thumbnail.*; null with
// an empty error when the file carries none.
QImage officeThumbnail(const QString& path, const QSize& bound, QString* error);

// The icon of the file's MIME type from the desktop's icon theme (its icon
// name, its generic icon name, then "text-x-generic"), drawn into a square of
// `pixels`. GUI thread only: Qt's icon loader is not thread-safe.
QImage systemIcon(const QString& path, int pixels = kThumbnailPixels);

}  // namespace ThumbnailSources

}  // namespace sorvane::ui
