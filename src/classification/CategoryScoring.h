#pragma once

#include "model/Category.h"
#include "model/ClassificationResult.h"

#include <QList>
#include <QString>

#include <vector>

namespace sorvane {

struct DisplayConfidenceResult {
    QString categoryName;
    double displayConfidence = 0.0;
};

// Raw scores decide the order; display confidences (0.6 to 0.85 for scored
// categories) are only what the user is shown.
namespace CategoryScoring {

// The logistic curve of a clamped similarity, rounded to three decimals.
double curve(double x);

// Best dot product of the document vector over the category's vectors, from -1;
// a vector of another length scores 0. A non-finite result counts as 0 so that
// it never reaches a sort or a shown confidence.
float bestSimilarity(const std::vector<float>& document, const std::vector<std::vector<float>>& vectors);

// Display confidences in sorted order (highest similarity first, ties in input
// order). Logs and returns nothing for an empty list.
QList<DisplayConfidenceResult> calculateDisplayConfidence(const QList<SimilarityEntry>& similarities,
                                                          const QString& taskId);

// Scores every category that has vectors. Each result's display confidence is
// the one computed for its sorted position, so categories sharing a name each
// keep their own.
ClassificationResults classifyDocument(const std::vector<float>& documentEmbedding,
                                       const QList<Category>& categories, const QString& taskId);

}  // namespace CategoryScoring

}  // namespace sorvane
