/*
 * Cuts UTF-16 text into user-perceived characters and builds counts, prefixes and letter and
 * number shares on them; words and sentence pieces are found unit by unit. Text wholly below
 * U+0300 takes a plain loop, while other text goes to ICU or Graphemes. Offsets and lengths are in
 * UTF-16 units, but counts and the bound of prefix are in characters, so the two must not be
 * mixed.
 */
#include "extraction/TextCharacters.h"

#include "platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace sorvane::TextCharacters {

namespace {

// Below U+0300 (where combining marks begin) every code unit is a character
// of its own, except CR LF, which is one.
bool isSimple(const QString& text) {
    for (QChar c : text) {
        // A single unit from U+0300 up, surrogates included, sends the whole text down the slower
        // path.
        if (c.unicode() >= 0x300) return false;
    }
    return true;
}

}  // namespace

void forEachCharacter(const QString& text, const std::function<void(qsizetype, qsizetype)>& fn) {
    const qsizetype n = text.size();
    if (isSimple(text)) {
        for (qsizetype i = 0; i < n; ++i) {
            if (text.at(i) == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
                fn(i, 2);
                // Steps over the LF already reported with its CR: "a\r\nb" gives (0, 1), (1, 2),
                // (3, 1).
                ++i;
            } else {
                fn(i, 1);
            }
        }
        return;
    }
    // An iterator holds a text and a position, so each thread has its own. For the same reason fn
    // must not start another walk over non-simple text on this thread: it would move the iterator
    // under the outer loop.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    // Aliases the buffer of text without copying it, so text must stay unchanged until the loop
    // ends.
    const icu::UnicodeString holder(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<int32_t>(n));
    iterator->setText(holder);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        fn(start, end - start);
        start = end;
    }
}

qsizetype count(const QString& text) {
    if (isSimple(text)) {
        qsizetype crlf = 0;
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('\r') && text.at(i + 1) == QLatin1Char('\n')) ++crlf;
        }
        return text.size() - crlf;
    }
    return Graphemes::count(text);
}

QString prefix(const QString& text, qsizetype n) {
    if (n <= 0) return {};
    // A character takes at least one unit, so a text of n units or fewer needs no cutting.
    if (text.size() <= n) return text;
    return Graphemes::prefix(text, n);
}

bool isWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0x20 || u == 0xA0 ||
           (u > 0xA0 && (c.category() == QChar::Separator_Space || c.category() == QChar::Separator_Line ||
                         c.category() == QChar::Separator_Paragraph));
}

QStringList words(const QString& text) {
    QStringList result;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isWhiteSpace(text.at(i))) {
            if (start >= 0) result.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0) result.append(text.mid(start));
    return result;
}

qsizetype sentencePieceCount(const QString& text) {
    qsizetype pieces = 0;
    bool pieceHasContent = false;
    for (QChar c : text) {
        // A mark closes a piece only if something came before it: "Wait... what?" gives 2, and
        // "3.14" also gives 2.
        if (c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?')) {
            if (pieceHasContent) ++pieces;
            pieceHasContent = false;
        } else if (!isWhiteSpace(c)) {
            pieceHasContent = true;
        }
    }
    if (pieceHasContent) ++pieces;
    return pieces;
}

Composition composition(const QString& text) {
    Composition result;
    forEachCharacter(text, [&](qsizetype start, qsizetype) {
        ++result.characters;
        char32_t scalar = text.at(start).unicode();
        if (text.at(start).isHighSurrogate() && start + 1 < text.size() && text.at(start + 1).isLowSurrogate())
            scalar = QChar::surrogateToUcs4(text.at(start), text.at(start + 1));
        // The first scalar stands for the whole character, so a letter with combining marks counts
        // once. The two tests are independent: U+4E00, the Chinese numeral one, adds to both.
        if (u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC)) ++result.letters;
        if (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            ++result.numbers;
    });
    return result;
}

}  // namespace sorvane::TextCharacters
