#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane {

// One user category, identified by its exact name (compared in NFC form).
struct Category {
    enum class EmbeddingStatus { pending, ready, failed };

    QString name;
    QStringList descriptions;
    std::vector<std::vector<float>> embeddings;  // one per description, once learned
    QString path;
    QDateTime updatedAt;
    EmbeddingStatus embeddingStatus = EmbeddingStatus::pending;

    const QString& id() const { return name; }
};

QString rawValue(Category::EmbeddingStatus status);
std::optional<Category::EmbeddingStatus> embeddingStatusFromRawValue(const QString& raw);

// Exact name comparison under canonical equivalence.
bool sameCategoryName(const QString& a, const QString& b);

// A document that cannot be written or read; what() is the description.
class CategoryCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace CategoryCoding {

// How "updatedAt" is written: seconds since 2001-01-01 00:00:00 UTC for the
// categories file, ISO-8601 text for the reset backup.
enum class DateForm { referenceSeconds, iso8601 };

// Pretty-printed JSON array, members in the fixed order. Throws
// CategoryCodingError (and writes nothing) for a non-finite vector value.
QByteArray encodeDocument(const QList<Category>& categories, DateForm form = DateForm::referenceSeconds);
// All or nothing: throws CategoryCodingError when any element is bad.
QList<Category> decodeDocument(const QByteArray& json);

// Times are kept to the millisecond, QDateTime's precision.
double toReferenceSeconds(const QDateTime& time);
QDateTime fromReferenceSeconds(double seconds);
// "YYYY-MM-DDTHH:MM:SSZ": UTC, whole seconds (the fraction is dropped).
QString toIso8601(const QDateTime& time);

}  // namespace CategoryCoding

}  // namespace sorvane
