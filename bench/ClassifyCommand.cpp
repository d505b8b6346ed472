// classify: the real pipeline for a list of files, as the application runs one
// batch, one line per file:
//   {"file": "...", "category": "...", "confidence": <float>, "top": [{"name": "...",
//    "similarity": <float>, "confidence": <float>}, ...], "isEnglish": true|false,
//    "readable": true|false, "ms": <float>}
// classify-perf: its timings against plain model runs and its memory.
// classify-labelled: how many labelled documents land in the right category.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "classification/AppStateLink.h"
#include "classification/ONNXAIService.h"
#include "model/CategoryStore.h"
#include "model/CategoryDefaults.h"
#include "model/SettingsManager.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace sorvane;

namespace {

using namespace sorvane::bench;

// The least application state the service needs here: it drops the category-generation signal and
// answers the lazy-store question with the value fixed at construction.
class BenchAppState : public AppStateLink {
public:
    explicit BenchAppState(bool lazy) : lazy_(lazy) {}
    void setIsGeneratingCategories(bool) override {}
    bool useLazyCategoryStore() const override { return lazy_; }

private:
    bool lazy_;
};

// Rounds to three decimals for the output: 12.34567 becomes 12345.67, then 12346, then 12.346.
double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

// A service wired as the application wires it, its model loaded at once.
struct Pipeline {
    // Manual loading leaves the load to the explicit call below, so a command can ask
    // isAvailable() as soon as the constructor returns.
    explicit Pipeline(bool lazyStore) : appState(lazyStore), service(ONNXAIService::ModelLoading::manual) {
        service.loadModel();
        service.setAppState(&appState);
    }
    // Must stay declared before service. The service is given a pointer to it, and members are
    // destroyed in reverse order, so the state outlives its user.
    BenchAppState appState;
    ONNXAIService service;
};

// Builds the result as an object so that classify-labelled can add its own keys. QJsonObject sorts
// its keys by name, which is why the classify line, with its fixed order, is put together by hand
// in classifyLine instead.
QJsonObject suggestionJson(const QString& given, const FileSuggestion& s, double ms) {
    QJsonArray top;
    for (const ClassificationResult& r : s.topCategories) {
        top.append(QJsonObject{{"name", r.categoryName},
                               {"similarity", static_cast<double>(r.absoluteSimilarity)},
                               {"confidence", r.displayConfidence}});
    }
    return QJsonObject{{"file", given},   {"category", s.categoryName}, {"confidence", s.confidence},
                       {"top", top},      {"isEnglish", s.isEnglish},   {"readable", s.isContentReadable},
                       {"ms", round3(ms)}};
}

// The classify line. Other tools parse it, so its form is fixed: keys in this
// order, ", " and ": " separators.
QByteArray classifyLine(const QString& given, const FileSuggestion& s, double ms) {
    // Starts with the opening bracket, so a size above 1 means that an entry is already there and
    // a separator is due. Without any top categories the result is [].
    QByteArray top = "[";
    for (const ClassificationResult& r : s.topCategories) {
        if (top.size() > 1) top += ", ";
        top += "{\"name\": " + jsonString(r.categoryName) +
               ", \"similarity\": " + jsonNumber(r.absoluteSimilarity) +
               ", \"confidence\": " + jsonNumber(r.displayConfidence) + "}";
    }
    top += "]";
    // The time is written with exactly three decimals, so 5 ms appears as 5.000. The other numbers
    // use their shortest text, and similarity goes through the float overload so that it doesn't
    // gain digits from widening.
    return "{\"file\": " + jsonString(given) + ", \"category\": " + jsonString(s.categoryName) +
           ", \"confidence\": " + jsonNumber(s.confidence) + ", \"top\": " + top +
           ", \"isEnglish\": " + (s.isEnglish ? "true" : "false") +
           ", \"readable\": " + (s.isContentReadable ? "true" : "false") +
           ", \"ms\": " + QByteArray::number(round3(ms), 'f', 3) + "}\n";
}

// Makes the path absolute, so a relative argument is resolved against the current folder. The
// commands still print the path as it was given.
FileItem itemFor(const QString& path) {
    return FileItem(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// Only reports the message. The callers carry on after a failed preparation and classify with
// whatever the service has.
void reportPreparationError(const std::optional<QString>& error) {
    if (error) {
        std::fprintf(stderr, "sorvane-bench: failed to prepare batch classification: %s\n", qPrintable(*error));
    }
}

// Works with the user's own settings and categories, unlike the two commands below, which use a
// ScratchHome. Returns 2 when no file is given and 0 otherwise; a missing model is only a warning,
// since file-name rules then decide.
int classify(const QStringList& args) {
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: sorvane-bench classify FILE...\n");
        return 2;
    }
    SettingsManager settings;
    Pipeline pipeline(settings.useLazyCategoryStore());
    if (!pipeline.service.isAvailable())
        std::fprintf(stderr, "sorvane-bench: no model session; the file-name rules decide\n");
    // Prepared once for the whole list, because the list counts as one batch. It runs before the
    // first timer starts, so no file's ms includes it.
    reportPreparationError(QCoro::waitFor(pipeline.service.prepareForBatchClassification()));
    for (const QString& path : args) {
        QElapsedTimer timer;
        timer.start();
        // waitFor keeps the event loop running until the coroutine has its result, so files are
        // handled strictly one after another and the output follows the order of the arguments.
        const FileSuggestion suggestion = QCoro::waitFor(pipeline.service.suggestFolder(itemFor(path)));
        const QByteArray line = classifyLine(path, suggestion, elapsedMs(timer));
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        // Flushed for each line, so a tool reading from a pipe gets every result as soon as it is
        // ready.
        std::fflush(stdout);
    }
    // Lets the category store finish saving before the pipeline is destroyed and the process ends.
    pipeline.service.ensureCategoryStore()->waitForBackgroundSaves();
    return 0;
}

// Repeats a fixed paragraph and cuts it to the exact length. The same length gives the same text
// each time, which classifyPerf relies on when it builds the file and the direct model input from
// separate calls.
QString sampleText(qsizetype characters) {
    const QString paragraph = QStringLiteral(
        "The quarterly report summarises revenue, operating costs and the outlook for the "
        "coming months. Sales grew in every region, while shipping delays raised logistics "
        "expenses. The board approved the budget for the new warehouse and asked the finance "
        "team to review supplier contracts before the end of the year. ");
    QString text;
    while (text.size() < characters) text += paragraph;
    return text.left(characters);
}

// Replaces a file that already exists. False means that it could not be opened.
bool writeFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return true;
}

int classifyPerf(const QStringList& args) {
    // 21 runs by default and never fewer than 3. Text that is not a number converts to 0 and so
    // gives 3 as well.
    const int runs = args.isEmpty() ? 21 : std::max(3, args.first().toInt());
    // Declared before the pipeline so that the service is created with the scratch folders in
    // place and is gone before the old environment returns.
    ScratchHome home;
    Pipeline pipeline(false);
    if (!pipeline.service.isAvailable()) {
        std::fprintf(stderr, "sorvane-bench: classify-perf needs the model\n");
        return 1;
    }
    ONNXAIService& service = pipeline.service;

    // Warm the session and the tokenizer so that neither side pays for them.
    sorvane::runToCompletion(service.generateEmbeddingInternal(QStringLiteral("warm up")));

    // 1. suggestFolder for a 4,000-character text file against one model run of
    //    the same input.
    const QString textPath = home.path() + QStringLiteral("/report.txt");
    // The file holds the same text that goes into the direct model input below, so both sides of
    // the comparison process equal content.
    writeFile(textPath, sampleText(4000));
    const FileItem item = itemFor(textPath);
    // The ratio means something only while this call builds the same input as suggestFolder does
    // for the file. A change to how the service composes its input has to be carried over here.
    const QString input = ONNXAIService::classificationInput(item.name, sampleText(4000), item.type, true);
    // The scratch home has no categories yet, so the defaults are learned in this step. Done here,
    // that cost stays out of the first suggestFolder time.
    reportPreparationError(QCoro::waitFor(service.prepareForBatchClassification()));
    QElapsedTimer timer;
    std::vector<double> suggestTimes, modelTimes;
    // The two measurements alternate within one loop, so a slow spell of the machine affects both
    // sides and not just one.
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        QCoro::waitFor(service.suggestFolder(item));
        suggestTimes.push_back(elapsedMs(timer));
        timer.restart();
        sorvane::runToCompletion(service.generateEmbeddingInternal(input));
        modelTimes.push_back(elapsedMs(timer));
    }
    const double suggestMedian = median(suggestTimes);
    const double modelMedian = median(modelTimes);
    // The ratio is the cost of the whole path over the bare model run: 11.5 ms against 10 ms gives
    // 1.15. The target is printed for the reader of the line; the exit code does not depend on it.
    bench::printJsonLine(QJsonObject{{"bench", "suggest-folder-4000-characters"},
                                     {"runs", runs},
                                     {"medianMs", round3(suggestMedian)},
                                     {"modelRunMedianMs", round3(modelMedian)},
                                     {"ratio", round3(suggestMedian / modelMedian)},
                                     {"target", 1.15}});

    // 2. Resident memory while classifying 50 files in batches of 3.
    const QStringList topics = {
        "Invoice number 4411 for consulting services, total due 1,250.00, payment within 30 days.",
        "Flight booking confirmation: London to Rome, departure 08:15, seat 12C, baggage 23 kg.",
        "Installation guide: configure the network adapter and restart the system service.",
        "Meeting notes: project milestones, staffing plan and the client presentation schedule.",
        "Lecture notes on linear algebra: vectors, matrices, eigenvalues and homework exercises.",
        "Order confirmation: two pairs of running shoes, delivery expected on Friday.",
    };
    // Taken after the first part, so the loaded model and its warmed session are already included.
    // The distance from here to the peak is what classifying the files adds.
    const qint64 before = residentKiB();
    qint64 peak = before;
    QList<FileItem> files;
    for (int i = 0; i < 50; ++i) {
        const QString path = home.path() + QStringLiteral("/file%1.txt").arg(i);
        // Varies both topic and length: file 25 takes topic 25 % 6 = 1 and repeats it 1 + 25 % 20
        // = 6 times.
        writeFile(path, topics[i % topics.size()].repeated(1 + i % 20));
        files.append(itemFor(path));
    }
    // Each batch is prepared anew. The last one starts at 48 and is cut off at 50, so it holds two
    // files.
    for (int start = 0; start < files.size(); start += 3) {
        QCoro::waitFor(service.prepareForBatchClassification());
        for (int i = start; i < std::min<int>(start + 3, files.size()); ++i) {
            QCoro::waitFor(service.suggestFolder(files[i]));
            // Memory is sampled after each file, so the peak is the highest of these samples; a
            // rise that comes and goes within one call doesn't show.
            peak = std::max(peak, residentKiB());
        }
    }
    bench::printJsonLine(QJsonObject{{"bench", "resident-memory-50-files"},
                                     {"files", files.size()},
                                     {"beforeKiB", before},
                                     {"peakKiB", peak},
                                     {"afterKiB", residentKiB()}});
    // Finishes the saves of this part first, so that they don't run alongside the timed rounds
    // below.
    service.ensureCategoryStore()->waitForBackgroundSaves();

    // 3. Learning the 7 core defaults on first run (no categories file)
    //    against one model run per description; each round with a fresh home
    //    and service, both warmed by one embedding first.
    QStringList descriptions;
    // Flattens the descriptions of all default categories into one list, the texts that the plain
    // model runs embed for comparison.
    for (const auto& preset : CategoryDefaults::getDefaultCategories()) descriptions += preset.descriptions;
    // A round is costly, so there are a quarter as many as runs, but at least 3: 21 runs give 5
    // rounds, and 8 runs give 3.
    const int learnRounds = std::max(3, runs / 4);
    std::vector<double> learnTimes, runsTimes;
    for (int round = 0; round < learnRounds; ++round) {
        // Lies within the outer scratch home. When the round ends, the variables point at the
        // outer folder again, not at the user's.
        ScratchHome roundHome;
        Pipeline fresh(false);
        sorvane::runToCompletion(fresh.service.generateEmbeddingInternal(QStringLiteral("warm up")));
        timer.restart();
        // Times learning alone; loading the model and the warm-up embedding have already happened.
        // The plain runs that follow use the same service, so both times come from the same
        // session.
        reportPreparationError(QCoro::waitFor(fresh.service.prepareForBatchClassification()));
        learnTimes.push_back(elapsedMs(timer));
        timer.restart();
        for (const QString& text : descriptions)
            sorvane::runToCompletion(fresh.service.generateEmbeddingInternal(text));
        runsTimes.push_back(elapsedMs(timer));
        // Outside both timed stretches, and needed before the round ends, because roundHome then
        // deletes the folder along with its files.
        fresh.service.ensureCategoryStore()->waitForBackgroundSaves();
    }
    const double learnMs = median(learnTimes);
    const double runsMs = median(runsTimes);
    bench::printJsonLine(QJsonObject{{"bench", "learn-core-defaults"},
                                     {"descriptions", descriptions.size()},
                                     {"rounds", learnRounds},
                                     {"medianMs", round3(learnMs)},
                                     {"modelRunsMedianMs", round3(runsMs)},
                                     {"ratio", round3(learnMs / runsMs)},
                                     {"target", 1.10}});

    return 0;
}

// Returns 1 only when labels.tsv can't be read. Wrong categories don't change the exit code, so a
// caller has to take the score from the last line.
int classifyLabelled(const QStringList& args) {
    const QString folder = args.isEmpty()
                               ? QStringLiteral(SORVANE_SOURCE_DIR) + QStringLiteral("/tests/fixtures/labelled")
                               : args.first();
    QFile labels(folder + QStringLiteral("/labels.tsv"));
    if (!labels.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "sorvane-bench: cannot read %s\n", qPrintable(labels.fileName()));
        return 1;
    }
    QList<QPair<QString, QString>> cases;
    QTextStream in(&labels);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList parts = line.split(QLatin1Char('\t'));
        // A case is a file name, a tab and the expected category. A line with any other number of
        // tab-separated parts is passed over and doesn't count towards the total.
        if (parts.size() == 2) cases.append({parts[0], parts[1]});
    }

    // A first run: no categories file, so the 7 core defaults are learned.
    ScratchHome home;
    // The lazy store is switched off here whatever the user's settings say, so the score doesn't
    // depend on them.
    Pipeline pipeline(false);
    if (!pipeline.service.isAvailable())
        std::fprintf(stderr, "sorvane-bench: no model session; the file-name rules decide\n");
    reportPreparationError(QCoro::waitFor(pipeline.service.prepareForBatchClassification()));
    int correct = 0;
    for (const auto& [name, expected] : cases) {
        QElapsedTimer timer;
        timer.start();
        const FileSuggestion s =
            QCoro::waitFor(pipeline.service.suggestFolder(itemFor(folder + QLatin1Char('/') + name)));
        QJsonObject line = suggestionJson(name, s, elapsedMs(timer));
        line.insert(QStringLiteral("expected"), expected);
        // The names must match exactly, including case, so a renamed default category needs the
        // same change in labels.tsv.
        line.insert(QStringLiteral("correct"), s.categoryName == expected);
        bench::printJsonLine(line);
        if (s.categoryName == expected) ++correct;
    }
    // The model field tells whether the score comes from the model or from the file-name rules,
    // which is needed to compare two runs.
    bench::printJsonLine(QJsonObject{{"bench", "labelled"},
                                     {"correct", correct},
                                     {"total", cases.size()},
                                     {"model", pipeline.service.isAvailable()}});
    return 0;
}

}  // namespace

// These lines run as static initialisers. The macro builds each variable's name from the line
// number, so two registrations can't share a line.
SORVANE_BENCH_COMMAND("classify",
                      "FILE... - classify files as one batch with the user's categories (JSON lines)",
                      classify);
SORVANE_BENCH_COMMAND(
    "classify-perf",
    "[RUNS] - suggestFolder and category learning against plain model runs; memory over 50 files",
    classifyPerf);
SORVANE_BENCH_COMMAND("classify-labelled",
                      "[DIR] - share of labelled documents filed into their expected default category",
                      classifyLabelled);
