#include "extraction/RtfText.h"

#include "platform/TextDecoding.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace sorvane::RtfText {

namespace {

// Groups deeper than this are read as text-free: no document needs them,
// and the state kept per group stays bounded.
constexpr std::size_t kDeepestGroup = 256;

struct Group {
    bool skip = false;
    int unicodeSkip = 1;  // \ucN: characters that stand in for each \uN
};

bool isSkippedDestination(const QByteArray& word) {
    static const QSet<QByteArray> skipped = {"fonttbl",
                                             "colortbl",
                                             "stylesheet",
                                             "info",
                                             "pict",
                                             "object",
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

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

    QString read() {
        groups_.push_back({});
        while (i_ < bytes_.size()) {
            const char c = bytes_.at(i_++);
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

private:
    bool skipping() const { return tooDeep_ > 0 || groups_.back().skip; }

    void openGroup() {
        if (tooDeep_ > 0 || groups_.size() >= kDeepestGroup) {
            ++tooDeep_;
            return;
        }
        groups_.push_back(groups_.back());
        destinationPossible_ = true;
    }

    void closeGroup() {
        flush();
        if (tooDeep_ > 0) {
            --tooDeep_;
        } else if (groups_.size() > 1) {
            groups_.pop_back();
        }
        pendingSkip_ = 0;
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

    void flush() {
        if (pending_.isEmpty()) return;
        const auto decoded = TextDecoding::decodeStrict(pending_, TextDecoding::Charset::windowsCP1252);
        out_.append(decoded ? *decoded : QString::fromLatin1(pending_));
        pending_.clear();
    }

    void control() {
        if (i_ >= bytes_.size()) return;
        const char c = bytes_.at(i_);
        if (!isAsciiLetter(c)) {
            ++i_;
            symbol(c);
            return;
        }
        const qsizetype start = i_;
        while (i_ < bytes_.size() && isAsciiLetter(bytes_.at(i_)) && i_ - start < 32) ++i_;
        const QByteArray word = bytes_.mid(start, i_ - start);
        bool hasParameter = false;
        qint64 parameter = 0;
        bool negative = false;
        if (i_ < bytes_.size() && bytes_.at(i_) == '-') {
            negative = true;
            ++i_;
        }
        const qsizetype digits = i_;
        while (i_ < bytes_.size() && bytes_.at(i_) >= '0' && bytes_.at(i_) <= '9' && i_ - digits < 10) {
            parameter = parameter * 10 + (bytes_.at(i_) - '0');
            ++i_;
        }
        hasParameter = i_ > digits;
        if (negative) parameter = -parameter;
        if (i_ < bytes_.size() && bytes_.at(i_) == ' ') ++i_;  // the delimiting space is part of the word
        controlWord(word, hasParameter, parameter);
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
            if (destinationPossible_) groups_.back().skip = true;
            break;
        case '\'': {
            // \'hh: one byte given in hexadecimal.
            if (i_ + 2 <= bytes_.size()) {
                bool ok = false;
                const int value = bytes_.mid(i_, 2).toInt(&ok, 16);
                i_ += 2;
                if (ok) byte(static_cast<char>(value));
            }
            break;
        }
        default: destinationPossible_ = false; break;  // \- and the rest show nothing
        }
    }

    void controlWord(const QByteArray& word, bool hasParameter, qint64 parameter) {
        const bool atGroupStart = destinationPossible_;
        destinationPossible_ = false;
        if (atGroupStart && isSkippedDestination(word)) {
            groups_.back().skip = true;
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
        } else if (word == "bin" && hasParameter) {
            // Binary data: skipped whole.
            i_ += static_cast<qsizetype>(std::clamp<qint64>(parameter, 0, bytes_.size() - i_));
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

    const QByteArray& bytes_;
    qsizetype i_ = 0;
    std::vector<Group> groups_;
    std::size_t tooDeep_ = 0;
    bool destinationPossible_ = false;  // just after "{": a destination word may follow
    int pendingSkip_ = 0;
    QByteArray pending_;
    QString out_;
};

}  // namespace

bool looksLikeRtf(const QByteArray& bytes) { return bytes.startsWith("{\\rtf"); }

QString plainText(const QByteArray& bytes) { return Reader(bytes).read(); }

}  // namespace sorvane::RtfText
