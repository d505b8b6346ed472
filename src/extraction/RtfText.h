#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvane {

class RegularFile;

// The text of an RTF document as a reader sees it, for showing (the preview):
// paragraphs and line breaks (\par, \line, \row, \sect, \page) end lines,
// tables' cells are parted by tabs, \uN and \'hh characters are decoded
// (8-bit text in the code page of the font in use, from its \fcharsetN or
// \cpgN, else the document's \ansicpgN; Windows-1252 when none is known; a
// font labelled ANSI, \fcharset0, is Windows-1252 when the font table labels
// another font with a script's charset or the run's \langN is a language
// written in Latin script, else it is in the document's code page), and
// the groups that hold no text to show (font, colour and style tables,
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
    // the bound above; \binN data is stepped over unread and counts in
    // neither.
    qint64 passedBytes = -1;
};

// The file's text, read from its start a piece at a time until its end or a
// bound; absent, with error set, when a read fails.
std::optional<QString> plainText(const RegularFile& file, Bounds bounds, QString* error = nullptr);

}  // namespace RtfText

}  // namespace sorvane
