/*
 * Decides whether a text counts as English, leaning towards yes. The recogniser is asked about the
 * raw text and, when enough remains, about a copy stripped of addresses, numbers and symbols;
 * chooseBetterHypotheses picks one of the two answers. English then wins by reaching a threshold
 * that grows with the text's length, by being the strongest language, or because no other language
 * reaches 0.99. The pattern and word tables are built on first use and only read afterwards, and
 * nothing else is kept between calls.
 */
#include "extraction/LanguageDetectionUtility.h"

#include "extraction/IcuRegex.h"
#include "extraction/TextCharacters.h"
#include "model/StructuredLogger.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace sorvane {

namespace {

constexpr int kMaxHypotheses = 5;

// At most five languages, keyed by code. When the recogniser names one twice, the first confidence
// stays.
QMap<QString, double> recognize(const LanguageRecognizer& recognizer, const QString& text) {
    QMap<QString, double> map;
    for (const LanguageHypothesis& h : recognizer.hypotheses(text, kMaxHypotheses)) {
        if (map.size() >= kMaxHypotheses) break;
        if (!map.contains(h.language)) map.insert(h.language, h.confidence);
    }
    return map;
}

double topConfidence(const QMap<QString, double>& map) {
    double top = 0.0;
    for (double value : map) top = std::max(top, value);
    return top;
}

LanguageDetectionResult english(const QMap<QString, double>& hypotheses) {
    return {true, LanguageRecognizer::english(), hypotheses};
}

QString formatConfidence(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);  // '.' regardless of the locale
    return QString::fromLatin1(buffer);
}

}  // namespace

// The order of the patterns matters. Links and mail addresses go before the symbol pattern, which
// would remove their slashes and @ signs. Dates go before plain numbers: were 2024-05-06 to lose
// its digits first, its hyphens would stay, as the symbol pattern spares them. Runs of white
// space, including those the replacements leave, are collapsed last.
QString LanguageDetectionUtility::preprocessContentForLanguageDetection(const QString& text) {
    // Never destroyed: threads that read it may run on while the process exits.
    static const std::array<IcuRegex, 18>& patterns = *new const std::array<IcuRegex, 18>{
        IcuRegex(u"(?:https?|ftp|file)://[^\\s]+|www\\.[^\\s]+"),
        IcuRegex(u"[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}"),
        IcuRegex(u"\\+\\d{1,3}[\\s\\-]?\\(?\\d{1,4}\\)?[\\s\\-]?\\d{1,4}[\\s\\-]?\\d{1,9}"),
        IcuRegex(u"\\(\\d{3}\\)[\\s\\-]?\\d{3}[\\s\\-]?\\d{4}"),
        IcuRegex(u"\\b\\d{3}[\\s\\-]\\d{3}[\\s\\-]\\d{4}\\b"),
        IcuRegex(u"\\b\\d{10}\\b"),
        IcuRegex(u"\\d+\\s+[A-Za-z\\s]+(Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|"
                 u"Place|Pl|Way|Pkwy|Circle|Cir|Terrace|Ter)\\b"),
        IcuRegex(u"\\b\\d{5}(-\\d{4})?\\b"),
        IcuRegex(u"\\b[A-Z]\\d[A-Z]\\s?\\d[A-Z]\\d\\b"),
        IcuRegex(u"\\b\\d{4,5}\\s+[A-Z][a-z]{2,}(\\s+[A-Z][a-z]{2,})?\\b"),
        IcuRegex(u"\\bP\\.?O\\.?\\s+Box\\s+\\d+"),
        IcuRegex(u"\\b\\d{1,2}/\\d{1,2}/\\d{2,4}\\b"),
        IcuRegex(u"\\b\\d{1,2}-\\d{1,2}-\\d{2,4}\\b"),
        IcuRegex(u"\\b\\d{4}-\\d{2}-\\d{2}\\b"),
        IcuRegex(u"\\b\\d+\\.?\\d*%?\\b"),
        IcuRegex(u"[^\\w\\s.,!?;:\\-'\"\"''()]"),
        IcuRegex(u"\\b(M\\.Sc\\.|B\\.Sc\\.|Ph\\.D\\.|Dr\\.|Prof\\.|B\\.A\\.|M\\.A\\.|MBA|Inc\\.|Ltd\\.|LLC|"
                 u"Corp\\.|Co\\.|Mr\\.|Mrs\\.|Ms\\.|etc\\.)\\b"),
        IcuRegex(u"\\s+"),
    };
    // Never destroyed: threads that read it may run on while the process exits.
    static const QSet<QString>& shortWords = *new const QSet<QString>{
        QStringLiteral("i"),  QStringLiteral("me"), QStringLiteral("my"), QStringLiteral("we"),
        QStringLiteral("us"), QStringLiteral("he"), QStringLiteral("is"), QStringLiteral("it"),
        QStringLiteral("to"), QStringLiteral("of"), QStringLiteral("in"), QStringLiteral("on"),
        QStringLiteral("at"), QStringLiteral("be"), QStringLiteral("do"), QStringLiteral("go"),
        QStringLiteral("no"), QStringLiteral("or"), QStringLiteral("so"), QStringLiteral("up")};

    // Some patterns backtrack quadratically over long runs without spaces:
    // bound both the text and each match.
    QString cleaned = TextCharacters::prefix(text, cleaningPrefixLength);
    const QString space = QStringLiteral(" ");
    // A space rather than nothing, so that the words on either side of a match do not fuse. A
    // pattern that runs out of time leaves the rest of the text as it was, and the next one still
    // runs.
    for (const IcuRegex& pattern : patterns) cleaned = pattern.replaceAll(cleaned, space, regexTimeLimit);
    cleaned = cleaned.trimmed();

    QStringList kept;
    for (const QString& word : TextCharacters::words(cleaned)) {
        // Of "we at xy cat", only "xy" is dropped. The lookup ignores case, but the word is kept
        // as written.
        if (TextCharacters::count(word) > 2 || shortWords.contains(word.toLower())) kept.append(word);
    }
    return kept.join(QLatin1Char(' '));
}

// Cleaning may raise another language's weight only if English keeps at least four fifths of its
// own. With raw English at 0.5 as the top, a cleaned result of French 0.58 and English 0.42 is
// taken, since 0.42 is above 0.4; with English at 0.39 the raw one stays. Ties go to raw.
QMap<QString, double> LanguageDetectionUtility::chooseBetterHypotheses(const QMap<QString, double>& raw,
                                                                       const QMap<QString, double>& cleaned) {
    const QString en = LanguageRecognizer::english();
    const double rawEnglish = raw.value(en, 0.0);
    const double cleanedEnglish = cleaned.value(en, 0.0);
    if (cleanedEnglish > rawEnglish) return cleaned;
    if (topConfidence(cleaned) > topConfidence(raw) && cleanedEnglish >= 0.8 * rawEnglish) return cleaned;
    return raw;
}

LanguageDetectionResult LanguageDetectionUtility::detectEnglishLanguage(const QString& text) {
    return detectEnglishLanguage(text, *LanguageRecognizer::compactLanguageDetector());
}

LanguageDetectionResult LanguageDetectionUtility::detectEnglishLanguage(const QString& text,
                                                                        const LanguageRecognizer& recognizer) {
    const QString en = LanguageRecognizer::english();
    const qsizetype length = TextCharacters::count(text);
    // Nine characters or fewer are taken as English without asking the recogniser.
    if (length <= 9) return english({{en, 1.0}});

    const QMap<QString, double> raw = recognize(recognizer, text);
    const QString cleaned = preprocessContentForLanguageDetection(text);
    // Under 21 characters the cleaned text is not judged; raw stands in for it and so wins the
    // comparison below.
    const QMap<QString, double> cleanedHypotheses =
        TextCharacters::count(cleaned) < 21 ? raw : recognize(recognizer, cleaned);
    const QMap<QString, double> chosen = chooseBetterHypotheses(raw, cleanedHypotheses);

    const double englishConfidence = chosen.value(en, 0.0);
    // English at 0.2 is enough for 99 characters, but not for 100.
    const double threshold = length < 100 ? 0.1 : length < 500 ? 0.25 : 0.3;
    if (englishConfidence >= threshold) return english(chosen);

    // Highest confidence first; among equals the first in key order.
    QString top;
    double topValue = -1.0;
    QString other;
    // Starts below zero so that a language with confidence 0 is still recorded.
    double otherValue = -1.0;
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it) {
        if (it.value() > topValue) {
            top = it.key();
            topValue = it.value();
        }
        if (it.key() != en && it.value() > otherValue) {
            other = it.key();
            otherValue = it.value();
        }
    }
    // English can lead without reaching the threshold, for example at 0.28 in a text of 600
    // characters.
    if (top == en) return english(chosen);
    // A text with French at 0.97 and English at 0.01 still counts as English. So does one for
    // which the recogniser returned no hypotheses, as other is then empty.
    if (other.isEmpty() || otherValue < 0.99) return english(chosen);

    const QString language = other.isEmpty() ? QStringLiteral("unknown") : other;
    const QString confidence = formatConfidence(otherValue);
    StructuredLogger::logError(
        [language, confidence] {
            return QStringLiteral("❌ Strong non-English detection: ") + language + QStringLiteral(" (") +
                   confidence + QStringLiteral(")");
        },
        LogCategory::system);
    return {false, language, chosen};
}

}  // namespace sorvane
