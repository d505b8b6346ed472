#pragma once

#include "model/StructuredLogger.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace sorvane {

// The process-wide switch of the inference diagnostics: on exactly when the
// environment holds DEBUG_INFERENCE=1 at its first read.
namespace DebugConfig {
bool debugInference();
// Re-reads the environment; only for tests, which start in their own process.
void resetForTesting();
}  // namespace DebugConfig

struct EmbeddingDebugInfo {
    QString text;
    std::vector<float> embedding;
    QString sha256Hash;
    int length = 0;
    std::vector<float> firstValues;
    QDateTime timestamp;
};

struct CategoryDebugResult {
    QString name;
    QString embeddingSHA256;
    float similarity = 0.0f;
    double softmaxConfidence = 0.0;
};

struct ClassificationDebugInfo {
    QString documentText;
    QString documentEmbeddingSHA256;
    QList<CategoryDebugResult> categoryResults;
    QString finalCategory;
    double finalConfidence = 0.0;
    QDateTime timestamp;
};

// What the scoring hands over for one scored category.
struct CategoryDebugInput {
    QString name;
    std::vector<float> embedding;
    float similarity = 0.0f;
    double confidence = 0.0;
};

// Opt-in checks for degenerate embeddings. Main thread only; findings go to the
// log and never change a vector, a score or a suggestion.
class DebugEmbeddingManager {
public:
    static DebugEmbeddingManager& shared();

    DebugEmbeddingManager();
    virtual ~DebugEmbeddingManager() = default;

    virtual void logEmbeddingInternal(const QString& text, const std::vector<float>& embedding);
    virtual void logClassificationInternal(const QString& documentText,
                                           const std::vector<float>& documentEmbedding,
                                           const QList<CategoryDebugInput>& categoryResults,
                                           const QString& finalCategory, double finalConfidence);
    virtual QCoro::Task<void> performSanityTestsInternal();
    virtual void logExecutionProvidersInternal(const QStringList& providers);
    virtual QCoro::Task<void> checkEmbeddingConsistency(const QString& text,
                                                        const std::vector<float>& embedding);

    static QString sha256Hash(const std::vector<float>& values);
    static float calculateVariance(const std::vector<float>& values);
    static float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);
    // Shortest text that reads back as the same float, with at least one
    // decimal; exponent form below 0.0001.
    static QString formatFloat(float value);

    static constexpr int maxHistorySize = 100;

    const QList<EmbeddingDebugInfo>& embeddingHistory() const { return embeddingHistory_; }
    const QList<ClassificationDebugInfo>& classificationHistory() const { return classificationHistory_; }

protected:
    virtual void validateEmbedding(const EmbeddingDebugInfo& info);
    virtual void validateClassification(const ClassificationDebugInfo& info);

private:
    StructuredLogger logger_;
    QList<EmbeddingDebugInfo> embeddingHistory_;
    QList<ClassificationDebugInfo> classificationHistory_;
    QHash<QString, std::vector<float>> embeddingConsistencyCache_;
};

}  // namespace sorvane
