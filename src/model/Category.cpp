#include "model/Category.h"

#include "platform/Graphemes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace sorvane {

QString rawValue(Category::EmbeddingStatus status) {
    switch (status) {
    case Category::EmbeddingStatus::pending: return QStringLiteral("pending");
    case Category::EmbeddingStatus::ready: return QStringLiteral("ready");
    case Category::EmbeddingStatus::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

std::optional<Category::EmbeddingStatus> embeddingStatusFromRawValue(const QString& raw) {
    if (raw == QLatin1String("pending")) return Category::EmbeddingStatus::pending;
    if (raw == QLatin1String("ready")) return Category::EmbeddingStatus::ready;
    if (raw == QLatin1String("failed")) return Category::EmbeddingStatus::failed;
    return std::nullopt;
}

bool sameCategoryName(const QString& a, const QString& b) { return Graphemes::canonicallyEqual(a, b); }

namespace CategoryCoding {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 referenceEpochMSecs = 978307200000LL;
// Beyond about 300,000 years QDateTime arithmetic stops being meaningful; such
// times are clamped rather than failing the whole file.
constexpr double maxReferenceSeconds = 1e13;

// The JSON text is written by hand: QJsonDocument formats numbers as doubles
// (a float would not come back bit-identical) and writes NaN as null, which
// would make every later load fail.
class Writer {
public:
    explicit Writer(DateForm form) : form_(form) {}

    QByteArray document(const QList<Category>& categories) {
        out_.reserve(4096);
        array(0, categories, [this](const Category& c) { category(c); });
        out_ += '\n';
        return out_;
    }

private:
    void indent(int level) { out_.append(level * 4, ' '); }

    void key(int level, const char* name) {
        indent(level);
        out_ += '"';
        out_ += name;
        out_ += "\": ";
    }

    void string(const QString& text) {
        out_ += '"';
        const QByteArray utf8 = text.toUtf8();
        for (char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out_ += buffer;
                } else {
                    out_ += ch;
                }
            }
        }
        out_ += '"';
    }

    // Shortest text that reads back to the same float, whether the reader
    // parses it as a float or as a double narrowed to float; locale-free.
    void number(float value) {
        if (!std::isfinite(value)) {
            throw CategoryCodingError("A category vector holds a value that JSON cannot express");
        }
        if (value == 0.0f && std::signbit(value)) {
            // Readers (QJsonDocument among them) keep an integral -0 or -0.0 as
            // the integer 0; a negative value far below the smallest float
            // narrows back to -0.0f instead.
            out_ += "-1e-50";
            return;
        }
        char buffer[40];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        // For a few floats the shortest text lies so near a rounding boundary
        // that parsing it as a double and narrowing lands on the neighbour;
        // the double's own shortest text is exact for both kinds of reader.
        double parsed = 0.0;
        std::from_chars(buffer, result.ptr, parsed);
        if (static_cast<float>(parsed) != value) {
            result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
        }
        out_.append(buffer, result.ptr - buffer);
    }

    void number(double value) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr - buffer);
    }

    // One array, each element on its own line one level deeper; "[]" when empty.
    template <typename List, typename WriteElement>
    void array(int level, const List& list, WriteElement writeElement) {
        const auto size = std::ssize(list);
        if (size == 0) {
            out_ += "[]";
            return;
        }
        out_ += "[\n";
        for (std::ptrdiff_t i = 0; i < size; ++i) {
            indent(level + 1);
            writeElement(list[i]);
            out_ += i + 1 < size ? ",\n" : "\n";
        }
        indent(level);
        out_ += ']';
    }

    void vector(int level, const std::vector<float>& values) {
        array(level, values, [this](float value) { number(value); });
    }

    void date(const QDateTime& time) {
        // A category made without a time gets the time of writing, as a
        // category read without one does.
        const QDateTime when = time.isValid() ? time : QDateTime::currentDateTimeUtc();
        if (form_ == DateForm::iso8601) {
            string(toIso8601(when));
        } else {
            number(toReferenceSeconds(when));
        }
    }

    void category(const Category& c) {
        out_ += "{\n";
        key(2, "name");
        string(c.name);
        out_ += ",\n";
        key(2, "descriptions");
        array(2, c.descriptions, [this](const QString& text) { string(text); });
        out_ += ",\n";
        key(2, "embeddings");
        array(2, c.embeddings, [this](const std::vector<float>& values) { vector(3, values); });
        out_ += ",\n";
        key(2, "path");
        string(c.path);
        out_ += ",\n";
        key(2, "updatedAt");
        date(c.updatedAt);
        out_ += ",\n";
        key(2, "embeddingStatus");
        string(rawValue(c.embeddingStatus));
        out_ += '\n';
        indent(1);
        out_ += '}';
    }

    DateForm form_;
    QByteArray out_;
};

[[noreturn]] void fail(qsizetype index, const QString& what) {
    throw CategoryCodingError(
        QStringLiteral("Category %1: %2").arg(QString::number(index), what).toStdString());
}

bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

Category readCategory(const QJsonValue& element, qsizetype index, const QDateTime& readingTime) {
    if (!element.isObject()) fail(index, QStringLiteral("not an object"));
    const QJsonObject object = element.toObject();
    Category category;

    const QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isString()) fail(index, QStringLiteral("\"name\" is missing or not a string"));
    category.name = name.toString();

    const QJsonValue descriptions = object.value(QLatin1String("descriptions"));
    if (!descriptions.isArray()) {
        fail(index, QStringLiteral("\"descriptions\" is missing or not an array"));
    }
    for (const QJsonValue& d : descriptions.toArray()) {
        if (!d.isString()) fail(index, QStringLiteral("a description is not a string"));
        category.descriptions.append(d.toString());
    }

    const QJsonValue embeddings = object.value(QLatin1String("embeddings"));
    if (!isAbsent(embeddings)) {
        if (!embeddings.isArray()) fail(index, QStringLiteral("\"embeddings\" is not an array"));
        const QJsonArray vectors = embeddings.toArray();
        category.embeddings.reserve(vectors.size());
        for (const QJsonValue& v : vectors) {
            if (!v.isArray()) fail(index, QStringLiteral("an embedding is not an array"));
            const QJsonArray values = v.toArray();
            std::vector<float> vector;
            vector.reserve(values.size());
            for (const QJsonValue& x : values) {
                if (!x.isDouble()) fail(index, QStringLiteral("an embedding value is not a number"));
                // Fits when it rounds to a finite float: the shortest text of
                // the largest float lies a little above it as a double.
                const float f = static_cast<float>(x.toDouble());
                if (!std::isfinite(f)) {
                    fail(index, QStringLiteral("an embedding value does not fit a 32-bit float"));
                }
                vector.push_back(f);
            }
            category.embeddings.push_back(std::move(vector));
        }
    }

    const QJsonValue path = object.value(QLatin1String("path"));
    if (!isAbsent(path)) {
        if (!path.isString()) fail(index, QStringLiteral("\"path\" is not a string"));
        category.path = path.toString();
    }

    const QJsonValue updatedAt = object.value(QLatin1String("updatedAt"));
    if (isAbsent(updatedAt)) {
        category.updatedAt = readingTime;
    } else {
        if (!updatedAt.isDouble()) fail(index, QStringLiteral("\"updatedAt\" is not a number"));
        category.updatedAt = fromReferenceSeconds(updatedAt.toDouble());
    }

    const QJsonValue status = object.value(QLatin1String("embeddingStatus"));
    if (!isAbsent(status)) {
        if (!status.isString()) fail(index, QStringLiteral("\"embeddingStatus\" is not a string"));
        const auto parsed = embeddingStatusFromRawValue(status.toString());
        if (!parsed) fail(index, QStringLiteral("unknown \"embeddingStatus\" ") + status.toString());
        category.embeddingStatus = *parsed;
    }
    return category;
}

}  // namespace

QByteArray encodeDocument(const QList<Category>& categories, DateForm form) {
    return Writer(form).document(categories);
}

QList<Category> decodeDocument(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        throw CategoryCodingError(QStringLiteral("The data is not valid JSON (%1 at offset %2)")
                                      .arg(error.errorString(), QString::number(error.offset))
                                      .toStdString());
    }
    if (!document.isArray()) throw CategoryCodingError("The document is not a JSON array");
    const QJsonArray array = document.array();
    const QDateTime readingTime = QDateTime::currentDateTimeUtc();
    QList<Category> categories;
    categories.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        categories.append(readCategory(array.at(i), i, readingTime));
    }
    return categories;
}

double toReferenceSeconds(const QDateTime& time) {
    return static_cast<double>(time.toMSecsSinceEpoch() - referenceEpochMSecs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    if (std::isnan(seconds)) seconds = 0.0;
    seconds = std::clamp(seconds, -maxReferenceSeconds, maxReferenceSeconds);
    const qint64 msecs = std::llround(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(referenceEpochMSecs + msecs, QTimeZone::utc());
}

QString toIso8601(const QDateTime& time) {
    // Whole seconds (the fraction is dropped), always UTC with "Z", and
    // independent of the locale.
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second());
}

}  // namespace CategoryCoding

}  // namespace sorvane
