/*
 * Checks how a text is judged English or not, first with scripted recognizer answers and then with
 * the real recognizer. Detection asks the recognizer about the raw text, asks again about a
 * cleaned copy if enough of it remains, chooses between the two answers and applies thresholds to
 * the choice. The scripted recognizer counts its calls, so tests can fix both answers and see
 * whether the second question was put. Cleaning and choosing are also tested on their own.
 */
#include "extraction/LanguageDetectionUtility.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Answers with fixed hypotheses: one list for the raw text, another for any
// other (cleaned) text; records what it was asked.
class FakeRecognizer : public LanguageRecognizer {
public:
    QList<LanguageHypothesis> raw;
    QList<LanguageHypothesis> cleaned;
    // Mutable because the overridden method is const, yet has to record its calls.
    mutable QStringList inputs;
    mutable QString rawText;

    QList<LanguageHypothesis> hypotheses(const QString& text, int maxCount) const override {
        inputs.append(text);
        // Checked on every call, for the raw and the cleaned text alike.
        EXPECT_EQ(maxCount, 5);
        // The call's position decides, not its text: the input was appended above, so a size of 1
        // means the first call. A fake that has already answered gives the cleaned list from then
        // on, so each detection with scripted answers needs a new one.
        return inputs.size() == 1 ? raw : cleaned;
    }
};

// Repeats a five-character piece and cuts the end: for 99, twenty pieces make 100 characters and
// one is cut off.
QString textOfLength(int n) {
    QString text;
    while (text.size() < n) text += QStringLiteral("word ");
    return text.left(n);
}

}  // namespace

TEST(LanguageDetection, ShortTextsAreEnglishWithoutRecognition) {
    FakeRecognizer fake;
    // Certain French, so an English result below can come only from the length rule, not from the
    // recognizer.
    fake.raw = {{"fr", 1.0}};
    for (const QString& text : {QString(), QStringLiteral("123456789")}) {
        const LanguageDetectionResult result = LanguageDetectionUtility::detectEnglishLanguage(text, fake);
        EXPECT_TRUE(result.isEnglish);
        EXPECT_EQ(result.detectedLanguage, "en");
        EXPECT_EQ(result.hypotheses, (QMap<QString, double>{{"en", 1.0}}));
    }
    EXPECT_TRUE(fake.inputs.isEmpty());
    // Ten characters are enough to ask. Digits clean to nothing, so no second question follows.
    LanguageDetectionUtility::detectEnglishLanguage(QStringLiteral("1234567890"), fake);
    EXPECT_EQ(fake.inputs.size(), 1);
}

TEST(LanguageDetection, EnglishThresholdsByLength) {
    struct Case {
        int length;
        double english;
        bool isEnglish;
    };
    // The least English confidence is 0.1 below 100 characters, 0.25 from 100 to 499 and 0.3 from
    // 500, each value itself included.
    const QList<Case> cases = {
        {99, 0.1, true},   {99, 0.09, false}, {100, 0.24, false}, {100, 0.25, true},
        {499, 0.25, true}, {500, 0.29, false}, {500, 0.3, true},
    };
    for (const Case& c : cases) {
        FakeRecognizer fake;
        // German is on top and near certain, so the text passes as English only if its English
        // confidence reaches the threshold.
        fake.raw = {{"de", 0.995}, {"en", c.english}};
        // Equal answers keep the choice between raw and cleaned out of the result.
        fake.cleaned = fake.raw;
        const auto result = LanguageDetectionUtility::detectEnglishLanguage(textOfLength(c.length), fake);
        EXPECT_EQ(result.isEnglish, c.isEnglish) << c.length << " " << c.english;
    }
}

TEST(LanguageDetection, OnlyNearCertainOtherLanguageIsNotEnglish) {
    test::LogCapture capture;
    FakeRecognizer fake;
    // English is far below the 0.3 this length asks for, but 0.985 falls short of the 0.99 that
    // another language needs, so the text stays English and nothing is logged.
    fake.raw = {{"fr", 0.985}, {"en", 0.01}};
    fake.cleaned = fake.raw;
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(textOfLength(600), fake).isEnglish);
    EXPECT_TRUE(capture.lines().isEmpty());

    FakeRecognizer certain;
    certain.raw = {{"fr", 0.99}, {"en", 0.01}};
    certain.cleaned = certain.raw;
    const auto result = LanguageDetectionUtility::detectEnglishLanguage(textOfLength(600), certain);
    EXPECT_FALSE(result.isEnglish);
    EXPECT_EQ(result.detectedLanguage, "fr");
    EXPECT_EQ(result.hypotheses.value("fr"), 0.99);
    // One line per detection, even where the recognizer is asked twice; the confidence is written
    // with three decimals.
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.contains("❌ Strong non-English detection: fr (0.990)"));
    EXPECT_TRUE(capture.contains("[System]"));

    // English on top wins even under the threshold; no hypotheses at all is English.
    FakeRecognizer none;
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(textOfLength(600), none).isEnglish);
}

TEST(LanguageDetection, CleaningKeepsListedShortWordsAndDropsAddresses) {
    const QString cleaned = LanguageDetectionUtility::preprocessContentForLanguageDetection(
        "I think a cat Is UP an ox. Mail bob@example.com or see https://x.org/y, call +1 555 123 4567 "
        "on 12/31/2023 at 221 Baker Street.");
    // "a" and "an" go, while "I", "Is", "UP", "ox", "or", "on" and "at" stay with their case. The
    // comma after the link goes with it, "Baker Street." goes with its number, and the gaps close
    // to single spaces.
    EXPECT_EQ(cleaned.toStdString(), "I think cat Is UP ox. Mail or see call on at");
    // A text of nothing but addresses and numbers cleans to an empty string.
    EXPECT_EQ(LanguageDetectionUtility::preprocessContentForLanguageDetection(
                  "www.example.com bob@example.com 1234567890 42"),
              "");
}

TEST(LanguageDetection, CleanedTextRecognizedFrom21Characters) {
    FakeRecognizer fake;
    fake.raw = {{"en", 0.9}};
    // Cleans to 20 characters ("abcd efgh ijkl mnop"  is 19, add one letter).
    LanguageDetectionUtility::detectEnglishLanguage("abcd efgh ijkl mnopq 12345 67890", fake);
    // The raw text has 32 characters, but the cleaned length counts: 20 is one short, so only the
    // raw text was asked about.
    EXPECT_EQ(fake.inputs.size(), 1);
    FakeRecognizer again;
    again.raw = {{"en", 0.9}};
    LanguageDetectionUtility::detectEnglishLanguage("abcd efgh ijkl mnopqr 12345 67890", again);
    ASSERT_EQ(again.inputs.size(), 2);
    // The second question carries the cleaned text, without the digits and the space before them.
    EXPECT_EQ(again.inputs[1], "abcd efgh ijkl mnopqr");
}

TEST(LanguageDetection, ChoiceBetweenRawAndCleanedHypotheses) {
    using Map = QMap<QString, double>;
    struct Case {
        Map raw;
        Map cleaned;
        bool cleanedChosen;
    };
    // Cleaned wins with more English, or with at least 0.8 of the raw English and a higher top
    // confidence. With 0.5 raw, 0.39 misses the 0.4 needed although its top rises to 0.61; 0.45 is
    // enough, but its top stays at 0.5.
    const QList<Case> cases = {
        {{{"en", 0.5}}, {{"en", 0.6}}, true},                         // more English
        {{{"en", 0.5}, {"de", 0.5}}, {{"en", 0.4}, {"de", 0.6}}, true},  // 0.4 >= 0.8 * 0.5, higher top
        {{{"en", 0.5}, {"de", 0.5}}, {{"en", 0.39}, {"de", 0.61}}, false},
        {{{"en", 0.5}, {"de", 0.5}}, {{"en", 0.45}, {"de", 0.5}}, false},  // top not higher
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        const Map chosen = LanguageDetectionUtility::chooseBetterHypotheses(c.raw, c.cleaned);
        EXPECT_EQ(chosen, c.cleanedChosen ? c.cleaned : c.raw);
    }
}

TEST(LanguageDetection, LongRunWithoutSpacesStaysBounded) {
    // Long runs of letters and digits made some cleaning patterns quadratic.
    QString run;
    run.reserve(160000);
    while (run.size() < 160000) run += QStringLiteral("a1b2c3d4e5");
    const QString cleaned = LanguageDetectionUtility::preprocessContentForLanguageDetection(run);
    // No time is measured here: a pattern that turned quadratic would show as a test that takes
    // very long.
    EXPECT_LE(cleaned.size(), LanguageDetectionUtility::cleaningPrefixLength);

    FakeRecognizer fake;
    fake.raw = {{"en", 0.9}};
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(run, fake).isEnglish);
    // The raw run sees the whole text; the cleaned run at most the prefix.
    ASSERT_GE(fake.inputs.size(), 1);
    EXPECT_EQ(fake.inputs[0].size(), 160000);

    // With the real recognizer too, on runs of each kind that backtracks.
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(run).isEnglish);
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(QString(160000, '7')).isEnglish);
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(QStringLiteral("1 ") + QString(160000, 'x')).isEnglish);
}

TEST(LanguageDetection, CompactLanguageDetectorRecognizesLanguages) {
    const auto recognizer = LanguageRecognizer::compactLanguageDetector();
    const auto english = recognizer->hypotheses(
        "The committee approved the annual budget after a long discussion about schools and roads.", 5);
    // Must stop the test here, because first() needs a list that is not empty.
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(english.first().language, "en");
    EXPECT_LE(english.first().confidence, 1.0);
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(
                    "The committee approved the annual budget after a long discussion.")
                    .isEnglish);
    const auto german = LanguageDetectionUtility::detectEnglishLanguage(
        "Der Ausschuss hat den Haushalt nach einer langen Diskussion über Schulen und Straßen genehmigt. "
        "Die Gemeinde wird im nächsten Jahr neue Radwege bauen und die Bibliothek renovieren.");
    // Takes the real recognizer through the whole decision: German has to reach 0.99 while English
    // stays under its threshold.
    EXPECT_FALSE(german.isEnglish);
    EXPECT_EQ(german.detectedLanguage, "de");
}

// Short but clear foreign texts: their digits, signs and spaces must not pull
// the recognizer's confidence below certainty. A mixed or unclear text stays
// English.
TEST(LanguageDetection, ShortClearForeignTextIsNotEnglish) {
    // The Chinese text has only 24 characters, so the lowest English threshold, 0.1, applies to
    // it. The German one mixes in numbers, dates and line breaks.
    const QList<QPair<QString, const char*>> foreign = {
        {QStringLiteral("我们明天下午三点在会议室讨论项目的进度和预算问题"), "zh"},
        {QStringLiteral("Rechnung Nr. 2024-117\nDatum: 12.03.2024\n"
                        "Lieferung von 20 Stück Büromaterial an die Firma Müller GmbH\n"
                        "Bitte überweisen Sie den Betrag innerhalb von 14 Tagen\nMit freundlichen Grüßen"),
         "de"},
    };
    for (const auto& [text, language] : foreign) {
        const LanguageDetectionResult result = LanguageDetectionUtility::detectEnglishLanguage(text);
        EXPECT_FALSE(result.isEnglish) << text.toStdString();
        EXPECT_EQ(result.detectedLanguage, QLatin1String(language));
        // The reported confidence itself has to reach the certainty bound, not just the verdict.
        EXPECT_GE(result.hypotheses.value(QLatin1String(language)), 0.99);
    }
    // Amounts, a date and a German name in an English sentence must not tip it over.
    EXPECT_TRUE(LanguageDetectionUtility::detectEnglishLanguage(
                    QStringLiteral("Invoice 4711, total 120.00 EUR, payable by 12 March to Müller GmbH."))
                    .isEnglish);
}
