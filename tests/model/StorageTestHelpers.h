#pragma once

#include "model/Category.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <vector>

namespace sorvane::test {

// Runs a coroutine to completion and rethrows its error.
template <typename T>
T runTask(QCoro::Task<T>&& task) {
    return runToCompletion(std::move(task));
}

inline Category makeCategory(const QString& name,
                             const QStringList& descriptions = {QStringLiteral("about it")},
                             Category::EmbeddingStatus status = Category::EmbeddingStatus::pending,
                             std::vector<std::vector<float>> embeddings = {}, const QString& path = {}) {
    Category category;
    category.name = name;
    category.descriptions = descriptions;
    category.embeddings = std::move(embeddings);
    category.path = path.isEmpty() ? QStringLiteral("/srv/%1").arg(name) : path;
    category.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    category.embeddingStatus = status;
    return category;
}

inline Category readyCategory(const QString& name, float value = 0.5f,
                              const QStringList& descriptions = {QStringLiteral("about it")}) {
    return makeCategory(name, descriptions, Category::EmbeddingStatus::ready, {std::vector<float>(4, value)});
}

inline QStringList namesOf(const QList<Category>& categories) {
    QStringList names;
    for (const Category& category : categories) names.append(category.name);
    return names;
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Files in `folder` whose names start with `prefix`.
inline QStringList filesStartingWith(const QString& folder, const QString& prefix) {
    return QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace sorvane::test
