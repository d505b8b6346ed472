#include "model/ClassificationResult.h"

#include <algorithm>

namespace sorvane {

ClassificationResults::ClassificationResults(QList<ClassificationResult> scored) : results(std::move(scored)) {
    // Stable, so equal scores keep the order the engine produced them in.
    std::stable_sort(results.begin(), results.end(),
                     [](const ClassificationResult& a, const ClassificationResult& b) {
                         return a.absoluteSimilarity > b.absoluteSimilarity;
                     });
    if (results.isEmpty()) {
        topResult = ClassificationResult{QStringLiteral("Documents"), 0.0f, 0.0, {}};
    } else {
        topResult = results.first();
    }
}

}  // namespace sorvane
