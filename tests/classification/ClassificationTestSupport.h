#pragma once

// Shared set-up of the classification tests: a resource folder holding (or
// not holding) the tiny test model, a stand-in for the application state and
// categories files written by hand.

#include "classification/AppStateLink.h"
#include "classification/ONNXAIService.h"
#include "model/Category.h"
#include "model/CategoryCacheManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace sorvane::test {

// Points the resource lookup at one folder and the current directory at
// another for the lifetime of the object.
class ScopedPlace {
public:
    ScopedPlace(const QString& resourceDir, const QString& currentDir)
        : savedEnv_(qgetenv("SORVANE_RESOURCE_DIR")), savedDir_(QDir::currentPath()) {
        qputenv("SORVANE_RESOURCE_DIR", QFile::encodeName(resourceDir));
        QDir::setCurrent(currentDir);
    }
    ~ScopedPlace() {
        if (savedEnv_.isNull()) qunsetenv("SORVANE_RESOURCE_DIR");
        else qputenv("SORVANE_RESOURCE_DIR", savedEnv_);
        QDir::setCurrent(savedDir_);
    }

private:
    QByteArray savedEnv_;
    QString savedDir_;
};

// Points SORVANE_RESOURCE_DIR at a folder with models/onnx_model/ holding the
// given model of tests/fixtures/models/tiny (an empty name: no model at all).
class ModelResources {
public:
    explicit ModelResources(const QString& modelFile = QStringLiteral("model.onnx")) {
        saved_ = qgetenv("SORVANE_RESOURCE_DIR");
        const QString folder = dir_.path() + QStringLiteral("/models/onnx_model");
        QDir().mkpath(folder);
        const QString tiny = fixturePath(QStringLiteral("models/tiny/"));
        if (!modelFile.isEmpty()) QFile::copy(tiny + modelFile, folder + QStringLiteral("/model.onnx"));
        QFile::copy(tiny + QStringLiteral("vocab.txt"), folder + QStringLiteral("/vocab.txt"));
        qputenv("SORVANE_RESOURCE_DIR", QFile::encodeName(dir_.path()));
    }
    ~ModelResources() {
        if (saved_.isNull()) qunsetenv("SORVANE_RESOURCE_DIR");
        else qputenv("SORVANE_RESOURCE_DIR", saved_);
    }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

class FakeAppState : public AppStateLink {
public:
    explicit FakeAppState(bool lazy = false) : lazy_(lazy) {}
    void setIsGeneratingCategories(bool generating) override {
        generating_ = generating;
        history.append(generating);
        if (onChange) onChange(generating);
    }
    bool useLazyCategoryStore() const override { return lazy_; }
    bool generating() const { return generating_; }

    QList<bool> history;
    // Runs inside each write of the flag, e.g. to act exactly when a
    // generation starts.
    std::function<void(bool)> onChange;

private:
    bool lazy_;
    bool generating_ = false;
};

inline Category readyCategory(const QString& name, QStringList descriptions,
                              std::vector<std::vector<float>> vectors) {
    Category c;
    c.name = name;
    c.descriptions = std::move(descriptions);
    c.embeddings = std::move(vectors);
    c.path = QStringLiteral("/tmp/") + name;
    c.updatedAt = QDateTime::currentDateTimeUtc();
    c.embeddingStatus = Category::EmbeddingStatus::ready;
    return c;
}

inline QString categoriesFile() { return CategoryCacheManager::defaultCacheFilePath(); }

inline void writeCategoriesFile(const QList<Category>& categories) { CategoryCacheManager().save(categories); }

inline void writeRawCategoriesFile(const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(categoriesFile()).path());
    QFile file(categoriesFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QList<Category> readCategoriesFile() { return CategoryCacheManager().load(); }

inline QByteArray rawCategoriesFile() {
    QFile file(categoriesFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// A service with its model loaded now (or failed to load), wired to appState.
struct ServiceUnderTest {
    explicit ServiceUnderTest(FakeAppState& appState) : service(ONNXAIService::ModelLoading::manual) {
        service.loadModel();
        service.setAppState(&appState);
    }
    ~ServiceUnderTest() { service.ensureCategoryStore()->waitForBackgroundSaves(); }
    ONNXAIService service;
};

}  // namespace sorvane::test
