// sorvane-bench embed TEXT...: the sentence embedding of each text through the
// classification service, one line per text:
//   {"text": "...", "dim": N, "norm": <float>, "vector": [...], "ms": <float>}
// Other tools parse these lines, so their form is fixed: keys in this order,
// ", " and ": " separators. The model is found the way the application finds
// it; a build tree outside the checkout falls back to the checkout's
// resources/ folder.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "classification/ONNXAIService.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>

namespace {

using namespace sorvane::bench;

int embed(const QStringList& args) {
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: sorvane-bench embed TEXT...\n");
        return 2;
    }
    logToStandardError();
    useCheckoutResourcesIfNeeded();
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
        std::vector<float> vector;
        try {
            vector = sorvane::runToCompletion(service.generateEmbeddingInternal(text));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sorvane-bench embed: %s\n", e.what());
            status = 1;
            continue;
        }
        const double ms = elapsedMs(timer);
        double sumOfSquares = 0;
        QByteArray values = "[";
        for (std::size_t i = 0; i < vector.size(); ++i) {
            if (i > 0) values += ", ";
            values += jsonNumber(vector[i]);
            sumOfSquares += static_cast<double>(vector[i]) * vector[i];
        }
        values += "]";
        const QByteArray line = "{\"text\": " + jsonString(text) +
                                ", \"dim\": " + QByteArray::number(static_cast<qulonglong>(vector.size())) +
                                ", \"norm\": " + jsonNumber(static_cast<float>(std::sqrt(sumOfSquares))) +
                                ", \"vector\": " + values + ", \"ms\": " + QByteArray::number(ms, 'f', 3) +
                                "}\n";
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

SORVANE_BENCH_COMMAND("embed", "TEXT... - the sentence embedding of each text, one JSON line each", embed);
