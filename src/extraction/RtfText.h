#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace sorvane {

class RegularFile;

// The text of an RTF document as a reader sees it, for showing (the preview):
// paragraphs and line breaks (\par, \line, \row, \sect, \page) end lines,
// tables' cells are parted by tabs, \uN and \'hh characters are decoded
// (8-bit text in the code page of the font in use, from its \fcharsetN or
// \cpgN, else the document's \ansicpgN; Windows-1252 when none is known; a
// font labelled ANSI, \fcharset0, is Windows-1252 when the font table labels
// another font with a script's charset, else in the document's code page
// unless the run's \langN has another ANSI code page in which its bytes read
// as fewer odd words: a letter beside a symbol, or letters of two scripts),
// and the groups that hold no text to show (font, colour and style tables,
// document information, pictures, objects, headers and footers, every "\*"
// destination) are left out; all but the font table are passed over looking
// only at braces. One pass over the bytes, whatever their nesting; never
// fails. The classification reads RTF as its source text and does not use
// this.
namespace RtfText {

// True when the bytes begin as an RTF document ("{\rtf").
bool looksLikeRtf(const QByteArray& bytes);
QString plainText(const QByteArray& bytes);

// How much of a file is read; a negative bound is none.
struct Bounds {
    // Bytes read as the document: its text, control words and tables.
    qint64 documentBytes = -1;
    // Bytes of the groups passed over (pictures, objects, headers...),
    // counted apart, so that a large picture before the text does not use up
    // the bound above. \binN data counts here too: what lies past the piece
    // in memory is stepped over unread, but it is passed all the same.
    qint64 passedBytes = -1;
    // Set when nobody waits for the text any longer: the reading ends before
    // its next piece.
    const std::atomic_bool* stop = nullptr;
};

// The file's text, read from its start a piece at a time until its end, a
// bound or a stop; absent, with error set, when a read fails. With both
// bounds set, no more is read than they leave to count. endedEarly, when
// given, tells whether a bound or a stop ended the reading before the end.
std::optional<QString> plainText(const RegularFile& file, Bounds bounds, QString* error = nullptr,
                                 bool* endedEarly = nullptr);

// Up to length bytes from offset; absent, with error set, on a read error.
using ReadAt = std::function<std::optional<QByteArray>(qint64 offset, qint64 length, QString* error)>;
// The same from any source of `size` bytes (a hint: reading goes on while
// pieces come back full), in pieces of at most pieceBytes (at least 64).
// Tests and fuzzing read through here with small pieces.
std::optional<QString> plainText(const ReadAt& read, qint64 size, Bounds bounds, qint64 pieceBytes,
                                 QString* error = nullptr, bool* endedEarly = nullptr);

}  // namespace RtfText

}  // namespace sorvane
