#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvane {

// A reader of Word 97-2003 documents (.doc): the compound file (libgsf), the
// File Information Block, and the piece table that maps the main document's
// characters to 8-bit (Windows-1252) and UTF-16 runs of the WordDocument
// stream. Fields keep their shown result and lose their instructions;
// paragraph, line and cell ends become line breaks or tabs; other Word
// control marks are dropped. Headers, footnotes and text boxes are not read.
// Every offset taken from the file is checked against the stream it points
// into.
namespace Word97Document {

// The main document text, or absent (error says why) when the bytes are not
// a readable Word 97 or later document (also when encrypted).
std::optional<QString> readText(const QByteArray& fileData, QString* error = nullptr);

}  // namespace Word97Document

}  // namespace sorvane
