#pragma once

#include <QString>

// Text counts and cuts in user-perceived characters (extended grapheme
// clusters), as the user sees them, over ICU's character break iterator.
namespace sorvane::Graphemes {

qsizetype count(const QString& text);
// The first n characters (the whole text when it has fewer).
QString prefix(const QString& text, qsizetype n);
// n characters from character offset start (clamped to the text).
QString mid(const QString& text, qsizetype start, qsizetype n = -1);
// UTF-16 offset of character index i (text.size() past the end).
qsizetype offsetOf(const QString& text, qsizetype index);

// The text with at most maxMarks combining marks kept after each character
// (the rest dropped): hundreds of marks stacked on one letter make text
// layout take seconds, and no script needs more than a few.
QString capMarks(const QString& text, int maxMarks);

// Canonical composition, for exact comparison under canonical equivalence.
QString nfc(const QString& text);
bool canonicallyEqual(const QString& a, const QString& b);

}  // namespace sorvane::Graphemes
