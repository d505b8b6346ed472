/*
 * Counts and cuts text by grapheme cluster and compares it under canonical equivalence. Cuts turn
 * a character index into a UTF-16 offset by walking the thread's ICU iterator from the start of
 * the text, so their cost grows with the index; plain ASCII skips ICU altogether. Capping marks
 * works on code points and needs no iterator.
 */
#include "platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace sorvane::Graphemes {

namespace {

// One break iterator per thread: ICU iterators are not thread-safe and
// cloning per call is costly.
icu::BreakIterator* iteratorFor(const QString& text, icu::UnicodeString& holder) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    // The holder only aliases the text's buffer and the iterator reads through it, so text and
    // holder must both outlive the walk. The next call sets a new text before it uses the iterator
    // again.
    holder.setTo(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    iterator->setText(holder);
    return iterator.get();
}

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == QLatin1Char('\r')) return false;
    }
    return true;
}

}  // namespace

qsizetype count(const QString& text) {
    // ASCII without CR has one character per code unit (CR LF is one cluster).
    if (isAscii(text)) return text.size();
    icu::UnicodeString holder;
    icu::BreakIterator* it = iteratorFor(text, holder);
    qsizetype n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

qsizetype offsetOf(const QString& text, qsizetype index) {
    if (index <= 0) return 0;
    if (isAscii(text)) return std::min(index, text.size());
    icu::UnicodeString holder;
    icu::BreakIterator* it = iteratorFor(text, holder);
    it->first();
    int32_t pos = 0;
    for (qsizetype i = 0; i < index; ++i) {
        const int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) return text.size();
        pos = next;
    }
    return pos;
}

QString prefix(const QString& text, qsizetype n) { return text.left(offsetOf(text, n)); }

QString mid(const QString& text, qsizetype start, qsizetype n) {
    const qsizetype from = offsetOf(text, start);
    // A negative n means up to the end. Otherwise the length is counted afresh on the remainder,
    // since offsetOf starts from index 0.
    if (n < 0) return text.mid(from);
    const QString rest = text.mid(from);
    return rest.left(offsetOf(rest, n));
}

QString nfc(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

// Identical strings skip normalising. Otherwise "e" followed by U+0301 equals U+00E9, as both
// compose to the latter.
bool canonicallyEqual(const QString& a, const QString& b) { return a == b || nfc(a) == nfc(b); }

// With maxMarks 2 and a letter, three marks and "b", the third mark at i = 3 copies text[0, 3) and
// sets kept to 4; the final append adds "b".
QString capMarks(const QString& text, int maxMarks) {
    QString result;
    int marks = 0;
    qsizetype kept = 0;  // text[0, kept) is copied to result lazily
    bool dropped = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t code = text.at(i).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        const QChar::Category category = QChar::category(code);
        const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
                          category == QChar::Mark_Enclosing;
        marks = mark ? marks + 1 : 0;
        if (mark && marks > maxMarks) {
            if (!dropped) result.reserve(text.size());
            result.append(QStringView(text).sliced(kept, i - kept));
            kept = i + length;
            dropped = true;
        }
        i += length;
    }
    if (!dropped) return text;
    result.append(QStringView(text).sliced(kept));
    return result;
}

}  // namespace sorvane::Graphemes
