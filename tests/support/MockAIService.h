#pragma once

#include "classification/AIServiceProtocol.h"

#include <QObject>

#include <chrono>

namespace sorvane {

// A fixed-delay classifier that answers from the file name alone, for tests
// that drive the batch machinery without a model (kept out of the program).
// It has no signals or slots, so no meta-object.
class MockAIService : public QObject, public AIServiceProtocol {
public:
    explicit MockAIService(QObject* parent = nullptr);

    QCoro::Task<FileSuggestion> suggestFolder(const FileItem& file) override;
    bool isAvailable() const override { return available_; }
    QString engineName() const override { return QStringLiteral("Mock"); }

    void setAvailable(bool available) { available_ = available; }
    // Shorter delays keep tests quick; the default is half a second.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }

private:
    bool available_ = true;
    std::chrono::milliseconds delay_{500};
};

}  // namespace sorvane
