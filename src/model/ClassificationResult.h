#pragma once

#include <QList>
#include <QString>

namespace sorvane {

// One similarity behind a score, kept for diagnostics.
struct SimilarityEntry {
    QString categoryName;
    float similarity = 0.0f;
};

// One category scored for one file.
struct ClassificationResult {
    QString categoryName;
    float absoluteSimilarity = 0.0f;   // best dot product over the category's vectors
    double displayConfidence = 0.0;    // 0...1, as shown to the user
    QList<SimilarityEntry> debugInfo;  // every scored category, highest first
};

// The scored categories of one file, best first. Callers always get a top
// entry: an empty list yields "Documents" with zero scores.
struct ClassificationResults {
    QList<ClassificationResult> results;
    ClassificationResult topResult;

    ClassificationResults() : ClassificationResults(QList<ClassificationResult>{}) {}
    explicit ClassificationResults(QList<ClassificationResult> scored);
};

}  // namespace sorvane
