// sorvane-bench embed-perf [RUNS]: speed and memory of the sentence-embedding
// path, one JSON line per measure:
//   model-load       load time of the model and resident memory after it
//   tokenize         4,000 characters of English prose (target < 2 ms)
//   embed            one embedding through the service against a bare ONNX
//                    Runtime run of the same model, inputs and options
//                    (target: within 10 %). Each is timed alone: the service
//                    is gone before the bare session is made, since two
//                    sessions' thread pools slow each other down.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "classification/ONNXAIService.h"
#include "platform/Graphemes.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#if __has_include(<onnxruntime_cxx_api.h>) && defined(ORT_API_VERSION)
#include <onnxruntime_cxx_api.h>
#define SORVANE_BENCH_WITH_ORT 1
#else
#define SORVANE_BENCH_WITH_ORT 0
#endif

namespace {

using namespace sorvane::bench;

const char* const kProse =
    "The committee met on a grey Tuesday morning to review the annual budget, and the "
    "discussion quickly turned to the rising cost of maintaining the old library building. "
    "Several members argued that the roof, which had leaked through two winters, could no "
    "longer be patched; others pointed out that a full replacement would consume nearly a "
    "third of the funds set aside for new books, computers and the children's reading "
    "programme. After an hour of careful debate, the chair proposed a compromise: repair the "
    "worst sections now, apply for a regional heritage grant before the end of March, and "
    "revisit the question in the autumn, when the insurance assessment would be complete. ";

// 4,000 characters of prose, cut at a character boundary.
QString prose4000() {
    QString text;
    while (sorvane::Graphemes::count(text) < 4000) text += QString::fromUtf8(kProse);
    return sorvane::Graphemes::prefix(text, 4000);
}

int embedPerf(const QStringList& args) {
    const int runs = args.isEmpty() ? 30 : std::max(1, args.first().toInt());
    logToStandardError();
    useCheckoutResourcesIfNeeded();

    // Model load and memory.
    const qint64 rssBefore = residentKiB();
    std::optional<sorvane::ONNXAIService> owner;
    owner.emplace(sorvane::ONNXAIService::ModelLoading::manual);
    sorvane::ONNXAIService& service = *owner;
    QElapsedTimer timer;
    timer.start();
    service.loadModel();
    const double loadMs = elapsedMs(timer);
    if (!service.isModelLoaded()) {
        std::fprintf(stderr, "sorvane-bench embed-perf: no model loaded\n");
        return 1;
    }
    const qint64 rssAfter = residentKiB();
    sorvane::bench::printJsonLine({
        {QStringLiteral("bench"), QStringLiteral("model-load")},
        {QStringLiteral("model"), service.modelPath()},
        {QStringLiteral("ms"), loadMs},
        {QStringLiteral("rss_before_kb"), rssBefore},
        {QStringLiteral("rss_after_load_kb"), rssAfter},
    });

    // Tokenizing (the vocabulary is read on first use, outside the timing).
    const QString text = prose4000();
    const sorvane::HuggingFaceBERTTokenizer& tokenizer = service.tokenizer();
    std::vector<double> tokenizeMs;
    sorvane::HuggingFaceBERTTokenizer::Encoding encoding;
    for (int i = 0; i < std::max(runs, 200); ++i) {
        timer.restart();
        encoding = tokenizer.tokenize(text);
        tokenizeMs.push_back(elapsedMs(timer));
    }
    const double tokenizeMedian = median(tokenizeMs);
    sorvane::bench::printJsonLine({
        {QStringLiteral("bench"), QStringLiteral("tokenize")},
        {QStringLiteral("chars"), 4000},
        {QStringLiteral("tokens"), static_cast<qint64>(std::count(encoding.attentionMask.begin(),
                                                                  encoding.attentionMask.end(), 1))},
        {QStringLiteral("median_ms"), tokenizeMedian},
        {QStringLiteral("max_ms"), *std::max_element(tokenizeMs.begin(), tokenizeMs.end())},
        {QStringLiteral("target_ms"), 2},
        {QStringLiteral("ok"), tokenizeMedian < 2.0},
    });

#if SORVANE_BENCH_WITH_ORT
    // The service alone first, warmed by one run.
    (void)sorvane::runToCompletion(service.generateEmbeddingInternal(text));
    std::vector<double> serviceMs, bareMs;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        (void)sorvane::runToCompletion(service.generateEmbeddingInternal(text));
        serviceMs.push_back(elapsedMs(timer));
    }
    const QString modelPath = service.modelPath();
    owner.reset();  // its session and threads end here

    // Then the bare run alone: same model file, default options, the same ids and mask.
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
    Ort::SessionOptions options;
    Ort::Session bare(env, QFile::encodeName(modelPath).constData(), options);
    const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::vector<int64_t> shape = {1, 512};
    const char* inputNames[] = {"input_ids", "attention_mask"};
    const char* outputNames[] = {"sentence_embedding"};
    auto bareRun = [&] {
        // Same work as the service: widen, wrap, run, copy the floats out.
        std::vector<int64_t> ids(encoding.inputIds.begin(), encoding.inputIds.end());
        std::vector<int64_t> mask(encoding.attentionMask.begin(), encoding.attentionMask.end());
        Ort::Value inputs[] = {
            Ort::Value::CreateTensor<int64_t>(cpu, ids.data(), ids.size(), shape.data(), shape.size()),
            Ort::Value::CreateTensor<int64_t>(cpu, mask.data(), mask.size(), shape.data(), shape.size()),
        };
        auto outputs = bare.Run(Ort::RunOptions{nullptr}, inputNames, inputs, 2, outputNames, 1);
        const float* data = outputs[0].GetTensorData<float>();
        return std::vector<float>(data, data + outputs[0].GetTensorTypeAndShapeInfo().GetElementCount());
    };

    (void)bareRun();
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        (void)bareRun();
        bareMs.push_back(elapsedMs(timer));
    }
    const double serviceMedian = median(serviceMs);
    const double bareMedian = median(bareMs);
    const double ratio = bareMedian > 0 ? serviceMedian / bareMedian : 0;
    sorvane::bench::printJsonLine({
        {QStringLiteral("bench"), QStringLiteral("embed")},
        {QStringLiteral("runs"), runs},
        {QStringLiteral("service_median_ms"), serviceMedian},
        {QStringLiteral("bare_median_ms"), bareMedian},
        {QStringLiteral("ratio"), ratio},
        {QStringLiteral("target_ratio"), 1.10},
        {QStringLiteral("ok"), ratio <= 1.10},
        {QStringLiteral("note"), QStringLiteral("service time includes tokenizing the 4,000-character text")},
    });
#else
    std::fprintf(stderr, "sorvane-bench embed-perf: built without ONNX Runtime, no bare run\n");
#endif
    return 0;
}

}  // namespace

SORVANE_BENCH_COMMAND("embed-perf", "[RUNS] - model load time and memory, tokenizing speed, embedding vs a bare ONNX Runtime run",
                      embedPerf);
