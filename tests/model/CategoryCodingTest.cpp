/*
 * Checks the JSON coding of category lists through encodeDocument and decodeDocument, plus the
 * helpers for reference seconds, canonical name comparison and status raw values. Most tests build
 * categories with make() or JSON text with object(), pass them through the coder and compare
 * fields, bytes or float bits. The rules pinned here are that times are saved as seconds since
 * 2001-01-01 UTC, that optional members may be absent or null, and that one bad entry or
 * non-finite vector value makes the whole call throw CategoryCodingError. The tests share no
 * state, but the locale test changes process-wide settings and has to put them back.
 */
#include "model/Category.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace sorvane;

namespace {

// Comparing bits is stricter than comparing floats: 0.0f == -0.0f holds although the sign bit
// differs. The memcpy reads the representation without breaking the aliasing rules.
std::uint32_t bitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The defaults are chosen to strain the coder: a quote, a slash and a backslash in the second
// sentence, and a time with 123 ms, which becomes 721692800.123 reference seconds.
Category make(const QString& name, std::vector<std::vector<float>> embeddings = {}) {
    Category c;
    c.name = name;
    c.descriptions = {QStringLiteral("first sentence"), QStringLiteral("second \"quoted\" / \\ sentence")};
    c.embeddings = std::move(embeddings);
    c.path = QStringLiteral("/home/u/Documents/") + name;
    c.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc());
    c.embeddingStatus = Category::EmbeddingStatus::ready;
    return c;
}

// Members must be empty or begin with a comma, because the text is pasted straight after the
// descriptions array. For example ", \"path\": 7" gives [{"name": "A", "descriptions": ["d"],
// "path": 7}].
QByteArray object(const char* members) {
    return QByteArray("[{\"name\": \"A\", \"descriptions\": [\"d\"]") + members + "}]";
}

}  // namespace

TEST(CategoryCoding, RoundTripKeepsEveryField) {
    QList<Category> list = {make(QStringLiteral("Work")),
                            make(QStringLiteral("Ünïcødé\ttab\n"), {{1.0f, 2.5f}}),
                            make(QStringLiteral("Empty"))};
    // The third entry covers the empty values: no sentences, no vectors, no path. They must come
    // back empty and not as an error or a default.
    list[2].descriptions.clear();
    list[2].path.clear();
    list[2].embeddingStatus = Category::EmbeddingStatus::failed;
    // 1500 ms before the reference date is stored as -1.5, so this entry covers negative seconds
    // with a fraction.
    list[1].updatedAt = QDateTime::fromMSecsSinceEpoch(978307200000LL - 1500, QTimeZone::utc());

    const QList<Category> back = CategoryCoding::decodeDocument(CategoryCoding::encodeDocument(list));
    // This has to be an ASSERT, since the loop indexes back by the size of list and would run past
    // the end of a shorter result.
    ASSERT_EQ(back.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        EXPECT_EQ(back[i].name, list[i].name);
        EXPECT_EQ(back[i].descriptions, list[i].descriptions);
        EXPECT_EQ(back[i].embeddings, list[i].embeddings);
        EXPECT_EQ(back[i].path, list[i].path);
        EXPECT_EQ(back[i].updatedAt, list[i].updatedAt);
        EXPECT_EQ(back[i].embeddingStatus, list[i].embeddingStatus);
    }
    // An empty list is a valid document and reads back as an empty list, not as a failure.
    EXPECT_TRUE(CategoryCoding::decodeDocument(CategoryCoding::encodeDocument({})).isEmpty());
}

TEST(CategoryCoding, FloatsRoundTripBitIdentical) {
    // The fixed values cover the edges of the format: subnormals such as FLT_TRUE_MIN, both zeros,
    // both extremes, and 16777217, which a float cannot hold and which is already rounded to
    // 16777216 here.
    std::vector<float> values = {
        0.1f,        -0.1f,         1e-38f,         FLT_MIN,     FLT_TRUE_MIN, 3 * FLT_TRUE_MIN,
        -0.0f,       0.0f,          FLT_MAX,        -FLT_MAX,    16777216.0f,  16777217.0f,
        1.0f / 3.0f, 7.038531e-26f, -7.038531e-26f, 123456789.0f};
    // The fixed seed makes a failure repeatable from run to run.
    std::mt19937 random(42);
    std::uniform_int_distribution<std::uint32_t> bits;
    // Random bit patterns spread the values over all exponents, whereas a uniform range of real
    // numbers would hardly reach the small ones.
    while (values.size() < 5000) {
        const std::uint32_t b = bits(random);
        float f;
        std::memcpy(&f, &b, sizeof f);
        // Patterns with all exponent bits set are NaN or infinity. The encoder rejects those, so a
        // single one would make the whole test throw.
        if (std::isfinite(f)) values.push_back(f);
    }
    const QByteArray json = CategoryCoding::encodeDocument({make(QStringLiteral("F"), {values})});

    const QList<Category> back = CategoryCoding::decodeDocument(json);
    ASSERT_EQ(back.size(), 1);
    ASSERT_EQ(back[0].embeddings.size(), 1u);
    ASSERT_EQ(back[0].embeddings[0].size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(bitsOf(back[0].embeddings[0][i]), bitsOf(values[i])) << values[i];
    }
    // Any other JSON reader that narrows doubles gets the same floats.
    const QJsonArray generic =
        QJsonDocument::fromJson(json).array()[0].toObject()["embeddings"].toArray()[0].toArray();
    // Reading a decimal as a double and then narrowing it rounds twice, which can land on a
    // neighbouring float. The written digits must therefore survive this route as well as the
    // decoder's own.
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(bitsOf(static_cast<float>(generic[static_cast<qsizetype>(i)].toDouble())), bitsOf(values[i]));
    }
}

TEST(CategoryCoding, WritesPrettyArrayWithMembersInOrder) {
    Category c = make(QStringLiteral("Work"), {{0.5f}});
    // 1250 ms after the reference date is 1.25 seconds, which a double holds exactly, so the
    // expected text has no rounding digits.
    c.updatedAt = QDateTime::fromMSecsSinceEpoch(978307200000LL + 1250, QTimeZone::utc());
    const QByteArray json = CategoryCoding::encodeDocument({c});
    const char* keys[] = {"\"name\"", "\"descriptions\"", "\"embeddings\"",
                          "\"path\"", "\"updatedAt\"",    "\"embeddingStatus\""};
    // Order is checked on the raw text because QJsonObject sorts its keys and would hide it. A
    // missing key gives -1, which is never greater than last, so it fails too.
    qsizetype last = -1;
    for (const char* key : keys) {
        const qsizetype at = json.indexOf(key);
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_TRUE(json.startsWith("[\n    {\n        \"name\": \"Work\",\n"));
    EXPECT_TRUE(json.contains("\"updatedAt\": 1.25,\n"));
    // The newline directly after the value, without a comma, shows that the status is the last
    // member.
    EXPECT_TRUE(json.contains("\"embeddingStatus\": \"ready\"\n"));
    EXPECT_TRUE(json.contains("\"path\": \"/home/u/Documents/Work\""));  // slash unescaped

    // Empty lists and path are still written.
    Category bare;
    bare.name = QStringLiteral("Bare");
    bare.updatedAt = c.updatedAt;
    const QJsonObject o = QJsonDocument::fromJson(CategoryCoding::encodeDocument({bare})).array()[0].toObject();
    // The encoder leaves out nothing: a category with only a name and a time still gets six
    // members, with empty arrays, an empty string and the status pending.
    EXPECT_EQ(o.keys().size(), 6);
    EXPECT_TRUE(o["descriptions"].isArray() && o["embeddings"].isArray() && o["path"].isString());
    EXPECT_EQ(o["embeddingStatus"].toString(), QStringLiteral("pending"));
}

TEST(CategoryCoding, NumbersIgnoreTheProcessLocale) {
    // A default-constructed QLocale is the current default, kept here so that it can be set again
    // afterwards.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* oldC = std::setlocale(LC_NUMERIC, nullptr);
    // The text is copied because a later setlocale call may overwrite the buffer that oldC points
    // to.
    const std::string saved = oldC ? oldC : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may not exist; then nothing changes
    Category c = make(QStringLiteral("L"), {{0.25f, 1.5f}});
    c.updatedAt = QDateTime::fromMSecsSinceEpoch(978307200000LL + 2500, QTimeZone::utc());
    const QByteArray json = CategoryCoding::encodeDocument({c});
    // Both locales are put back before the checks, so that the remaining tests in this process do
    // not run with German number formats.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QLocale::setDefault(previous);
    // The comma here separates array elements. With a German decimal comma the text would read
    // 0,25 and the value would split into two numbers.
    EXPECT_TRUE(json.contains("0.25,\n"));
    EXPECT_TRUE(json.contains("\"updatedAt\": 2.5"));
}

// JSON has no notation for NaN or infinity. The valid category in front shows that the call throws
// as a whole and does not return a shortened list.
TEST(CategoryCoding, NonFiniteVectorValueFailsTheSave) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        const QList<Category> list = {make(QStringLiteral("ok"), {{0.1f}}),
                                      make(QStringLiteral("bad"), {{0.1f, bad}})};
        EXPECT_THROW(CategoryCoding::encodeDocument(list), CategoryCodingError);
    }
}

TEST(CategoryCoding, AbsentAndNullOptionalMembersTakeDefaults) {
    for (const char* members :
         {"", ", \"embeddings\": null, \"path\": null, \"updatedAt\": null, \"embeddingStatus\": null"}) {
        // Without a stored date the decoder takes the time of reading, so the result must lie
        // between two clock readings. The extra millisecond on each side allows for rounding.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const QList<Category> list = CategoryCoding::decodeDocument(object(members));
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        ASSERT_EQ(list.size(), 1);
        EXPECT_TRUE(list[0].embeddings.empty());
        EXPECT_TRUE(list[0].path.isEmpty());
        EXPECT_EQ(list[0].embeddingStatus, Category::EmbeddingStatus::pending);
        EXPECT_GE(list[0].updatedAt, before);
        EXPECT_LE(list[0].updatedAt, after);
        // Saved again it gets all six members, with the reading time.
        const QJsonObject o =
            QJsonDocument::fromJson(CategoryCoding::encodeDocument(list)).array()[0].toObject();
        EXPECT_EQ(o.keys().size(), 6);
        EXPECT_DOUBLE_EQ(o["updatedAt"].toDouble(), CategoryCoding::toReferenceSeconds(list[0].updatedAt));
    }
}

TEST(CategoryCoding, ReadsAnyOrderLayoutAndExtraMembers) {
    // The first entry has its members in reverse order, an unknown nested member, an escaped slash
    // and an exponent number: 2.5e-1 must read as 0.25. Spaces, a tab and newlines surround the
    // array.
    const QByteArray json =
        "  [ {\"extra\":{\"x\":[1]},\"embeddingStatus\":\"failed\",\"updatedAt\":-86400,"
        "\"path\":\"\\/tmp\\/x\",\"embeddings\":[[1,2.5e-1],[]],\"descriptions\":[],\"name\":\"Z\"},\n"
        "{\"name\":\"z\",\"descriptions\":[\"a\"],\"updatedAt\":0},"
        "{\"name\":\"z \",\"descriptions\":[\"a\"]},{\"name\":\"z\",\"descriptions\":[\"b\"]}]\t\n";
    const QList<Category> list = CategoryCoding::decodeDocument(json);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].name, QStringLiteral("Z"));
    EXPECT_TRUE(list[0].descriptions.isEmpty());
    // The empty inner vector is kept as an element, so the outer list still has two entries.
    EXPECT_EQ(list[0].embeddings, (std::vector<std::vector<float>>{{1.0f, 0.25f}, {}}));
    EXPECT_EQ(list[0].path, QStringLiteral("/tmp/x"));
    // -86400 seconds is one day before 2001-01-01, hence midnight on 2000-12-31.
    EXPECT_EQ(list[0].updatedAt, QDateTime(QDate(2000, 12, 31), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(list[0].embeddingStatus, Category::EmbeddingStatus::failed);
    EXPECT_EQ(list[1].updatedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // Case, trailing spaces and duplicates are kept as they are.
    EXPECT_EQ(list[2].name, QStringLiteral("z "));
    EXPECT_EQ(list[3].name, QStringLiteral("z"));
}

TEST(CategoryCoding, OneBadObjectFailsTheWholeDocument) {
    // Name and descriptions are required: absent, null or of the wrong type, each of them fails.
    // The top level must be an array, so a single bare object fails as well.
    const char* const bad[] = {
        "not json",
        "{\"name\": \"A\", \"descriptions\": []}",
        "[1]",
        "[{\"descriptions\": [\"d\"]}]",
        "[{\"name\": null, \"descriptions\": [\"d\"]}]",
        "[{\"name\": 5, \"descriptions\": [\"d\"]}]",
        "[{\"name\": \"A\"}]",
        "[{\"name\": \"A\", \"descriptions\": null}]",
        "[{\"name\": \"A\", \"descriptions\": \"d\"}]",
        "[{\"name\": \"A\", \"descriptions\": [\"d\", 3]}]",
    };
    for (const char* json : bad) {
        EXPECT_THROW(CategoryCoding::decodeDocument(json), CategoryCodingError) << json;
    }
    // Optional members may be absent or null, but a value of the wrong type is an error and not a
    // reason to use the default. 3.5e38 is above the largest float, about 3.4028e38, and would
    // become infinity when narrowed.
    const char* const badMembers[] = {
        ", \"embeddingStatus\": \"generating\"",
        ", \"embeddingStatus\": \"Ready\"",
        ", \"embeddingStatus\": 1",
        ", \"updatedAt\": \"2024-01-01T00:00:00Z\"",
        ", \"updatedAt\": true",
        ", \"path\": 7",
        ", \"embeddings\": {}",
        ", \"embeddings\": [1, 2]",
        ", \"embeddings\": [[1, \"2\"]]",
        ", \"embeddings\": [[1, null]]",
        ", \"embeddings\": [[3.5e38]]",
        ", \"embeddings\": [[-1e39]]",
    };
    for (const char* members : badMembers) {
        // mid(1) drops the opening bracket of object(), so the bad entry becomes the second
        // element after a good one: [{"name": "ok", ...},{"name": "A", ...}].
        const QByteArray json =
            QByteArray("[{\"name\": \"ok\", \"descriptions\": []},") + object(members).mid(1);
        EXPECT_THROW(CategoryCoding::decodeDocument(json), CategoryCodingError) << members;
    }
}

TEST(CategoryCoding, ResetBackupFormUsesIsoDatesAndIsRejected) {
    Category c = make(QStringLiteral("Work"));
    // 22:07:09.876 at one hour east of UTC is 21:07:09 UTC. The fraction is cut off and not
    // rounded up to 10 seconds.
    c.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(22, 7, 9, 876), QTimeZone(3600));
    const QByteArray backup = CategoryCoding::encodeDocument({c}, CategoryCoding::DateForm::iso8601);
    EXPECT_TRUE(backup.contains("\"updatedAt\": \"2024-03-05T21:07:09Z\"")) << backup.toStdString();
    // The date is a string in this form, while the decoder accepts only a number, so a backup
    // cannot be read back as a categories file.
    EXPECT_THROW(CategoryCoding::decodeDocument(backup), CategoryCodingError);
}

TEST(CategoryCoding, ReferenceSeconds) {
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(CategoryCoding::toReferenceSeconds(reference), 0.0);
    EXPECT_EQ(CategoryCoding::fromReferenceSeconds(0), reference);
    EXPECT_EQ(CategoryCoding::fromReferenceSeconds(-0.5), reference.addMSecs(-500));
    // The comparison is exact: 731 ms must give the very double that the literal 0.731 stands for,
    // without an error in the last digit.
    EXPECT_EQ(CategoryCoding::toReferenceSeconds(reference.addMSecs(731)), 0.731);
    // Out-of-range times are clamped, not undefined.
    EXPECT_TRUE(CategoryCoding::fromReferenceSeconds(1e300).isValid());
}

TEST(CategoryCoding, NamesCompareUnderCanonicalEquivalence) {
    const struct {
        QString a;
        QString b;
        bool same;
    } cases[] = {
        {QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301"), true},
        {QStringLiteral("Work"), QStringLiteral("work"), false},
        {QStringLiteral("Work"), QStringLiteral("Work "), false},
        {QStringLiteral("\u212b"), QStringLiteral("\u00c5"), true},  // Angstrom sign and A-ring
        {QStringLiteral("\ufb01"), QStringLiteral("fi"), false},     // compatibility only
    };
    for (const auto& c : cases) {
        // Both spellings of an accented letter count as one name, while case, trailing spaces and
        // ligatures still tell names apart.
        EXPECT_EQ(sameCategoryName(c.a, c.b), c.same) << c.a.toStdString() << " / " << c.b.toStdString();
    }
}

TEST(CategoryCoding, StatusRawValues) {
    for (auto s : {Category::EmbeddingStatus::pending, Category::EmbeddingStatus::ready,
                   Category::EmbeddingStatus::failed}) {
        EXPECT_EQ(embeddingStatusFromRawValue(rawValue(s)), s);
    }
    // Raw values are case-sensitive. Unknown text gives an empty optional here, and it is the
    // document decoder that turns such a status into an error.
    EXPECT_FALSE(embeddingStatusFromRawValue(QStringLiteral("Ready")).has_value());
}
