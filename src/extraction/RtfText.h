#pragma once

#include <QByteArray>
#include <QString>

namespace sorvane {

// The text of an RTF document as a reader sees it, for showing (the preview):
// paragraphs and line breaks (\par, \line, \row, \sect, \page) end lines,
// tables' cells are parted by tabs, \uN and \'hh characters are decoded
// (8-bit text as Windows-1252), and the groups that hold no text to show
// (font, colour and style tables, document information, pictures, objects,
// headers and footers, every "\*" destination) are left out. One pass over
// the bytes, whatever their nesting; never fails. The classification reads
// RTF as its source text and does not use this.
namespace RtfText {

// True when the bytes begin as an RTF document ("{\rtf").
bool looksLikeRtf(const QByteArray& bytes);
QString plainText(const QByteArray& bytes);

}  // namespace RtfText

}  // namespace sorvane
