#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Character-level helpers of extraction: user-perceived characters (extended
// grapheme clusters), words and sentence pieces.
namespace sorvane::TextCharacters {

// Calls fn(start, length) for each character, in UTF-16 offsets.
void forEachCharacter(const QString& text, const std::function<void(qsizetype, qsizetype)>& fn);

// The number of characters.
qsizetype count(const QString& text);

// The first n characters (the whole text when it has no more).
QString prefix(const QString& text, qsizetype n);

// White space or line break (Unicode separators, tab to carriage return, NEL).
bool isWhiteSpace(QChar c);

// The pieces between white space, empty pieces dropped.
QStringList words(const QString& text);

// The pieces between ".", "!" and "?" that are not blank once trimmed.
qsizetype sentencePieceCount(const QString& text);

// Letters (first scalar Alphabetic) and numbers (first scalar with a numeric type).
struct Composition {
    qsizetype characters = 0;
    qsizetype letters = 0;
    qsizetype numbers = 0;
};
Composition composition(const QString& text);

}  // namespace sorvane::TextCharacters
