#include "extraction/RtfText.h"

#include "platform/ReadingStop.h"
#include "platform/RegularFile.h"
#include "platform/TextDecoding.h"

#include <QHash>
#include <QSet>

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace sorvane::RtfText {

namespace {

// Groups deeper than this are read as text-free: no document needs them,
// and the state kept per group stays bounded.
constexpr std::size_t kDeepestGroup = 256;
// Bytes read from a file at once.
constexpr qint64 kPiece = 256 * 1024;
// A control word with its parameter and delimiting space spans at most 45
// bytes: that many are in memory before one is read.
constexpr qsizetype kLookahead = 64;
// Fonts remembered from the font table; documents name a few dozen.
constexpr qsizetype kMostFonts = 4096;
constexpr qint64 kLastFont = 1 << 30;
constexpr int kWindowsLatin1 = 1252;
// Languages (\langN) whose code page is remembered; documents use a few.
constexpr qsizetype kMostLanguages = 256;

// The code pages a font-table entry gives; 0: none.
struct FontPages {
    int fromCharset = 0;
    int fromCpg = 0;
    bool ansi = false;  // labelled \fcharset0
};

struct Group {
    bool skip = false;
    bool fontTable = false;
    int unicodeSkip = 1;   // \ucN: characters that stand in for each \uN
    int font = -1;         // \fN in use; -1: the default font (\deffN)
    qint64 language = -1;  // \langN of the run; -1: none given
};

// Groups without text to show, passed over whole.
bool isSkippedDestination(const QByteArray& word) {
    // Never destroyed: threads that read it may run on while the process exits.
    static const QSet<QByteArray>& skipped = *new const QSet<QByteArray>{"colortbl",
                                                                         "stylesheet",
                                                                         "info",
                                                                         "pict",
                                                                         "object",
                                                                         "objdata",
                                                                         "header",
                                                                         "headerl",
                                                                         "headerr",
                                                                         "headerf",
                                                                         "footer",
                                                                         "footerl",
                                                                         "footerr",
                                                                         "footerf",
                                                                         "fldinst",
                                                                         "listtable",
                                                                         "listoverridetable",
                                                                         "rsidtbl",
                                                                         "generator",
                                                                         "xmlnstbl",
                                                                         "themedata",
                                                                         "colorschememapping",
                                                                         "datastore",
                                                                         "latentstyles",
                                                                         "filetbl",
                                                                         "revtbl",
                                                                         "footnote",
                                                                         "ftnsep",
                                                                         "ftnsepc",
                                                                         "aftnsep",
                                                                         "pgdsctbl",
                                                                         "bkmkstart",
                                                                         "bkmkend"};
    return skipped.contains(word);
}

// The code page of a font's \fcharsetN; 0 for the character sets that name
// none (default, symbol, OEM...), whose text is in the document's, and for
// ANSI (0), which the reader settles by what else the document says.
int codePageOfCharset(qint64 charset) {
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

// The character sets of the scripts' own code pages (Japanese, Cyrillic,
// Central European...): a writer that labels a font with one uses the labels
// as the format means them, ANSI included.
bool isScriptCharset(qint64 charset) {
    switch (charset) {
    case 128:
    case 129:
    case 130:
    case 134:
    case 136:
    case 161:
    case 162:
    case 163:
    case 177:
    case 178:
    case 186:
    case 204:
    case 222:
    case 238: return true;
    default: return false;
    }
}

// The ANSI code page Windows gives the language of a Windows language code
// (\langN): by its script, and for the Latin-script languages of Central
// Europe, Turkey, the Baltic and Vietnam by the language; 0 when ICU does not
// know the code, it names no language (1024: none), or Windows gives the
// language no ANSI code page.
int ansiCodePageOfLanguage(qint64 code) {
    if (code <= 0 || code > 0xFFFF) return 0;
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(uint32_t(code), locale, sizeof locale - 1, &status);
    if (U_FAILURE(status)) return 0;
    char language[ULOC_LANG_CAPACITY] = {};
    uloc_getLanguage(locale, language, sizeof language - 1, &status);
    // The root locale would be given English's likely script.
    if (U_FAILURE(status) || language[0] == '\0' || qstrcmp(language, "und") == 0 ||
        qstrcmp(language, "root") == 0)
        return 0;
    char likely[ULOC_FULLNAME_CAPACITY] = {};
    uloc_addLikelySubtags(locale, likely, sizeof likely - 1, &status);
    char script[ULOC_SCRIPT_CAPACITY] = {};
    uloc_getScript(likely, script, sizeof script - 1, &status);
    if (U_FAILURE(status)) return 0;
    const auto is = [](const char* name, std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [name](const char* n) { return qstrcmp(name, n) == 0; });
    };
    if (qstrcmp(script, "Latn") == 0) {
        if (is(language, {"cs", "hu", "pl", "ro", "sk", "sl", "hr", "bs", "sr", "sq", "tk"})) return 1250;
        if (is(language, {"tr", "az", "uz"})) return 1254;
        if (is(language, {"lt", "lv", "et"})) return 1257;
        if (is(language, {"vi"})) return 1258;
        return kWindowsLatin1;
    }
    static constexpr std::pair<const char*, int> kScripts[] = {
        {"Cyrl", 1251}, {"Grek", 1253}, {"Hebr", 1255}, {"Arab", 1256}, {"Thai", 874},
        {"Jpan", 932},  {"Hans", 936},  {"Kore", 949},  {"Hant", 950},
    };
    for (const auto& [name, codePage] : kScripts) {
        if (qstrcmp(script, name) == 0) return codePage;
    }
    return 0;
}

// The words of a text that no writer would write: a letter beside a symbol
// ("pr¹d", "Ñ÷åò"), letters of two scripts ("cafй"), or a byte the code page
// could not read. Text read in a wrong single-byte code page shows such
// words; read in its own, hardly any. Punctuation and spaces part words.
qsizetype oddWords(const QString& text) {
    constexpr uint32_t kOddInWord =
        U_GC_S_MASK | U_GC_NO_MASK | U_GC_NL_MASK | U_GC_CC_MASK | U_GC_CO_MASK | U_GC_CN_MASK | U_GC_CS_MASK;
    qsizetype odd = 0;
    bool letter = false;
    bool oddCharacter = false;
    bool unread = false;
    bool twoScripts = false;
    UScriptCode wordScript = USCRIPT_INVALID_CODE;
    const auto endWord = [&] {
        if (unread || twoScripts || (letter && oddCharacter)) ++odd;
        letter = oddCharacter = unread = twoScripts = false;
        wordScript = USCRIPT_INVALID_CODE;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const uint32_t category = U_GET_GC_MASK(UChar32(c));
        if (u_isUWhiteSpace(UChar32(c)) || (category & U_GC_P_MASK) != 0) {
            endWord();
        } else if (c == QChar::ReplacementCharacter) {
            unread = true;
        } else if ((category & U_GC_L_MASK) != 0) {
            letter = true;
            UErrorCode status = U_ZERO_ERROR;
            UScriptCode script = uscript_getScript(UChar32(c), &status);
            // Japanese, Chinese and Korean words join their scripts.
            if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL ||
                script == USCRIPT_BOPOMOFO)
                script = USCRIPT_HAN;
            if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
            if (wordScript == USCRIPT_INVALID_CODE) {
                wordScript = script;
            } else if (script != wordScript) {
                twoScripts = true;
            }
        } else if ((category & kOddInWord) != 0) {
            oddCharacter = true;
        }
    }
    endWord();
    return odd;
}

int knownCodePage(qint64 codePage) {
    const bool known = codePage > 0 && codePage <= 65535 && TextDecoding::knowsCodePage(int(codePage));
    return known ? int(codePage) : 0;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct ControlWord {
    QByteArray word;
    bool hasParameter = false;
    qint64 parameter = 0;
};

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : buffer_(bytes) {}
    Reader(const ReadAt& read, qint64 size, Bounds bounds, qint64 piece)
        : readAt_(&read), size_(size), piece_(std::max<qint64>(piece, kLookahead)), bounds_(bounds) {}

    QString read() {
        groups_.push_back({});
        while (!done_ && fill(kLookahead)) {
            if (bounds_.documentBytes >= 0 && position() - passed_ >= bounds_.documentBytes) {
                done_ = true;
                break;
            }
            const char c = buffer_.at(i_++);
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                closeGroup();
            } else if (c == '\\') {
                control();
            } else if (c == '\r' || c == '\n') {
                // Line ends of the source are not text.
            } else {
                byte(c);
            }
        }
        flush();
        return out_;
    }

    const std::optional<QString>& error() const { return error_; }
    // The reading ended before the file's end: at a bound, a stop or a failed read.
    bool endedEarly() const { return done_; }

private:
    // The offset in the file of the next byte to read.
    qint64 position() const { return bufferStart_ + i_; }

    // At least `count` bytes from the position in memory, or all that are
    // left; false at the end.
    bool fill(qsizetype count) {
        if (buffer_.size() - i_ >= count || readAt_ == nullptr || fileDone_) return i_ < buffer_.size();
        if ((bounds_.stop != nullptr && bounds_.stop->load(std::memory_order_relaxed)) ||
            ReadingStop::requested()) {
            fileDone_ = done_ = true;
            return false;
        }
        QString error;
        const qint64 next = bufferStart_ + buffer_.size();
        // The size at opening is a hint: a small file takes a small piece,
        // and a file that grew is read on while pieces come back full.
        qint64 want = size_ - next + 1;
        // Each byte fetched is counted as the document's or as passed, so no
        // more is fetched than the bounds leave (and a control word's worth).
        if (bounds_.documentBytes >= 0 && bounds_.passedBytes >= 0) {
            const qint64 left = std::max<qint64>(bounds_.documentBytes - (position() - passed_), 0) +
                                std::max<qint64>(bounds_.passedBytes - passed_, 0);
            want = std::min(want, position() + left - next);
        }
        want = std::clamp<qint64>(want, kLookahead, piece_);
        const std::optional<QByteArray> piece = (*readAt_)(next, want, &error);
        if (!piece) {
            error_ = error;
            fileDone_ = done_ = true;
            return false;
        }
        if (piece->size() < want) fileDone_ = true;
        bufferStart_ += i_;
        buffer_ = buffer_.mid(i_) + *piece;
        i_ = 0;
        return i_ < buffer_.size();
    }

    // Steps over n bytes (\binN data); those past the piece in memory are
    // never read. All count as passed.
    void jump(qint64 n) {
        const qint64 inMemory = buffer_.size() - i_;
        if (n <= inMemory) {
            i_ += qsizetype(n);
        } else if (readAt_ == nullptr || fileDone_) {
            n = inMemory;
            i_ = buffer_.size();
        } else {
            // Past what is in memory: reading goes on after the data, or
            // finds the end when the data claims more than the file holds.
            bufferStart_ += buffer_.size() + (n - inMemory);
            buffer_.clear();
            i_ = 0;
        }
        passed_ += n;
        jumped_ += n;
        if (passedTooMuch()) done_ = true;
    }

    bool passedTooMuch() const { return bounds_.passedBytes >= 0 && passed_ > bounds_.passedBytes; }

    bool skipping() const { return groups_.back().skip; }

    void openGroup() {
        flush();
        if (groups_.size() >= kDeepestGroup) {
            destinationPossible_ = false;
            passGroup();
            return;
        }
        groups_.push_back(groups_.back());
        destinationPossible_ = true;
    }

    void closeGroup() {
        flush();
        if (groups_.size() > 1) groups_.pop_back();
        pendingSkip_ = 0;
        destinationPossible_ = false;
    }

    // Passes over the rest of a group whose "{" has been read, through its
    // "}", looking only at braces, escapes and \binN. Its bytes count
    // against the bound of passed bytes, not the document's.
    void passGroup() {
        qint64 depth = 1;
        while (depth > 0 && fill(kLookahead)) {
            const qint64 before = position();
            const qint64 jumpedBefore = jumped_;
            const char c = buffer_.at(i_);
            if (c == '{') {
                ++depth;
                ++i_;
            } else if (c == '}') {
                --depth;
                ++i_;
            } else if (c == '\\') {
                ++i_;
                if (i_ < buffer_.size() && isAsciiLetter(buffer_.at(i_))) {
                    const ControlWord word = controlWord();
                    if (word.word == "bin" && word.hasParameter) jump(std::max<qint64>(word.parameter, 0));
                } else if (i_ < buffer_.size()) {
                    ++i_;
                }
            } else {
                const char* data = buffer_.constData();
                qsizetype j = i_ + 1;
                while (j < buffer_.size() && data[j] != '{' && data[j] != '}' && data[j] != '\\') ++j;
                i_ = j;
            }
            // Jumped bytes are already counted.
            passed_ += position() - before - (jumped_ - jumpedBefore);
            if (done_ || passedTooMuch()) {
                done_ = true;
                return;
            }
        }
    }

    // The group just opened holds nothing to show: passed over whole.
    void skipGroup() {
        passGroup();
        if (!done_) closeGroup();
    }

    // A character of the text (8-bit, decoded at the next flush), unless it
    // stands in for the \uN just read.
    void byte(char c) {
        destinationPossible_ = false;
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (!skipping()) pending_.append(c);
    }

    void text(const QString& s) {
        destinationPossible_ = false;
        if (skipping()) return;
        flush();
        out_.append(s);
    }

    // The bytes in the code page of the font in use.
    QString decoded(const QByteArray& bytes) {
        const int font = groups_.back().font >= 0 ? groups_.back().font : defaultFont_;
        const auto found = fonts_.constFind(font);
        if (found == fonts_.cend()) return TextDecoding::decodeCodePage(bytes, documentCodePage_);
        // \cpgN names the code page outright; \fcharsetN by way of a charset.
        if (found->fromCpg != 0) return TextDecoding::decodeCodePage(bytes, found->fromCpg);
        if (found->fromCharset != 0) return TextDecoding::decodeCodePage(bytes, found->fromCharset);
        if (!found->ansi) return TextDecoding::decodeCodePage(bytes, documentCodePage_);
        // ANSI is Windows-1252 where the font table labels the scripts' fonts.
        if (scriptCharsets_) return TextDecoding::decodeCodePage(bytes, kWindowsLatin1);
        // Else the document's code page, as editors that label every font
        // \fcharset0 in a document of \ansicpg1251 write their bytes; unless
        // the run's language has another, and the bytes read there as words
        // where the document's gives odd ones (a French run in a Russian
        // document). Generated files tag runs of any script English, so the
        // tag alone decides nothing.
        const QString inDocument = TextDecoding::decodeCodePage(bytes, documentCodePage_);
        const int tagged = languageCodePage(groups_.back().language);
        if (tagged == 0 || tagged == documentCodePage_ ||
            std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }))
            return inDocument;
        QString inLanguage = TextDecoding::decodeCodePage(bytes, tagged);
        return oddWords(inLanguage) < oddWords(inDocument) ? inLanguage : inDocument;
    }

    int languageCodePage(qint64 language) {
        if (language < 0) return 0;
        const auto known = languages_.constFind(language);
        if (known != languages_.cend()) return *known;
        // Past the remembered few, each look-up would cost a call to ICU.
        if (languages_.size() >= kMostLanguages) return 0;
        const int codePage = knownCodePage(ansiCodePageOfLanguage(language));
        languages_.insert(language, codePage);
        return codePage;
    }

    // The bytes gathered so far, in the code page in use: called before
    // anything that may change it.
    void flush() {
        if (pending_.isEmpty()) return;
        out_.append(decoded(pending_));
        pending_.clear();
    }

    void control() {
        if (i_ >= buffer_.size()) return;
        const char c = buffer_.at(i_);
        if (!isAsciiLetter(c)) {
            ++i_;
            symbol(c);
            return;
        }
        const ControlWord word = controlWord();
        handle(word.word, word.hasParameter, word.parameter);
    }

    // The word after a backslash, its parameter and delimiting space.
    ControlWord controlWord() {
        ControlWord result;
        const qsizetype start = i_;
        while (i_ < buffer_.size() && isAsciiLetter(buffer_.at(i_)) && i_ - start < 32) ++i_;
        result.word = buffer_.mid(start, i_ - start);
        bool negative = false;
        if (i_ < buffer_.size() && buffer_.at(i_) == '-') {
            negative = true;
            ++i_;
        }
        const qsizetype digits = i_;
        while (i_ < buffer_.size() && buffer_.at(i_) >= '0' && buffer_.at(i_) <= '9' && i_ - digits < 10) {
            result.parameter = result.parameter * 10 + (buffer_.at(i_) - '0');
            ++i_;
        }
        result.hasParameter = i_ > digits;
        if (negative) result.parameter = -result.parameter;
        if (i_ < buffer_.size() && buffer_.at(i_) == ' ') ++i_;  // the delimiting space is part of the word
        return result;
    }

    void symbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}': byte(c); break;
        case '~': text(QString(QChar(0x00A0))); break;
        case '_': text(QStringLiteral("-")); break;
        case '\r':
        case '\n': text(QStringLiteral("\n")); break;
        case '*':
            // An optional destination: text a reader may ignore.
            if (destinationPossible_) skipGroup();
            break;
        case '\'': {
            // \'hh: one byte given in hexadecimal.
            if (i_ + 2 <= buffer_.size()) {
                const int high = hexValue(buffer_.at(i_));
                const int low = hexValue(buffer_.at(i_ + 1));
                i_ += 2;
                if (high >= 0 && low >= 0) byte(static_cast<char>(high * 16 + low));
            }
            break;
        }
        default: destinationPossible_ = false; break;  // \- and the rest show nothing
        }
    }

    // A control word of the font table: \fN starts a font's entry, and its
    // \fcharsetN or \cpgN give the code page of its text.
    void fontTableWord(const QByteArray& word, bool hasParameter, qint64 parameter) {
        if (!hasParameter) return;
        if (word == "f") {
            definedFont_ = parameter >= 0 && parameter <= kLastFont ? int(parameter) : -1;
            return;
        }
        const bool charset = word == "fcharset";
        if (charset && isScriptCharset(parameter)) scriptCharsets_ = true;
        if (definedFont_ < 0 || (!charset && word != "cpg")) return;
        const bool ansi = charset && parameter == 0;
        const int codePage = knownCodePage(charset ? codePageOfCharset(parameter) : parameter);
        if (codePage == 0 && !ansi) return;
        if (!fonts_.contains(definedFont_) && fonts_.size() >= kMostFonts) return;
        FontPages& pages = fonts_[definedFont_];
        if (ansi) {
            pages.ansi = true;
        } else {
            (charset ? pages.fromCharset : pages.fromCpg) = codePage;
        }
    }

    void handle(const QByteArray& word, bool hasParameter, qint64 parameter) {
        const bool atGroupStart = destinationPossible_;
        destinationPossible_ = false;
        if (atGroupStart && word == "fonttbl") {
            groups_.back().skip = true;
            groups_.back().fontTable = true;
            return;
        }
        if (atGroupStart && isSkippedDestination(word)) {
            skipGroup();
            return;
        }
        if (word == "bin" && hasParameter) {
            // Binary data: stepped over whole.
            jump(std::max<qint64>(parameter, 0));
            return;
        }
        if (groups_.back().fontTable) {
            fontTableWord(word, hasParameter, parameter);
            return;
        }
        if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") {
            text(QStringLiteral("\n"));
        } else if (word == "tab" || word == "cell") {
            text(QStringLiteral("\t"));
        } else if (word == "u" && hasParameter) {
            // A UTF-16 unit, signed; the next \ucN characters stand in for it.
            const auto unit = static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter);
            text(QString(QChar(unit)));
            pendingSkip_ = groups_.back().unicodeSkip;
        } else if (word == "uc" && hasParameter) {
            groups_.back().unicodeSkip = static_cast<int>(std::clamp<qint64>(parameter, 0, 8));
        } else if (word == "f" && hasParameter) {
            flush();
            groups_.back().font = static_cast<int>(std::clamp<qint64>(parameter, 0, kLastFont));
        } else if (word == "plain") {
            flush();
            groups_.back().font = -1;
            groups_.back().language = -1;
        } else if (word == "lang" && hasParameter) {
            flush();
            groups_.back().language = parameter;
        } else if (word == "deff" && hasParameter) {
            flush();
            defaultFont_ = static_cast<int>(std::clamp<qint64>(parameter, 0, kLastFont));
        } else if (word == "ansicpg" && hasParameter) {
            flush();
            const int known = knownCodePage(parameter);
            documentCodePage_ = known != 0 ? known : kWindowsLatin1;
        } else if (word == "ansi" || word == "mac" || word == "pc" || word == "pca") {
            flush();
            documentCodePage_ = word == "mac"   ? 10000
                                : word == "pc"  ? 437
                                : word == "pca" ? 850
                                                : kWindowsLatin1;
        } else if (word == "emdash") {
            text(QString(QChar(0x2014)));
        } else if (word == "endash") {
            text(QString(QChar(0x2013)));
        } else if (word == "bullet") {
            text(QString(QChar(0x2022)));
        } else if (word == "lquote") {
            text(QString(QChar(0x2018)));
        } else if (word == "rquote") {
            text(QString(QChar(0x2019)));
        } else if (word == "ldblquote") {
            text(QString(QChar(0x201C)));
        } else if (word == "rdblquote") {
            text(QString(QChar(0x201D)));
        }
    }

    // The bytes in memory: the whole document, or a stretch of the file
    // starting at bufferStart_.
    QByteArray buffer_;
    qsizetype i_ = 0;
    const ReadAt* readAt_ = nullptr;
    qint64 size_ = 0;  // of the file at opening: a hint
    qint64 piece_ = kPiece;
    qint64 bufferStart_ = 0;
    bool fileDone_ = false;
    Bounds bounds_;
    qint64 passed_ = 0;  // bytes of passed-over groups and \binN data
    qint64 jumped_ = 0;  // of these, \binN data
    bool done_ = false;
    std::optional<QString> error_;

    std::vector<Group> groups_;
    bool destinationPossible_ = false;  // just after "{": a destination word may follow
    int pendingSkip_ = 0;
    QHash<int, FontPages> fonts_;
    bool scriptCharsets_ = false;   // a font is labelled with a script's charset
    QHash<qint64, int> languages_;  // \langN: its ANSI code page, 0: none known
    int definedFont_ = -1;          // the font table's entry being read
    int defaultFont_ = 0;
    int documentCodePage_ = kWindowsLatin1;
    QByteArray pending_;
    QString out_;
};

}  // namespace

bool looksLikeRtf(const QByteArray& bytes) { return bytes.startsWith("{\\rtf"); }

QString plainText(const QByteArray& bytes) { return Reader(bytes).read(); }

std::optional<QString> plainText(const RegularFile& file, Bounds bounds, QString* error, bool* endedEarly) {
    const ReadAt read = [&file](qint64 offset, qint64 length, QString* readError) {
        return file.read(offset, length, readError);
    };
    return plainText(read, file.size(), bounds, kPiece, error, endedEarly);
}

std::optional<QString> plainText(const ReadAt& read, qint64 size, Bounds bounds, qint64 pieceBytes,
                                 QString* error, bool* endedEarly) {
    Reader reader(read, size, bounds, pieceBytes);
    QString text = reader.read();
    if (reader.error()) {
        if (error != nullptr) *error = *reader.error();
        return std::nullopt;
    }
    if (endedEarly != nullptr) *endedEarly = reader.endedEarly();
    return text;
}

}  // namespace sorvane::RtfText
