#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

namespace sorvane {

class ONNXAIService;
class DomainError;

namespace EmbeddingWorkerError {
DomainError serviceNotAvailable();  // "EmbeddingWorkerError" 1 "ONNX service not available"
}

// Embeds description sentences one after the other for the category-vector
// generation. Every inference has to run on the main thread with the service's
// session, so the worker is a main-thread coroutine: each inference starts in
// a turn of the event loop of its own (the window paints "Preparing
// categories..." in between), and the worker gives the loop one more turn
// after every fifth successful text.
class EmbeddingWorker {
public:
    explicit EmbeddingWorker(ONNXAIService* service);

    // One vector per text, in order; an entry is empty when that text's
    // embedding failed. Throws EmbeddingWorkerError 1 when the service is gone.
    QCoro::Task<std::vector<std::vector<float>>> generateEmbeddings(const QStringList& texts,
                                                                    const QString& taskId);

private:
    QPointer<ONNXAIService> onnxService_;
};

}  // namespace sorvane
