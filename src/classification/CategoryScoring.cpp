/*
 * Turns embedding similarities into a ranked category list with confidences fit for display.
 * classifyDocument takes the best dot product per category, sorts the pairs and hands the sorted
 * list to calculateDisplayConfidence, which sorts it again with the same stable sort. The second
 * pass therefore changes nothing, and index i means the same category in both lists. No state is
 * kept between calls.
 */
#include "classification/CategoryScoring.h"

#include "model/StructuredLogger.h"

#include <algorithm>
#include <cmath>

namespace sorvane::CategoryScoring {

namespace {

// With these constants the curve runs from 0.604 at similarity 0 through 0.725 at the midpoint
// 0.35 to 0.85 at 1.
constexpr double kMidpoint = 0.35;
constexpr double kSteepness = 12.0;
constexpr double kFloor = 0.6;
constexpr double kSpan = 0.25;

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Stable: equal similarities keep their input order.
QList<SimilarityEntry> sortedBySimilarity(QList<SimilarityEntry> pairs) {
    // Replaced before sorting, because a NaN breaks the strict ordering that std::stable_sort
    // requires of its comparator.
    for (SimilarityEntry& pair : pairs) pair.similarity = finiteOrZero(pair.similarity);
    std::stable_sort(pairs.begin(), pairs.end(), [](const SimilarityEntry& a, const SimilarityEntry& b) {
        return a.similarity > b.similarity;
    });
    return pairs;
}

}  // namespace

double curve(double x) {
    double clamped = x;
    if (!(clamped > 0.0)) clamped = 0.0;  // NaN lands here too
    if (clamped >= 1.0) clamped = 1.0;
    const double value = kFloor + kSpan / (1.0 + std::exp(-kSteepness * (clamped - kMidpoint)));
    return std::round(value * 1000.0) / 1000.0;
}

float bestSimilarity(const std::vector<float>& document, const std::vector<std::vector<float>>& vectors) {
    float best = -1.0f;
    for (const std::vector<float>& vector : vectors) {
        float score = 0.0f;
        if (vector.size() == document.size()) {
            for (size_t k = 0; k < document.size(); ++k) score += document[k] * vector[k];
        }
        // ">=" so that a NaN score is never taken.
        if (score >= best) best = score;
    }
    // NaN is never taken above, so only an infinite best becomes 0 here; without any vectors the
    // start value -1 is returned.
    return finiteOrZero(best);
}

QList<DisplayConfidenceResult> calculateDisplayConfidence(const QList<SimilarityEntry>& similarities,
                                                          const QString& taskId) {
    if (similarities.isEmpty()) {
        StructuredLogger(taskId, LogCategory::classification).error([] {
            return QStringLiteral("No similarities provided for display confidence");
        });
        return {};
    }

    const QList<SimilarityEntry> sorted = sortedBySimilarity(similarities);
    const qsizetype n = sorted.size();
    const float top = sorted[0].similarity;
    const float second = n >= 2 ? sorted[1].similarity : 0.0f;

    QList<DisplayConfidenceResult> results;
    results.reserve(n);
    double previous = 1.0;
    for (qsizetype i = 0; i < n; ++i) {
        double base = 0.0;
        if (n == 1) {
            base = curve(top);
        } else if (i == 0) {
            double margin = 0.0;
            // The lead over the runner-up lifts the winner: 0.5 against 0.4 gives a margin of 0.2
            // * 0.1 / 0.5 = 0.04, and curve(0.44) = 0.787.
            if (top > 0.0f) margin = 0.2 * static_cast<double>((top - second) / top);
            base = curve(0.8 * static_cast<double>(top) + margin);
        } else {
            const float ratio = top > 0.0f ? sorted[i].similarity / top : 0.0f;
            // The factor falls with rank: 0.8, 0.65, 0.5, 0.35, then 0.3 for the rest.
            const double factor = std::max(0.8 - 0.15 * static_cast<double>(i - 1), 0.3);
            base = curve(factor * static_cast<double>(ratio));
        }
        // Keeps the shown values falling with rank. For 0.5 and 0.4 the runner-up's base is
        // curve(0.64) = 0.843, above the winner's 0.787, so it gets 0.777 instead. Once 0.6 is
        // reached, later entries share it.
        double value = previous <= base ? previous - 0.01 : base;
        if (value < kFloor) value = kFloor;
        results.append({sorted[i].categoryName, value});
        previous = value;
    }
    return results;
}

ClassificationResults classifyDocument(const std::vector<float>& documentEmbedding,
                                       const QList<Category>& categories, const QString& taskId) {
    QList<SimilarityEntry> pairs;
    for (const Category& category : categories) {
        // A category without vectors gets no result at all, rather than one scored -1.
        if (category.embeddings.empty()) continue;
        pairs.append({category.name, bestSimilarity(documentEmbedding, category.embeddings)});
    }

    const QList<SimilarityEntry> sorted = sortedBySimilarity(pairs);
    const QList<DisplayConfidenceResult> display = calculateDisplayConfidence(sorted, taskId);

    QList<ClassificationResult> results;
    results.reserve(sorted.size());
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const double confidence = i < display.size() ? display[i].displayConfidence : 0.0;
        results.append({sorted[i].categoryName, sorted[i].similarity, confidence, sorted});
    }
    return ClassificationResults(std::move(results));
}

}  // namespace sorvane::CategoryScoring
