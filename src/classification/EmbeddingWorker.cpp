/*
 * Turns a list of texts into vectors of the same count and order, one inference after another. A
 * failing text costs only its own entry, while a vanished service ends the run with an exception
 * and drops the vectors gathered so far. Other code can run during each co_await, so the service
 * pointer is checked afresh in each round.
 */
#include "classification/EmbeddingWorker.h"

#include "classification/ONNXAIService.h"
#include "model/StructuredLogger.h"

#include <QCoroTimer>
#include <QTimer>

namespace sorvane {

DomainError EmbeddingWorkerError::serviceNotAvailable() {
    return DomainError(QStringLiteral("EmbeddingWorkerError"), 1, QStringLiteral("ONNX service not available"));
}

EmbeddingWorker::EmbeddingWorker(ONNXAIService* service) : onnxService_(service) {}

QCoro::Task<std::vector<std::vector<float>>> EmbeddingWorker::generateEmbeddings(const QStringList& textsArg,
                                                                                 const QString& taskId) {
    // Copied before the first suspension; the caller's list need not outlive it.
    const QStringList texts = textsArg;
    const StructuredLogger logger(taskId, LogCategory::embedding);
    // Checked before the loop as well, so even an empty list throws when the service is gone.
    if (onnxService_.isNull()) {
        logger.error([] { return QStringLiteral("ONNX service not available"); });
        throw EmbeddingWorkerError::serviceNotAvailable();
    }

    std::vector<std::vector<float>> vectors;
    vectors.reserve(static_cast<size_t>(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QPointer<ONNXAIService> service = onnxService_;
        if (service.isNull()) {
            logger.error([] { return QStringLiteral("ONNX service not available"); });
            throw EmbeddingWorkerError::serviceNotAvailable();
        }
        QString failure;
        try {
            // Named before it is awaited: gcc 12 destroys temporaries of a
            // co_await expression (here the argument's copy) twice.
            QCoro::Task<std::vector<float>> embedding = service->generateEmbeddingInternal(texts[i]);
            std::vector<float> vector = co_await std::move(embedding);
            vectors.push_back(std::move(vector));
        } catch (const DomainError& e) {
            failure = e.description();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Tests isNull, not isEmpty, so that an exception with an empty what() still counts as a
        // failure.
        if (!failure.isNull()) {
            logger.error([i, failure] {
                return QStringLiteral("Failed to generate embedding for text ") + QString::number(i) +
                       QStringLiteral(": ") + failure;
            });
            // An empty vector holds the place, so result i still belongs to text i.
            vectors.emplace_back();
            continue;
        }
        // Counts positions, not successes: 12 texts pause after indexes 4 and 9, and a failure at
        // index 4 skips that pause.
        if ((i + 1) % 5 == 0) {
            // Let other waiting work of the main thread run between texts.
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await turn;
        }
    }
    co_return vectors;
}

}  // namespace sorvane
