/*
 * Turns text into a fixed-length row of vocabulary ids and a matching mask. Text is lower-cased
 * and its whitespace collapsed, then cut into words and punctuation marks, and each word is split
 * into the longest pieces the vocabulary holds. Vocabulary keys and looked-up words must both be
 * in NFC, since lookup compares plain UTF-16 code units. Piece boundaries are character end
 * offsets that belong to one exact string, so they are computed again whenever composition changes
 * a word. The NFC normaliser is shared by the process, the character iterator by the calls on one
 * thread.
 */
#include "classification/HuggingFaceBERTTokenizer.h"

#include "platform/ResourceLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>

namespace sorvane {

namespace {

using U16View = std::u16string_view;

// The view borrows the buffer of text, so the string behind it must outlive every use of the view.
U16View viewOf(QStringView text) {
    return U16View(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// Below U+0300 every string is already in NFC and needs no normaliser.
bool mayNeedComposition(U16View text) {
    for (char16_t c : text) {
        // Surrogates lie above U+0300 too, so true means only that the full check is worth
        // running.
        if (c >= 0x300) return true;
    }
    return false;
}

// Initialised once, on first use. ICU owns the instance, so nothing here deletes it. Null means
// ICU could not supply it, and composed() then passes text through unchanged.
const icu::Normalizer2* nfcNormalizer() {
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return normalizer;
}

// The composed form of text; text itself when it is already composed.
std::u16string composed(U16View text) {
    if (!mayNeedComposition(text) || nfcNormalizer() == nullptr) return std::u16string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The false argument marks the buffer as not null-terminated. This constructor aliases the
    // characters instead of copying them, so source is valid only while text is.
    const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
    if (nfcNormalizer()->isNormalized(source, status) && U_SUCCESS(status)) {
        return std::u16string(text);
    }
    // ICU functions return at once when handed a failed status, so an error from the check above
    // must be cleared first. Example: "e" followed by U+0301 goes in as two code units and comes
    // out as the single unit U+00E9.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = nfcNormalizer()->normalize(source, status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(reinterpret_cast<const char16_t*>(result.getBuffer()),
                          static_cast<std::size_t>(result.length()));
}

// Character (extended grapheme cluster) iterator, one per thread: ICU
// iterators are not thread-safe and costly to create.
icu::BreakIterator* characterIterator() {
    // A failed creation leaves null for the rest of the thread's life; characterEnds then counts
    // code units instead of clusters.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

bool isAsciiWithoutCr(U16View text) {
    for (char16_t c : text) {
        if (c >= 0x80 || c == u'\r') return false;
    }
    return true;
}

// End offsets of the characters of text, in order (the last is text.size()).
std::vector<int32_t> characterEnds(U16View text) {
    std::vector<int32_t> ends;
    ends.reserve(text.size());
    // Plain ASCII skips ICU altogether. "ab" gives {1, 2}; "x" + U+0301 + "b" gives {2, 3},
    // because the mark belongs to the "x". Empty text gives an empty list.
    icu::BreakIterator* it = isAsciiWithoutCr(text) ? nullptr : characterIterator();
    if (it == nullptr) {
        // ASCII without CR: one character per code unit (CR LF would be one).
        for (std::size_t i = 1; i <= text.size(); ++i) ends.push_back(static_cast<int32_t>(i));
        return ends;
    }
    icu::UnicodeString holder(false, text.data(), static_cast<int32_t>(text.size()));
    // The iterator keeps referring to holder, which in turn aliases text, so both must stay alive
    // until the iterator is moved to another text below.
    it->setText(holder);
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        ends.push_back(end);
    }
    // Leave the iterator on a text that outlives this call.
    static const auto* empty = new const icu::UnicodeString();  // outlives every thread's iterator
    it->setText(*empty);
    return ends;
}

// index must be below text.size(). A surrogate without its partner is returned as its own value,
// so callers can tell from a result above 0xFFFF that two code units were used.
char32_t codePointAt(U16View text, std::size_t index) {
    const char16_t c = text[index];
    if (QChar::isHighSurrogate(c) && index + 1 < text.size() && QChar::isLowSurrogate(text[index + 1])) {
        return QChar::surrogateToUcs4(c, text[index + 1]);
    }
    return c;
}

// All these breaks are single UTF-16 units, so parseVocabulary can test unit by unit without
// joining surrogates.
bool isLineBreak(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Whitespace of the collapsing step: the separators Zs, Zl, Zp and the line
// controls U+000A to U+000D and U+0085.
bool isCollapsibleSpace(char32_t c) {
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControlOrFormat(char32_t c) {
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Tests all the punctuation categories with one mask. Symbols such as "+" and "$" are not among
// them, so "c++" stays one word while "a-b" becomes three.
bool isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Locale-independent full lower-case mapping (with the final-sigma rule).
QString lowerCased(const QString& text) {
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return text.toLower();
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // The spare 16 units leave room for mappings that grow, such as U+0130, which becomes "i" plus
    // U+0307.
    QString result(text.size() + 16, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = u_strToLower(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                                  source, length, "", &status);
    // On overflow ICU still returns the full length required, so one retry suffices. A buffer of
    // exactly that size has no room for a terminator, which ICU reports as a warning and not as a
    // failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(needed);
        status = U_ZERO_ERROR;
        needed = u_strToLower(reinterpret_cast<UChar*>(result.data()), needed, source, length, "", &status);
    }
    if (U_FAILURE(status)) return text.toLower();
    result.resize(needed);
    return result;
}

// Walks the words of a normalised text: whitespace ends a word, punctuation
// ends a word and is a word of its own, anything else (letters, digits,
// symbols) joins the current word. A character is an extended grapheme
// cluster judged by its first code point. fn(word, ends) receives the word
// and the end offsets of its characters, relative to the word; returning
// false stops the walk.
template <typename Fn>
void forEachWord(U16View text, Fn&& fn) {
    const std::vector<int32_t> ends = characterEnds(text);
    std::size_t wordStart = 0;
    std::vector<int32_t> wordEnds;
    // An empty stretch makes no call, so runs of spaces yield no empty words. wordEnds is reused
    // for the next word, so fn may use its reference only during the call.
    auto flush = [&](std::size_t wordEnd) -> bool {
        if (wordEnd == wordStart) return true;
        const bool go = fn(text.substr(wordStart, wordEnd - wordStart), wordEnds);
        wordEnds.clear();
        return go;
    };
    std::size_t start = 0;
    // For "hi, yo" the calls are "hi" {1, 2}, "," {1} and "yo" {1, 2}.
    for (int32_t endOffset : ends) {
        const auto end = static_cast<std::size_t>(endOffset);
        const char32_t first = codePointAt(text, start);
        if (isWhiteSpace(first)) {
            if (!flush(start)) return;
            wordStart = end;
        } else if (isPunctuation(first)) {
            if (!flush(start)) return;
            wordStart = start;
            wordEnds.push_back(static_cast<int32_t>(end - start));
            if (!flush(end)) return;
            wordStart = end;
        } else {
            // Measured from the start of the word, not of this character, since the word is later
            // cut with these offsets.
            wordEnds.push_back(static_cast<int32_t>(end - wordStart));
        }
        start = end;
    }
    flush(text.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// WordPieceVocabulary

void WordPieceVocabulary::insert(QStringView token, int32_t id) {
    map_.insert_or_assign(composed(viewOf(token)), id);
}

std::optional<int32_t> WordPieceVocabulary::find(QStringView token) const {
    return findComposed(composed(viewOf(token)));
}

std::optional<int32_t> WordPieceVocabulary::findComposed(std::u16string_view key) const {
    // The transparent hash and comparison let the view be looked up directly, without building a
    // string for each candidate piece.
    const auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------
// HuggingFaceBERTTokenizer

HuggingFaceBERTTokenizer::HuggingFaceBERTTokenizer(int maxLength)
    : HuggingFaceBERTTokenizer(maxLength, loadVocabulary()) {}

HuggingFaceBERTTokenizer::HuggingFaceBERTTokenizer(int maxLength, WordPieceVocabulary vocabulary)
    : vocabulary_(std::move(vocabulary)), maxLength_(maxLength) {
    // The lookups need vocabulary_ already filled, so they come after the initialisers. Each
    // temporary QString lives until its statement ends, long enough for the view taken of it.
    clsId_ = idOf(viewOf(clsToken()));
    sepId_ = idOf(viewOf(sepToken()));
    unkId_ = idOf(viewOf(unkToken()));
}

int32_t HuggingFaceBERTTokenizer::idOf(std::u16string_view token) const {
    return vocabulary_.findComposed(token).value_or(unkTokenId);
}

QString HuggingFaceBERTTokenizer::normalizeText(const QString& text) {
    const QString lower = lowerCased(text);
    const U16View source = viewOf(lower);
    QString out;
    out.reserve(lower.size());
    // A space is only noted here and written before the next kept character. That collapses runs
    // and drops spaces at both ends: "  Foo\t\tBar " becomes "foo bar".
    bool pendingSpace = false;
    for (std::size_t i = 0; i < source.size();) {
        const char32_t c = codePointAt(source, i);
        const std::size_t width = c > 0xFFFF ? 2 : 1;
        i += width;
        // Tab, line feed and carriage return become spaces; other controls
        // and format characters vanish without a space, joining their
        // neighbours; runs of whitespace collapse to one space, none at the
        // ends.
        if (c == 0x09 || c == 0x0A || c == 0x0D) {
            pendingSpace = true;
        } else if (isControlOrFormat(c)) {
            continue;
        } else if (isCollapsibleSpace(c)) {
            pendingSpace = true;
        } else {
            if (pendingSpace && !out.isEmpty()) out.append(QLatin1Char(' '));
            pendingSpace = false;
            // i has already moved past the code point, hence the step back by width; a surrogate
            // pair is copied whole.
            out.append(QStringView(reinterpret_cast<const QChar*>(source.data() + i - width),
                                   static_cast<qsizetype>(width)));
        }
    }
    return out;
}

// Expects text that normalizeText has already treated; it neither lower-cases nor composes.
QStringList HuggingFaceBERTTokenizer::basicTokenize(const QString& text) {
    QStringList words;
    forEachWord(viewOf(text), [&](U16View word, const std::vector<int32_t>&) {
        words.append(QString::fromUtf16(word.data(), static_cast<qsizetype>(word.size())));
        return true;
    });
    return words;
}

// With "cat" and "##s" in the vocabulary, "cats" first fails as a whole, then matches "cat", and
// the remaining "s" is looked up as "##s". Without "##s" the word yields a single unknown id.
void HuggingFaceBERTTokenizer::appendWordPieceIds(U16View word, const std::vector<int32_t>& ends,
                                                  std::vector<int32_t>& ids, QStringList* pieces) const {
    const std::size_t characters = ends.size();
    if (characters == 0) return;
    auto unknown = [&] {
        ids.push_back(unkId_);
        if (pieces != nullptr) pieces->append(unkToken());
    };
    if (characters > static_cast<std::size_t>(maxWordCharacters)) {
        unknown();
        return;
    }
    // ids already holds earlier words, so the sizes are remembered to take back only this word's
    // pieces.
    const std::size_t idsBefore = ids.size();
    const qsizetype piecesBefore = pieces != nullptr ? pieces->size() : 0;
    std::u16string continuation;  // "##" + the rest of the word
    std::size_t startIndex = 0;   // in characters
    while (startIndex < characters) {
        const std::size_t startOffset = startIndex == 0 ? 0 : static_cast<std::size_t>(ends[startIndex - 1]);
        U16View base = word;
        std::size_t prefix = 0;
        if (startIndex > 0) {
            continuation.assign(u"##");
            continuation.append(word.substr(startOffset));
            base = continuation;
            prefix = 2;
        } else {
            base = word;
        }
        bool found = false;
        // Shrinks the candidate by whole characters, so a combining mark is not parted from its
        // base. At least one character remains, so every match moves startIndex forward.
        for (std::size_t endIndex = characters; endIndex > startIndex; --endIndex) {
            const std::size_t length = static_cast<std::size_t>(ends[endIndex - 1]) - startOffset;
            const U16View candidate = base.substr(0, prefix + length);
            if (const auto id = vocabulary_.findComposed(candidate)) {
                ids.push_back(*id);
                if (pieces != nullptr) {
                    pieces->append(
                        QString::fromUtf16(candidate.data(), static_cast<qsizetype>(candidate.size())));
                }
                startIndex = endIndex;
                found = true;
                break;
            }
        }
        if (!found) {
            // One unmatched stretch makes the whole word unknown.
            ids.resize(idsBefore);
            if (pieces != nullptr) pieces->resize(piecesBefore);
            unknown();
            return;
        }
    }
}

QStringList HuggingFaceBERTTokenizer::wordPieceTokenize(const QString& word) const {
    QStringList pieces;
    if (word.isEmpty()) return pieces;
    const std::u16string key = composed(viewOf(word));
    std::vector<int32_t> ids;
    // The offsets are taken from the composed key, as composition may have shortened the word.
    appendWordPieceIds(key, characterEnds(key), ids, &pieces);
    return pieces;
}

HuggingFaceBERTTokenizer::Encoding HuggingFaceBERTTokenizer::tokenize(const QString& text,
                                                                      std::optional<int> length) const {
    Encoding result;
    const int limit = length.value_or(maxLength_);
    if (limit <= 0) return result;  // nothing fits, not even the closing id
    const auto L = static_cast<std::size_t>(limit);

    std::vector<int32_t>& ids = result.inputIds;
    ids.reserve(L + 1);
    ids.push_back(clsId_);
    const QString normalized = normalizeText(text);
    // Words are taken until the count reaches L - 1; the test follows each
    // whole word, so the first word is always taken.
    forEachWord(viewOf(normalized), [&](U16View word, const std::vector<int32_t>& ends) {
        if (mayNeedComposition(word)) {
            const std::u16string key = composed(word);
            // If composition changed the word, the offsets in ends no longer fit and are computed
            // from the key.
            if (key != word) {
                appendWordPieceIds(key, characterEnds(key), ids, nullptr);
                return ids.size() < L - 1;
            }
        }
        appendWordPieceIds(word, ends, ids, nullptr);
        return ids.size() < L - 1;
    });
    ids.push_back(sepId_);
    // The last word may overshoot. With L = 8, six ids plus a three-piece word make nine, the
    // closing id ten; the row is cut to seven and closed again. With L = 1 only the closing id
    // remains.
    if (ids.size() > L) {
        ids.resize(L - 1);
        ids.push_back(sepTokenId);
    }
    // Taken before padding, so the mask covers real ids only. Two single-piece words with L = 6
    // give the mask 1 1 1 1 0 0.
    const std::size_t real = ids.size();
    ids.resize(L, padTokenId);
    result.attentionMask.assign(L, 0);
    std::fill(result.attentionMask.begin(), result.attentionMask.begin() + static_cast<std::ptrdiff_t>(real),
              1);
    return result;
}

// ---------------------------------------------------------------------------
// Vocabulary files

QStringList HuggingFaceBERTTokenizer::vocabularyCandidates() {
    QStringList candidates;
    if (auto path = ResourceLocator::path(QStringLiteral("models/onnx_model/vocab"), QStringLiteral("txt"))) {
        candidates << *path;
    }
    if (auto path = ResourceLocator::path(QStringLiteral("vocab"), QStringLiteral("txt"))) {
        candidates << *path;
    }
    // These two are added without checking that they exist; loadVocabulary does that and relies on
    // the order of the list.
    const QString current = QDir::currentPath();
    candidates << current + QStringLiteral("/models/onnx_model/vocab.txt")
               << current + QStringLiteral("/models/vocab.txt");
    return candidates;
}

WordPieceVocabulary HuggingFaceBERTTokenizer::loadVocabulary() {
    for (const QString& candidate : vocabularyCandidates()) {
        if (!QFileInfo::exists(candidate)) continue;
        // The first existing file decides, even when it cannot be read.
        return readVocabularyFile(candidate).value_or(createMinimalVocabulary());
    }
    // With only the special tokens present, an ordinary word such as "hi" becomes the unknown id.
    return createMinimalVocabulary();
}

std::optional<WordPieceVocabulary> HuggingFaceBERTTokenizer::readVocabularyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only the error state reveals a partial
    // read.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding runs when the result is converted to QString, so this must happen before hasError()
    // is asked. One malformed sequence rejects the whole file.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return parseVocabulary(text);
}

WordPieceVocabulary HuggingFaceBERTTokenizer::parseVocabulary(QStringView text) {
    WordPieceVocabulary vocabulary;
    int32_t lineNumber = 0;
    qsizetype lineStart = 0;
    const qsizetype size = text.size();
    // Runs one step past the end so that a last line without a break is still entered. Empty lines
    // add no token but use up a number: "a", an empty line and "b" give a = 0 and b = 2.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && !isLineBreak(text[i].unicode())) continue;
        if (i > lineStart) vocabulary.insert(text.mid(lineStart, i - lineStart), lineNumber);
        if (i == size) break;
        ++lineNumber;
        if (text[i] == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n')) ++i;
        lineStart = i + 1;
    }
    return vocabulary;
}

// Uses the same constants that tokenize pads with and idOf falls back to.
WordPieceVocabulary HuggingFaceBERTTokenizer::createMinimalVocabulary() {
    WordPieceVocabulary vocabulary;
    vocabulary.insert(u"[PAD]", padTokenId);
    vocabulary.insert(u"[UNK]", unkTokenId);
    vocabulary.insert(u"[CLS]", clsTokenId);
    vocabulary.insert(u"[SEP]", sepTokenId);
    vocabulary.insert(u"[MASK]", maskTokenId);
    return vocabulary;
}

}  // namespace sorvane
