#include "app/AppState.h"

#include "classification/ONNXAIService.h"

namespace sorvane {

// The on-device model service: it prepares the category vectors before every
// batch and receives the state object once, as the last step of its creation.
DefaultClassifier makeDefaultClassifier() {
    auto service = std::make_shared<ONNXAIService>();
    ONNXAIService* raw = service.get();
    Classifier classifier;
    classifier.service = service;
    classifier.prepareForBatch = [raw] { return raw->prepareForBatchClassification(); };
    return {std::move(classifier), [raw](AppStateLink* appState) { raw->setAppState(appState); }};
}

}  // namespace sorvane
