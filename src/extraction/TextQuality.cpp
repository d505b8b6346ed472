/*
 * Cleans extracted text, cuts previews, judges whether text is worth using and merges samples into
 * one text within a limit. The functions share no state beyond expressions built on first use.
 * Cutting a preview and taking its notice off again rely on the same ending and must change
 * together. Merging first drops near duplicates, compared in a normalized form, and then shares
 * the limit out by position. Some thresholds come from the configuration, others are fixed here.
 */
#include "extraction/TextQuality.h"

#include "extraction/IcuRegex.h"
#include "extraction/TextCharacters.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>

namespace sorvane {

namespace {

const IcuRegex& whiteSpaceRuns() {
    // Never destroyed: threads that read it may run on while the process exits.
    static const auto* regex = new const IcuRegex(u"\\s+");
    return *regex;
}

const QString kSpace = QStringLiteral(" ");

// Line breaks are white space too, so the result is a single line.
QString foldWhiteSpace(const QString& text) { return whiteSpaceRuns().replaceAll(text, kSpace); }

// The number of phrases that occur in text, each counted once.
template <std::size_t N>
int phraseHits(const QString& lowered, const std::array<const char*, N>& phrases) {
    int hits = 0;
    for (const char* phrase : phrases) {
        // This looks for substrings, not whole words, and the phrases must be in lower case to
        // match the lowered text.
        if (lowered.contains(QLatin1String(phrase))) ++hits;
    }
    return hits;
}

// Marks inside a word stay, and a word made of punctuation alone becomes empty.
QString trimPunctuation(const QString& word) {
    qsizetype begin = 0;
    qsizetype end = word.size();
    while (begin < end && word.at(begin).isPunct()) ++begin;
    while (end > begin && word.at(end - 1).isPunct()) --end;
    return word.mid(begin, end - begin);
}

QSet<QString> wordSet(const QString& normalized) {
    QSet<QString> set;
    for (const QString& word : normalized.split(QLatin1Char(' '), Qt::SkipEmptyParts)) set.insert(word);
    return set;
}

}  // namespace

QString cleanTextContent(const QString& text) {
    static constexpr std::array<char16_t, 6> invisible = {0xFFFD, 0xFEFF, 0x200B, 0x200C, 0x200D, 0x2060};
    QString result = text;
    // These are removed without a space in their place, so a word parted by a zero width character
    // closes up again.
    for (char16_t c : invisible) result.remove(QChar(c));
    // Control characters that may stand between words become spaces before the folding, so "a",
    // two NULs and "b" end as "a b".
    result.replace(QChar(0x0000), QLatin1Char(' '));
    result.replace(QChar(0x001F), QLatin1Char(' '));
    return foldWhiteSpace(result).trimmed();
}

QString cleanTextKeepingLines(const QString& text) {
    // CR LF has to be the first alternative: matched as a lone CR, it would leave two line feeds,
    // which read as an empty line.
    static const IcuRegex lineBreaks(u"\\r\\n|[\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]");
    const QStringList lines = lineBreaks.replaceAll(text, QStringLiteral("\n")).split(QLatin1Char('\n'));
    QString result;
    int emptyLines = 0;
    for (const QString& line : lines) {
        const QString cleaned = cleanTextContent(line);
        if (cleaned.isEmpty()) {
            ++emptyLines;
            continue;
        }
        // A run of blank lines shrinks to one, so "a\n\n\n\nb" becomes "a\n\nb". Blank lines
        // before the first text or after the last add nothing.
        if (!result.isEmpty()) result.append(emptyLines > 0 ? QStringLiteral("\n\n") : QStringLiteral("\n"));
        result.append(cleaned);
        emptyLines = 0;
    }
    return result;
}

QString previewBeginning(const QString& text, qsizetype n, bool goesOn) {
    // A cut word is looked for this far back; a longer one (an address, a
    // script written without spaces) is cut where the bound falls.
    constexpr qsizetype kLongestWord = 40;
    QString head = n < 0 ? text : TextCharacters::prefix(text, n);
    // The text goes back unmarked only when the bound cut nothing and the source has no more. A
    // negative n sets no bound.
    if (!goesOn && head.size() == text.size()) return text;
    const QString ending = QStringLiteral("\u2026\n\n") + QLatin1String(kPreviewBeginningNotice);
    // The ending counts towards n: if it took 60 characters of an n of 200, 140 would be left for
    // the text. When n is smaller than the ending, the head becomes empty and the ending is
    // returned alone.
    if (n >= 0) head = TextCharacters::prefix(head, n - TextCharacters::count(ending));
    // Where the reading stopped, what came next is unknown: the last word
    // may be cut.
    const bool inWord = !head.isEmpty() && !TextCharacters::isWhiteSpace(head.back()) &&
                        (head.size() == text.size() || !TextCharacters::isWhiteSpace(text.at(head.size())));
    if (inWord) {
        const qsizetype farthest = std::max<qsizetype>(0, head.size() - kLongestWord);
        qsizetype end = head.size();
        while (end > farthest && !TextCharacters::isWhiteSpace(head.at(end - 1))) --end;
        // Reaching farthest means that no white space was found within the last 40 units, or that
        // the head is one word from its start; cutting there would lose too much or everything.
        // Otherwise the cut falls just after a white space, which the next loop removes.
        if (end > farthest) head.truncate(end);
    }
    while (!head.isEmpty() && TextCharacters::isWhiteSpace(head.back())) head.chop(1);
    return head + ending;
}

bool takePreviewBeginningNotice(QString& text) {
    const QString notice = QStringLiteral("\n\n") + QLatin1String(kPreviewBeginningNotice);
    if (!text.endsWith(QChar(0x2026) + notice)) return false;
    // The ellipsis must be there for a match but is left in the text, so it still shows that the
    // text was cut.
    text.chop(notice.size());
    return true;
}

QString removeCommonNoisePatterns(const QString& text) {
    // Never destroyed: threads that read it may run on while the process exits.
    static const std::array<IcuRegex, 11>& patterns = *new const std::array<IcuRegex, 11>{
        IcuRegex(u"(?m)^[\\s]*\\d+[\\s]*$"),
        IcuRegex(u"(?m)^[\\s]*Page \\d+[\\s]*$"),
        IcuRegex(u"(?m)^[\\s]*\\d+\\s*/\\s*\\d+[\\s]*$"),
        IcuRegex(u"(?m)^[\\s]*Chapter \\d+[\\s]*$"),
        IcuRegex(u"\\b[A-Z]{2,}\\s+\\d{4}\\b"),
        IcuRegex(u"\\b\\d{10,13}\\b"),
        IcuRegex(u"(?i)\\bcopyright\\s+©?\\s*\\d{4}\\b"),
        IcuRegex(u"www\\.\\w+\\.\\w+"),
        IcuRegex(u"\\(\\d{3}\\)\\s*\\d{3}-\\d{4}"),
        IcuRegex(u"\\b\\w+@\\w+\\.\\w+"),
        IcuRegex(u"info@\\w+\\.\\w+"),
    };
    QString result = text;
    // Each pattern works on what the earlier ones left. A match becomes a space so that its
    // neighbours do not join, and white space is folded only after the loop because the patterns
    // anchored to lines need the line breaks.
    for (const IcuRegex& pattern : patterns) result = pattern.replaceAll(result, kSpace);
    return foldWhiteSpace(result).trimmed();
}

bool isValidTextContent(const QString& text, const ExtractionConfiguration& config) {
    if (text.isEmpty()) return false;
    if (text.contains(QChar(0xFFFD))) return false;
    qsizetype characters = 0;
    qsizetype printable = 0;
    TextCharacters::forEachCharacter(text, [&](qsizetype start, qsizetype length) {
        ++characters;
        // Only ASCII counts as printable here. An accented letter is a character but not a
        // printable one, so it lowers the ratio.
        if (length == 1) {
            const char16_t c = text.at(start).unicode();
            if ((c >= 32 && c <= 126) || c == 9 || c == 10 || c == 13) ++printable;
        } else if (length == 2 && text.at(start) == QLatin1Char('\r') &&
                   text.at(start + 1) == QLatin1Char('\n')) {
            ++printable;
        }
    });
    // This also keeps the division below from a zero count.
    if (characters <= 5) return false;
    return static_cast<double>(printable) / static_cast<double>(characters) > config.minPrintableASCIIRatio;
}

bool isQualityContent(const QString& text, const ExtractionConfiguration& config) {
    const TextCharacters::Composition parts = TextCharacters::composition(text);
    if (parts.characters < config.minContentLength) return false;
    const QString trimmed = text.trimmed();
    if (TextCharacters::sentencePieceCount(trimmed) < config.minSentenceCount) return false;
    const double characters = static_cast<double>(parts.characters);
    // The share is taken over the untrimmed text, so white space around it lowers the ratio.
    if (static_cast<double>(parts.letters) / characters < config.minLetterRatio) return false;
    const QStringList words = TextCharacters::words(trimmed.toLower());
    if (words.size() < config.minWordCount) return false;
    qsizetype totalLength = 0;
    for (const QString& word : words) totalLength += TextCharacters::count(word);
    // Whole-number division rounds down: words of 3, 4 and 4 characters average 11 / 3 = 3.
    // Punctuation attached to a word counts in its length.
    const qsizetype average = totalLength / words.size();
    if (average < config.minAverageWordLength || average > config.maxAverageWordLength) return false;
    return static_cast<double>(parts.numbers) / characters <= config.maxDigitRatio;
}

bool hasExcessiveRepetition(const QString& text) {
    const QStringList words = TextCharacters::words(text);
    // Shares mean little in a short text: in ten words, four uses of one word would already be
    // 0.4.
    if (words.size() < 11) return false;
    int run = 0;
    QString previous = words.first().toLower();
    for (qsizetype i = 1; i < words.size(); ++i) {
        QString current = words.at(i).toLower();
        // The run counts repeats after the first word, so 3 means four equal words in a row,
        // whatever their case. Punctuation still tells words apart here.
        run = current == previous ? run + 1 : 0;
        if (run >= 3) return true;
        previous = std::move(current);
    }
    QHash<QString, qsizetype> counts;
    // Here "end" and "end." count as one word. Words of punctuation alone all fall under the empty
    // key.
    for (const QString& word : words) ++counts[trimPunctuation(word.toLower())];
    const double total = static_cast<double>(words.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // In 20 words, 6 uses are exactly 0.3 and pass, while 7 are 0.35 and do not.
        if (static_cast<double>(it.value()) / total > 0.3) return true;
    }
    return false;
}

bool isQualityEPUBContent(const QString& text) {
    static constexpr std::array<const char*, 29> boilerplate = {"table of contents",
                                                                "contents",
                                                                "toc",
                                                                "navigation",
                                                                "copyright",
                                                                "all rights reserved",
                                                                "legal notice",
                                                                "disclaimer",
                                                                "acknowledgments",
                                                                "acknowledgements",
                                                                "about the author",
                                                                "isbn",
                                                                "publisher",
                                                                "published by",
                                                                "edition",
                                                                "printing",
                                                                "cover",
                                                                "title page",
                                                                "dedication",
                                                                "preface",
                                                                "foreword",
                                                                "index",
                                                                "glossary",
                                                                "bibliography",
                                                                "references",
                                                                "chapter list",
                                                                "part i",
                                                                "part ii",
                                                                "part iii"};
    const TextCharacters::Composition parts = TextCharacters::composition(text);
    if (parts.characters < 30) return false;
    const QString trimmed = text.trimmed();
    // Overlapping phrases each score: "Table of contents" counts for itself and for "contents", so
    // one more phrase such as "preface" reaches 3.
    if (phraseHits(trimmed.toLower(), boilerplate) >= 3) return false;
    if (hasExcessiveRepetition(trimmed)) return false;
    if (TextCharacters::words(trimmed).size() < 8) return false;
    if (static_cast<double>(parts.letters) / static_cast<double>(parts.characters) < 0.4) return false;
    return TextCharacters::sentencePieceCount(trimmed) >= 1;
}

QString filterRepetitiveContent(const QString& text) {
    const QStringList words = TextCharacters::words(text);
    if (words.size() < 11) return text;
    QStringList kept;
    QStringList window;
    for (const QString& word : words) {
        // The window holds the last five kept words, so index 3 is the last but one. After a b c d
        // e, another d is dropped and leaves the window as it was; an f is kept, and then e is the
        // word compared. Case matters here.
        if (window.size() == 5 && window.at(3) == word) continue;
        kept.append(word);
        window.append(word);
        if (window.size() == 6) window.removeFirst();
    }
    // Line breaks are lost in this join, whereas a text under 11 words came back unchanged above.
    return kept.join(QLatin1Char(' '));
}

QString normalizeForComparison(const QString& text) {
    static const IcuRegex punctuation(u"[^\\w\\s]");
    // Marks vanish without a space, so "don't" becomes "dont". A mark standing alone leaves two
    // spaces in a row, which wordSet skips as an empty part.
    return punctuation.replaceAll(foldWhiteSpace(text.toLower()), QString()).trimmed();
}

QStringList filterForDiversity(const QStringList& samples) {
    if (samples.size() < 2) return samples;
    QStringList result;
    QStringList seenNormalized;
    for (const QString& sample : samples) {
        const QString normalized = normalizeForComparison(sample);
        const QSet<QString> a = wordSet(normalized);
        bool nearDuplicate = false;
        for (const QString& other : seenNormalized) {
            const QSet<QString> b = wordSet(other);
            // A sample without words matches nothing and is kept; skipping it also avoids dividing
            // zero by zero.
            if (a.isEmpty() || b.isEmpty()) continue;
            // Both set operations change the set they are called on, so they work on copies and a
            // stays whole for the next comparison.
            const QSet<QString> both = QSet<QString>(a).intersect(b);
            const QSet<QString> either = QSet<QString>(a).unite(b);
            // Shared words are divided by all distinct words, whatever their order or number of
            // uses. With 10 distinct words, 9 shared give 0.9 and drop the sample, while 8 give
            // 0.8 and keep it.
            if (static_cast<double>(both.size()) / static_cast<double>(either.size()) > 0.8) {
                nearDuplicate = true;
                break;
            }
        }
        if (nearDuplicate) continue;
        result.append(sample);
        // Only kept samples are compared against, so the earliest of a group of near duplicates is
        // the one that stays.
        seenNormalized.append(normalized);
    }
    return result;
}

QString combineContentSamples(const QStringList& samples, FileType kind, const ExtractionConfiguration& config,
                              const QString& separator) {
    if (samples.isEmpty()) return {};
    const QStringList diverse = filterForDiversity(samples);
    const qint64 budget = config.classificationInputLimitFor(kind);

    const qsizetype n = diverse.size();
    QList<double> weights;
    double totalWeight = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        double weight = 1.0;
        // With fewer than three samples the weights are equal, which also keeps n - 1 from being
        // zero in the division.
        if (n >= 3) {
            const double position = static_cast<double>(i) / static_cast<double>(n - 1);
            // Five samples lie at 0, 0.25, 0.5, 0.75 and 1 and weigh 0.8, 0.8, 1.2, 1.0 and 1.0,
            // 4.8 in all. A budget of 4800 then gives them about 800, 800, 1200, 1000 and 1000
            // characters.
            weight = position < 0.3 ? 0.8 : position < 0.7 ? 1.2 : 1.0;
        }
        weights.append(weight);
        totalWeight += weight;
    }

    QStringList pieces;
    qint64 total = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // What a short sample leaves of its share is not passed on to the others.
        const auto share = static_cast<qint64>(weights.at(i) / totalWeight * static_cast<double>(budget));
        const QString piece = TextCharacters::prefix(diverse.at(i), share);
        pieces.append(piece);
        total += TextCharacters::count(piece) + TextCharacters::count(separator);
        if (total >= budget) break;
    }
    // The shares leave no room for separators, so the joined text can exceed the budget and is cut
    // once more.
    const QString combined = TextCharacters::prefix(pieces.join(separator), budget);
    if (!combined.trimmed().isEmpty()) return combined;

    // Nothing but white space: the first of the longest samples, whole.
    qsizetype longest = -1;
    QString chosen;
    for (const QString& sample : samples) {
        const qsizetype length = TextCharacters::count(sample);
        // Starting from -1 lets even an empty sample be chosen, and the strict comparison keeps
        // the first of equals. The search covers all samples, not just the diverse ones, and its
        // result is not held to the budget.
        if (length > longest) {
            longest = length;
            chosen = sample;
        }
    }
    return chosen;
}

}  // namespace sorvane
