// sorvane-bench embed TEXT...: the sentence embedding of each text through the
// classification service, one line per text:
//   {"text": "...", "dim": N, "norm": <float>, "vector": [...], "ms": <float>}
// Other tools parse these lines, so their form is fixed: keys in this order,
// ", " and ": " separators. The model is found the way the application finds
// it; a build tree outside the checkout falls back to the checkout's
// resources/ folder.
#include "BenchCommand.h"

#include "classification/ONNXAIService.h"
#include "model/StructuredLogger.h"
#include "platform/ResourceLocator.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>

namespace {

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // strip the brackets
}

// Shortest text that reads back as the same float; null for values JSON
// cannot hold. Locale-independent.
QByteArray jsonFloat(double value) {
    if (!std::isfinite(value)) return "null";
    return QByteArray::number(value, 'g', 9);
}

struct Outcome {
    std::vector<float> vector;
    QString error;
};

// QCoro::waitFor never returns for a task that ends in an exception: catch it
// inside a coroutine.
// The text by reference and copied at once, the task named before it is
// awaited: gcc 12 destroys by-value coroutine parameters and temporaries of a
// co_await expression twice.
QCoro::Task<Outcome> attempt(sorvane::ONNXAIService& service, const QString& textArg) {
    const QString text = textArg;
    Outcome outcome;
    try {
        QCoro::Task<std::vector<float>> embedding = service.generateEmbeddingInternal(text);
        outcome.vector = co_await std::move(embedding);
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

int embed(const QStringList& args) {
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: sorvane-bench embed TEXT...\n");
        return 2;
    }
    // The service's log lines go to stderr here, where the user sees them.
    sorvane::StructuredLogger::setSink([](const sorvane::LogEntry& entry) {
        std::fprintf(stderr, "%s\n", entry.line.toUtf8().constData());
    });
    if (qEnvironmentVariableIsEmpty("SORVANE_RESOURCE_DIR") &&
        !sorvane::ResourceLocator::path(QStringLiteral("models/onnx_model/model"), QStringLiteral("onnx"))) {
        qputenv("SORVANE_RESOURCE_DIR", SORVANE_SOURCE_DIR "/resources");
    }
    sorvane::ONNXAIService service(sorvane::ONNXAIService::ModelLoading::manual);
    service.loadModel();
    if (!service.isModelLoaded()) {
        std::fprintf(stderr, "sorvane-bench embed: no model loaded\n");
        return 1;
    }
    int status = 0;
    for (const QString& text : args) {
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = QCoro::waitFor(attempt(service, text));
        if (!outcome.error.isNull()) {
            std::fprintf(stderr, "sorvane-bench embed: %s\n", qPrintable(outcome.error));
            status = 1;
            continue;
        }
        const std::vector<float>& vector = outcome.vector;
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        double sumOfSquares = 0;
        QByteArray values = "[";
        for (std::size_t i = 0; i < vector.size(); ++i) {
            if (i > 0) values += ", ";
            values += jsonFloat(vector[i]);
            sumOfSquares += static_cast<double>(vector[i]) * vector[i];
        }
        values += "]";
        const QByteArray line = "{\"text\": " + jsonString(text) +
                                ", \"dim\": " + QByteArray::number(static_cast<qulonglong>(vector.size())) +
                                ", \"norm\": " + jsonFloat(std::sqrt(sumOfSquares)) +
                                ", \"vector\": " + values +
                                ", \"ms\": " + QByteArray::number(ms, 'f', 3) + "}\n";
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

SORVANE_BENCH_COMMAND("embed", "TEXT... - the sentence embedding of each text, one JSON line each", embed);
