/*
 * Calls the text functions directly with strings, so no case touches a file or depends on another.
 * The tests run from cleaning and noise removal, through the checks that accept or reject a text,
 * to the filters for repeated words and near-duplicate samples, and end with the joining of
 * samples within a length budget. Functions that need limits get the default configuration through
 * config(), so a changed default shifts the numbers expected here. Cases often sit in pairs just
 * either side of a threshold, which pins down whether the comparison is strict.
 */
#include "extraction/ExtractionConfiguration.h"
#include "extraction/TextQuality.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

const ExtractionConfiguration& config() { return ExtractionConfiguration::defaults(); }

QString repeatWords(const QString& word, int count) {
    QStringList words;
    for (int i = 0; i < count; ++i) words.append(word);
    return words.join(QLatin1Char(' '));
}

// n distinct words w0 ... w(n-1), each of the given length-ish.
QString distinctWords(int n, const QString& stem = QStringLiteral("word")) {
    // The appended number keeps the words apart, so none of them adds to a repetition count: n = 3
    // gives "word0 word1 word2".
    QStringList words;
    for (int i = 0; i < n; ++i) words.append(stem + QString::number(i));
    return words.join(QLatin1Char(' '));
}

}  // namespace

TEST(TextQuality, DefaultConfigurationValues) {
    const ExtractionConfiguration& c = config();
    EXPECT_EQ(c.maxFileSizeBeforeSampling, 10485760);
    // Integer division drops the remainder: a sample size of 524288, for example, gives 174762 and
    // 87381. The sampled reading tests use these two numbers as window length and half window, so
    // a new default has to be carried over there.
    EXPECT_EQ(c.maxTextSampleSize / 3, 174762);
    EXPECT_EQ(c.maxTextSampleSize / 6, 87381);
    EXPECT_EQ(c.maxFinalContentSize, 1048576);
    EXPECT_EQ(c.markupExtensions, (QSet<QString>{"html", "htm"}));
    EXPECT_EQ(c.textPlainExtensions.size(), 12);
    EXPECT_FALSE(c.markupExtensions.contains("rtf"));
    EXPECT_DOUBLE_EQ(c.minPrintableASCIIRatio, 0.7);
}

TEST(TextQuality, CleanTextContent) {
    // Zero-width characters vanish without leaving a space, so the word closes up again. Control
    // characters such as NUL and 0x1F do become a space, because they may stand between two words.
    EXPECT_EQ(cleanTextContent(QString::fromUtf16(u"in\u200Bvisible")), "invisible");
    EXPECT_EQ(cleanTextContent(QString::fromUtf16(u"\uFEFF\uFFFDa\u200C\u200D\u2060b")), "ab");
    EXPECT_EQ(cleanTextContent(QStringLiteral("one") + QChar(0) + QStringLiteral("two")), "one two");
    EXPECT_EQ(cleanTextContent(QStringLiteral("a") + QChar(0x1F) + QStringLiteral("b")), "a b");
    EXPECT_EQ(cleanTextContent("\n\n  first \t\n second\r\n\nthird  \n"), "first second third");
    EXPECT_EQ(cleanTextContent(QString::fromUtf16(u"non\u00A0breaking\u2003space")), "non breaking space");
    // Cleaning twice must equal cleaning once. The zero-width character between two spaces tests
    // the order: if white space were collapsed before it was removed, two spaces would remain and
    // a second pass would change the text.
    const QString once = cleanTextContent(QString::fromUtf16(u" x \u200B y\u0000z \n"));
    EXPECT_EQ(cleanTextContent(once), once);
}

TEST(TextQuality, RemoveCommonNoisePatterns) {
    EXPECT_EQ(removeCommonNoisePatterns("12"), "");
    // Lines holding just a number, a page label, a page fraction or a chapter label are dropped
    // whole, and the two remaining lines are joined by one space.
    EXPECT_EQ(removeCommonNoisePatterns("Intro\n  42  \nPage 7\n3 / 10\nChapter 2\nBody"), "Intro Body");
    EXPECT_EQ(removeCommonNoisePatterns("ACME 2021 report"), "report");
    EXPECT_EQ(removeCommonNoisePatterns("ISBN 9780306406157 here"), "ISBN here");
    EXPECT_EQ(removeCommonNoisePatterns(QString::fromUtf16(u"COPYRIGHT © 2020 Foo")), "Foo");
    EXPECT_EQ(removeCommonNoisePatterns("see www.example.com or (555) 123-4567 or bob@mail.com"), "see or or");
    // One-line text: the line-anchored patterns only match the whole text.
    EXPECT_EQ(removeCommonNoisePatterns("Page 7 of the report"), "Page 7 of the report");
}

TEST(TextQuality, IsValidTextContent) {
    struct Case {
        QString text;
        bool valid;
    };
    const QString bad = QString::fromUtf16(u"\u00E9");
    // Five characters are too few and six are enough. The case with 5000 letters shows that one
    // U+FFFD rejects a text however good its ratio is, even when it comes last.
    const QList<Case> cases = {
        {"", false},
        {"abcde", false},
        {"abcdef", true},
        {QString(5000, 'a') + QChar(0xFFFD), false},
        {"abcdefg" + bad + bad + bad, false},  // 7 of 10: not above 0.7
        {"abcdefgh" + bad + bad, true},        // 8 of 10
        {"line1\r\nline2", true},              // CR LF counts as one printable character
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidTextContent(c.text, config()), c.valid) << c.text.toStdString();
}

TEST(TextQuality, IsQualityContent) {
    // 81 characters, 13 words and two sentences, so the rejections below can each take something
    // away from a passing text.
    const QString good = "The quarterly report shows strong growth. Revenue rose in every region this year.";
    EXPECT_TRUE(isQualityContent(good, config()));
    EXPECT_FALSE(isQualityContent(QString(good).left(49), config()));
    // Twelve words and enough length, but no sentence end, so this is rejected for its missing
    // sentences.
    EXPECT_FALSE(isQualityContent("The quarterly report shows strong growth and revenue rose in every region",
                                  config()));
    EXPECT_FALSE(
        isQualityContent("Extraordinarily comprehensive. Documentation accompanies everything. "
                         "Unbelievably thorough. Wonderful explanations.",
                         config()));  // 9 words
}

TEST(TextQuality, IsQualityContentWordLengthAndRatios) {
    // Average word length 20.9 drops to 20 and passes; 21 fails.
    QStringList words(10, QString(21, 'b'));
    // The full stops at positions 4 and 9 make two sentences of five words, so that word length
    // alone decides. The lengths add up to 9 * 21 + 20 = 209, and 209 / 10 is cut to 20. One more
    // letter gives 210 and an average of 21.
    words[4] = QString(20, 'b') + '.';
    words[9] = QString(19, 'a') + '.';
    EXPECT_TRUE(isQualityContent(words.join(' '), config()));
    words[9] = QString(20, 'a') + '.';
    EXPECT_FALSE(isQualityContent(words.join(' '), config()));

    // 60 characters: 30 numbers (exactly half) and 19 letters pass.
    QStringList mixed(10, "123ab");
    // Spaces count towards the total: 8 * 5 + 6 + 5 = 51 characters in words plus 9 spaces make
    // 60. Letters are 8 * 2 + 2 + 1 = 19, a ratio of 0.317.
    mixed[4] = "123ab.";
    mixed[9] = "123a.";
    EXPECT_TRUE(isQualityContent(mixed.join(' '), config()));
    // 31 numbers of 60 fail (letters are exactly 0.3, which passes its own test).
    mixed[9] = "1234.";
    EXPECT_FALSE(isQualityContent(mixed.join(' '), config()));
}

TEST(TextQuality, HasExcessiveRepetition) {
    struct Case {
        QString text;
        bool repetitive;
    };
    // Two rules are kept apart here. A run of four equal words is enough by itself, even at 4 of
    // 24 (0.17). Without a run, the share of one word decides: 4 of 11 (0.36) is too much and 3 of
    // 11 (0.27) is not. Ten words are too few to be judged, so even ten equal ones pass. Case and
    // punctuation are ignored when words are compared.
    const QList<Case> cases = {
        {repeatWords("same", 10), false},
        {distinctWords(20) + " echo echo echo echo", true},  // a run of four, 4 of 24 words
        {distinctWords(20) + " Echo ECHO echo eCho", true},
        {distinctWords(20) + " echo echo echo", false},
        {distinctWords(4) + " rep x rep y rep z rep", true},  // 4 of 11 words
        {distinctWords(6) + " rep x rep y rep", false},       // 3 of 11
        {distinctWords(8) + " end. end end.", false},         // a key of 3, no run of 4
        {distinctWords(7) + " end end. end end.", true},      // 4 keys "end" of 11
    };
    for (const Case& c : cases) EXPECT_EQ(hasExcessiveRepetition(c.text), c.repetitive) << c.text.toStdString();
}

TEST(TextQuality, IsQualityEPUBContent) {
    const QString prose =
        "The old lighthouse keeper walked along the shore every morning. He watched the ships.";
    EXPECT_TRUE(isQualityEPUBContent(prose));
    // One front matter phrase is tolerated, since real prose may mention it. The next line has
    // more than one and is rejected although the same good prose follows.
    EXPECT_TRUE(isQualityEPUBContent("See the table of contents. " + prose));
    EXPECT_FALSE(isQualityEPUBContent("Copyright by the publisher, ISBN given below. " + prose));
    EXPECT_FALSE(isQualityEPUBContent("Short words only here."));
    // 48 characters, of which 38 are digits and 3 are letters.
    EXPECT_FALSE(isQualityEPUBContent("1234567890 1234567890 1234567890 12345678 a b c."));
}

// Up to ten words the text comes back untouched, double spaces included; from eleven on it is
// split and rejoined with single spaces. In the last case x y x y x is kept as it is. The sixth
// word y equals the second most recent kept word and goes, the next x is compared with y and
// stays, and so on, which gives the pattern x x y y x.
TEST(TextQuality, FilterRepetitiveContent) {
    const QString tenWords = "a  b   c d e f g h i   j";
    EXPECT_EQ(filterRepetitiveContent(tenWords), tenWords);
    EXPECT_EQ(filterRepetitiveContent("a  b c d e f g h i j   k"), "a b c d e f g h i j k");
    // After the first 5 words, a word equal to the second most recent kept word goes.
    EXPECT_EQ(filterRepetitiveContent("x y x y x y x y x y x y end"), "x y x y x x y y x end");
}

TEST(TextQuality, FilterForDiversity) {
    const QString ten = distinctWords(10, "w");
    QStringList nine = ten.split(' ');
    nine[9] = "other";  // 9 shared of 11 distinct: 0.818
    // The measure is shared words divided by all distinct words of both texts. The first text is
    // kept and the later near-duplicate goes, so the order of the samples matters. The limit lies
    // between 0.667 and 0.818.
    EXPECT_EQ(filterForDiversity({ten, nine.join(' ')}), QStringList{ten});
    QStringList eight = ten.split(' ');
    eight[8] = "other1";
    eight[9] = "other2";  // 8 of 12: 0.667
    EXPECT_EQ(filterForDiversity({ten, eight.join(' ')}).size(), 2);
    // Same word set with case and punctuation differences: a near-duplicate.
    EXPECT_EQ(filterForDiversity({"Hello, World!", "hello world"}).size(), 1);
    // Texts without a word have nothing to compare, so even two equal ones are both kept.
    EXPECT_EQ(filterForDiversity({"...", "!!!", "..."}).size(), 3);
    EXPECT_EQ(normalizeForComparison("  Hello,\n\tWORLD!  "), "hello world");
}

TEST(TextQuality, CombineSharesFollowPositionWeights) {
    struct Case {
        int samples;
        QList<int> shares;
    };
    // The shares fit weights of 0.8 for early samples, 1.2 for middle ones and 1.0 for late ones,
    // divided by their sum. For five samples the sum is 4.8, so the budget of 4000 gives 666, 1000
    // and 833 after cutting off fractions. A single sample takes everything and two share equally.
    const QList<Case> cases = {
        {1, {4000}},
        {2, {2000, 2000}},
        {3, {1066, 1599, 1333}},
        {4, {761, 1142, 1142, 952}},
        {5, {666, 666, 1000, 833, 833}},
    };
    for (const Case& c : cases) {
        QStringList samples;
        // A different letter for each sample keeps them from being near-duplicates, and without
        // inner spaces the split below gives back exactly one piece per sample.
        for (int i = 0; i < c.samples; ++i) samples.append(QString(5000, QChar('a' + i)));
        const QString combined = combineContentSamples(samples, FileType::pdf, config());
        const QStringList pieces = combined.split(' ');
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(pieces.size(), c.shares.size()) << c.samples;
        for (int i = 0; i + 1 < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].size(), c.shares[i]) << c.samples << " #" << i;
        }
        // The last piece may be cut by the budget (5 samples: 4002 -> 4000).
        EXPECT_EQ(pieces.last().size(),
                  std::min<qsizetype>(c.shares.last(), 4000 - (combined.size() - pieces.last().size())));
        EXPECT_LE(combined.size(), 4000);
    }
}

TEST(TextQuality, CombineEdgeCases) {
    EXPECT_EQ(combineContentSamples({}, FileType::pdf, config()), "");
    // The budget depends on the file type: 4000 characters for a PDF but 2000 for plain text.
    EXPECT_EQ(combineContentSamples({QString(10000, 'x')}, FileType::pdf, config()), QString(4000, 'x'));
    EXPECT_EQ(combineContentSamples({QString(10000, 'x')}, FileType::text, config()), QString(2000, 'x'));
    // All blank: the first longest sample, whole.
    EXPECT_EQ(combineContentSamples({"  ", "\n\n\n", "   "}, FileType::epub, config()), "\n\n\n");
    // Samples shorter than their shares are joined in order and are not padded.
    EXPECT_EQ(combineContentSamples({"alpha beta", "gamma delta"}, FileType::word, config()),
              "alpha beta gamma delta");
}
