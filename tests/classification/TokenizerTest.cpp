#include "classification/ClassificationTestSupport.h"
#include "classification/HuggingFaceBERTTokenizer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

using Ids = std::vector<int32_t>;

// Vocabulary with the standard special ids and a few words of our own.
WordPieceVocabulary smallVocabulary() {
    WordPieceVocabulary v = HuggingFaceBERTTokenizer::createMinimalVocabulary();
    const char16_t* tokens[] = {u"hello",  u",", u"world", u"!",   u"un",        u"##aff",
                                u"##able", u"a", u"b",     u"##b", u"caf\u00e9", u"aff"};
    int32_t id = 1000;
    for (const char16_t* token : tokens) v.insert(QStringView(token), id++);
    return v;
}

Ids head(const Ids& ids, std::size_t n) {
    return Ids(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t ones(const Ids& mask) { return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1)); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(Tokenizer, NormalizeText) {
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("  Hello\tWorld\nFOO\rbar  "), QStringLiteral("hello world foo bar")},
        // Other controls and format characters join their neighbours.
        {QStringLiteral("zero\u200Bwidth soft\u00ADhyphen bom\uFEFFx v\u000Btab"),
         QStringLiteral("zerowidth softhyphen bomx vtab")},
        // Separators of every kind collapse into one space.
        {QStringLiteral("a\u00A0\u2003b\u2028c \u2029 d"), QStringLiteral("a b c d")},
        // Accents stay; the default (final-sigma aware) lower-casing applies.
        {QStringLiteral("CAF\u00C9 \u039F\u0394\u039F\u03A3"),
         QStringLiteral("caf\u00e9 \u03bf\u03b4\u03bf\u03c2")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HuggingFaceBERTTokenizer::normalizeText(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(Tokenizer, BasicTokenizeSplitsAtWhitespaceAndPunctuationOnly) {
    struct Case {
        QString input;
        QStringList words;
    };
    const Case cases[] = {
        {QStringLiteral("e-mail: a+b $5."), {"e", "-", "mail", ":", "a+b", "$5", "."}},
        {QStringLiteral("[cls]"), {"[", "cls", "]"}},
        {QStringLiteral("x=y a-b a/b"), {"x=y", "a", "-", "b", "a", "/", "b"}},
        {QStringLiteral("\u00ABquoted\u00BB \u20AC5 ^~|`<>"),
         {"\u00AB", "quoted", "\u00BB", "\u20AC5", "^~|`<>"}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HuggingFaceBERTTokenizer::basicTokenize(c.input), c.words) << c.input.toStdString();
    }
}

TEST(Tokenizer, WordPieceGreedyLongestMatch) {
    const HuggingFaceBERTTokenizer tokenizer(512, smallVocabulary());
    EXPECT_EQ(tokenizer.wordPieceTokenize(QStringLiteral("unaffable")), (QStringList{"un", "##aff", "##able"}));
    // The beginning matches but the rest does not: the whole word is unknown.
    EXPECT_EQ(tokenizer.wordPieceTokenize(QStringLiteral("unaffxyz")), QStringList{"[UNK]"});
    EXPECT_TRUE(tokenizer.wordPieceTokenize(QString()).isEmpty());
    // Keys compare under canonical equivalence: decomposed é finds "café".
    EXPECT_EQ(tokenizer.wordPieceTokenize(QStringLiteral("cafe\u0301")), QStringList{"caf\u00e9"});

    // Lengths count characters: 100 go through the sub-word split, 101 do not.
    const QString hundred = QStringLiteral("a") + QString(99, QLatin1Char('b'));
    EXPECT_EQ(tokenizer.wordPieceTokenize(hundred).size(), 100);
    EXPECT_EQ(tokenizer.wordPieceTokenize(hundred + QLatin1Char('b')), QStringList{"[UNK]"});
    // Characters of two code points each count once.
    WordPieceVocabulary accents;
    accents.insert(u"\u00e9", 1);
    accents.insert(u"##\u00e9", 2);
    const HuggingFaceBERTTokenizer accentTokenizer(512, accents);
    QString accented;
    for (int i = 0; i < 100; ++i) accented += QStringLiteral("e\u0301");
    EXPECT_EQ(accentTokenizer.wordPieceTokenize(accented).size(), 100);
    EXPECT_EQ(accentTokenizer.wordPieceTokenize(accented + QStringLiteral("e\u0301")), QStringList{"[UNK]"});

    // An empty vocabulary makes every word unknown.
    EXPECT_EQ(HuggingFaceBERTTokenizer(512, {}).wordPieceTokenize(QStringLiteral("hello")),
              QStringList{"[UNK]"});
}

TEST(Tokenizer, FramesPadsAndMasks) {
    const HuggingFaceBERTTokenizer tokenizer(512, smallVocabulary());

    const auto empty = tokenizer.tokenize(QString());
    ASSERT_EQ(empty.inputIds.size(), 512u);
    ASSERT_EQ(empty.attentionMask.size(), 512u);
    EXPECT_EQ(head(empty.inputIds, 3), (Ids{101, 102, 0}));
    EXPECT_EQ(ones(empty.attentionMask), 2u);
    EXPECT_EQ(empty.attentionMask[0], 1);
    EXPECT_EQ(empty.attentionMask[1], 1);

    const auto hello = tokenizer.tokenize(QStringLiteral("Hello, World!"));
    EXPECT_EQ(head(hello.inputIds, 7), (Ids{101, 1000, 1001, 1002, 1003, 102, 0}));
    EXPECT_EQ(ones(hello.attentionMask), 6u);
    EXPECT_EQ(std::count(hello.inputIds.begin(), hello.inputIds.end(), 0), 506);

    // Text never produces the [CLS] id itself.
    const auto cls = tokenizer.tokenize(QStringLiteral("[CLS]"));
    EXPECT_EQ(std::count(cls.inputIds.begin(), cls.inputIds.end(), 101), 1);
    EXPECT_EQ(head(cls.inputIds, 5), (Ids{101, 100, 100, 100, 102}));

    // A shorter length given per call.
    const auto short4 = tokenizer.tokenize(QStringLiteral("hello hello hello hello"), 4);
    EXPECT_EQ(short4.inputIds, (Ids{101, 1000, 1000, 102}));
    EXPECT_EQ(short4.attentionMask, (Ids{1, 1, 1, 1}));
    EXPECT_TRUE(tokenizer.tokenize(QStringLiteral("hello"), 0).inputIds.empty());
}

TEST(Tokenizer, LongTextIsCutAfterTheCrossingWord) {
    const HuggingFaceBERTTokenizer tokenizer(512, smallVocabulary());
    // 509 one-piece words bring the count to 510; the next word has four
    // pieces and crosses 511, so it is taken whole and then cut.
    QStringList words;
    for (int i = 0; i < 509; ++i) words << QStringLiteral("a");
    words << QStringLiteral("bbbb") << QStringLiteral("hello");
    const auto encoding = tokenizer.tokenize(words.join(QLatin1Char(' ')));
    ASSERT_EQ(encoding.inputIds.size(), 512u);
    EXPECT_EQ(ones(encoding.attentionMask), 512u);
    EXPECT_EQ(encoding.inputIds[509], 1007);  // the last "a"
    EXPECT_EQ(encoding.inputIds[510], 1008);  // "b", the crossing word's first piece
    EXPECT_EQ(encoding.inputIds[511], 102);
}

TEST(Tokenizer, EmptyAndMinimalVocabularies) {
    // An empty vocabulary: every token maps to 100, even [CLS] and [SEP].
    const HuggingFaceBERTTokenizer none(512, {});
    EXPECT_EQ(head(none.tokenize(QStringLiteral("hello world")).inputIds, 5), (Ids{100, 100, 100, 100, 0}));
    // ... except the closing id after a cut.
    EXPECT_EQ(none.tokenize(QStringLiteral("a b c"), 2).inputIds, (Ids{100, 102}));

    const HuggingFaceBERTTokenizer minimal(512, HuggingFaceBERTTokenizer::createMinimalVocabulary());
    EXPECT_EQ(head(minimal.tokenize(QStringLiteral("hello world")).inputIds, 5), (Ids{101, 100, 100, 102, 0}));
}

TEST(Tokenizer, VocabularyLinesAndIds) {
    struct Case {
        const char* name;
        QByteArray text;
        QList<QPair<QString, int>> present;
        QStringList absent;
    };
    const Case cases[] = {
        {"LF", "a\nb\nc\n", {{"a", 0}, {"b", 1}, {"c", 2}}, {}},
        // A CR LF pair is one break; a lone CR is a break of its own.
        {"CRLF", "a\r\nb\r\nc\rd\r\n", {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}, {}},
        {"other breaks",
         "a\u2028b\u0085c\x0c"
         "d",
         {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}},
         {}},
        {"empty line keeps its number", "a\n\nb", {{"a", 0}, {"b", 2}}, {""}},
        {"later duplicate wins", "a\nb\na", {{"a", 2}, {"b", 1}}, {}},
        {"no trimming", "a \n a", {{"a ", 0}, {" a", 1}}, {"a"}},
    };
    for (const Case& c : cases) {
        const WordPieceVocabulary v = HuggingFaceBERTTokenizer::parseVocabulary(QString::fromUtf8(c.text));
        for (const auto& [token, id] : c.present) {
            EXPECT_EQ(v.find(token), std::optional<int32_t>(id)) << c.name << ": " << token.toStdString();
        }
        for (const QString& token : c.absent) EXPECT_FALSE(v.contains(token)) << c.name;
        EXPECT_EQ(v.size(), static_cast<std::size_t>(c.present.size())) << c.name;
    }
    EXPECT_TRUE(HuggingFaceBERTTokenizer::parseVocabulary(u"\n\r\n\n").isEmpty());
}

TEST(Tokenizer, VocabularyLookupOrder) {
    QTemporaryDir resources;
    QTemporaryDir current;
    ASSERT_TRUE(resources.isValid() && current.isValid());
    const test::ScopedPlace place(resources.path(), current.path());
    auto idOfHello = [] { return HuggingFaceBERTTokenizer::loadVocabulary().find(QStringLiteral("hello")); };

    // Nothing anywhere: the minimal vocabulary.
    EXPECT_EQ(HuggingFaceBERTTokenizer::loadVocabulary().size(), 5u);

    writeFile(current.filePath(QStringLiteral("models/vocab.txt")), "x\nhello\n");
    EXPECT_EQ(idOfHello(), 1);
    writeFile(current.filePath(QStringLiteral("models/onnx_model/vocab.txt")), "x\nx\nhello\n");
    EXPECT_EQ(idOfHello(), 2);
    writeFile(resources.filePath(QStringLiteral("vocab.txt")), "x\nx\nx\nhello\n");
    EXPECT_EQ(idOfHello(), 3);
    writeFile(resources.filePath(QStringLiteral("models/onnx_model/vocab.txt")), "hello\n");
    EXPECT_EQ(idOfHello(), 0);

    // The first existing file decides: invalid UTF-8 gives the minimal
    // vocabulary, not the next file.
    writeFile(resources.filePath(QStringLiteral("models/onnx_model/vocab.txt")), "hello\n\xff\xfe\n");
    EXPECT_EQ(HuggingFaceBERTTokenizer::loadVocabulary().size(), 5u);
    EXPECT_FALSE(idOfHello().has_value());

    // An existing empty file gives an empty vocabulary.
    writeFile(resources.filePath(QStringLiteral("models/onnx_model/vocab.txt")), "");
    EXPECT_TRUE(HuggingFaceBERTTokenizer::loadVocabulary().isEmpty());
}

TEST(Tokenizer, StandardVocabulary) {
    const QString path = QStringLiteral(SORVANE_SOURCE_DIR "/resources/models/onnx_model/vocab.txt");
    const auto vocabulary = HuggingFaceBERTTokenizer::readVocabularyFile(path);
    ASSERT_TRUE(vocabulary.has_value()) << "the setup installs " << path.toStdString();
    EXPECT_EQ(vocabulary->size(), 30522u);
    const HuggingFaceBERTTokenizer tokenizer(512, *vocabulary);

    const auto hello = tokenizer.tokenize(QStringLiteral("Hello, World!"));
    EXPECT_EQ(head(hello.inputIds, 7), (Ids{101, 7592, 1010, 2088, 999, 102, 0}));
    EXPECT_EQ(ones(hello.attentionMask), 6u);

    // Sub-words with the continuation prefix, and the same ids whatever the
    // vocabulary's line ends.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray crlf = file.readAll();
    crlf.replace("\n", "\r\n");
    const HuggingFaceBERTTokenizer windows(512,
                                           HuggingFaceBERTTokenizer::parseVocabulary(QString::fromUtf8(crlf)));
    const QString text = QStringLiteral("Tokenization of unaffable embeddings");
    const auto a = tokenizer.tokenize(text);
    EXPECT_EQ(a.inputIds, windows.tokenize(text).inputIds);
    EXPECT_GT(ones(a.attentionMask), 6u);  // several words split into pieces
}
