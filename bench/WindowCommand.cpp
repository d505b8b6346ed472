// window: the main window's speed, offscreen, one JSON line:
//   {"startToShownMs": ..., "startToFirstPaintMs": ..., "rows50Ms": ..., "rows500Ms": ...,
//    "rows500PaintMs": ..., "clear500Ms": ..., "classifyFiles": 9, "modelRunMs": ..., "classifyMs": ...,
//    "longestStallMs": ..., "longestStallModelRuns": ..., "longestStallModelRunMs": ...,
//    "mostModelRunsInAStall": ..., "mostOtherWorkInAStallMs": ..., "spinnerPaintsWhileLearning": ...,
//    "classifyWarmMs": ..., "longestStallWarmMs": ..., "longestStallWarmModelRuns": ...,
//    "longestStallWarmModelRunMs": ..., "mostModelRunsInAStallWarm": ..., "mostOtherWorkInAStallWarmMs": ...,
//    "withinTarget": true|false}
// Start is the process start (this program's static initialisation). Rows are
// timed from the assignment of the suggestions until every row is built and
// laid out. A stall is a gap between two turns of the main thread's event loop
// while the files are classified with the real model, once it is loaded:
// first in a fresh home (the categories' vectors are computed too), then
// again with the vectors ready ("Warm"). The longest stall of each run comes
// with the number and the time of the model runs it held; over all stalls,
// the most model runs one held and the most time one spent on other work.
// modelRunMs is the median of single model runs timed in the same process.
// The target, for every stall of both runs: at most one model run plus
// 100 ms (withinTarget). The spinner's paints while the first run learns the
// vectors show that "Preparing categories..." turns meanwhile.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "app/AppState.h"
#include "classification/ONNXAIService.h"
#include "platform/Async.h"
#include "ui/Theme.h"
#include "ui/main/ContentView.h"
#include "ui/main/FileListView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SuggestionsView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <functional>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace sorvane;

namespace {

using namespace sorvane::bench;

QElapsedTimer& processClock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock;
}
// Started before main().
const bool clockStarted = (processClock(), true);

double round1(double value) { return std::round(value * 10.0) / 10.0; }

// Runs the event loop until done() holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints of what it watches while `when` holds.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(std::function<bool()> when) : when_(std::move(when)) {}
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && when_()) ++paints;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> when_;
};

class FirstPaint : public QObject {
public:
    double at = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && at < 0) at = elapsedMs(processClock());
        return QObject::eventFilter(watched, event);
    }
};

QList<FileSuggestion> syntheticSuggestions(int count, const QString& folder) {
    static const QStringList categories = {"Finance & Invoices", "Work & Projects", "Travel", "Health",
                                           "Documents"};
    QList<FileSuggestion> list;
    for (int i = 0; i < count; ++i) {
        FileItem file(
            QUrl::fromLocalFile(folder + QStringLiteral("/document-%1.pdf").arg(i, 4, 10, QChar('0'))));
        FileSuggestion s;
        s.id = QUuid::createUuid();
        s.file = file;
        s.categoryName = categories[i % categories.size()];
        s.activeDestinationName = s.categoryName;
        s.suggestedFolder = s.categoryName;
        s.confidence = 0.3 + 0.7 * (i % 10) / 10.0;
        s.isContentReadable = true;
        s.isEnglish = true;
        for (int c = 0; c < 3; ++c) {
            ClassificationResult r;
            r.categoryName = categories[(i + c) % categories.size()];
            s.topCategories << r;
        }
        list << s;
    }
    return list;
}

struct RowTimes {
    double layout = 0;
    double paint = 0;
    double clear = 0;
};

// Builds and lays out `count` rows, paints them, then clears them.
RowTimes timeRows(AppState& state, ui::MainWindow& window, int count, const QString& folder) {
    state.clearAll();
    spinUntil([&] { return window.contentView()->showsEmptyFace(); }, 2000);
    QCoreApplication::processEvents();
    const QList<FileSuggestion> list = syntheticSuggestions(count, folder);
    QList<FileItem> files;
    for (const auto& s : list) files << s.file;

    ui::SuggestionsView* view = window.contentView()->fileList()->suggestionsView();
    QElapsedTimer timer;
    timer.start();
    state.setSelectedFiles(files);
    state.setSuggestions(list);
    spinUntil([&] { return view->rows().size() == count; }, 60000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const double layout = elapsedMs(timer);
    timer.restart();
    const QPixmap frame = window.grab();
    const double paint = elapsedMs(timer);
    Q_UNUSED(frame);
    // Clear All, until the rows are gone.
    timer.restart();
    state.clearAll();
    spinUntil([&] { return view->rows().isEmpty(); }, 60000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double clear = elapsedMs(timer);
    return {layout, paint, clear};
}

// A fresh process: from its start to the main window's show event and its
// first paint, with the real state object.
int runWindowStart(const QStringList& args) {
    Q_UNUSED(args);
    ScratchHome home;
    useCheckoutResourcesIfNeeded();
    ui::Theme::install();
    AppState state;
    ui::MainWindow window(state);
    double shownAt = -1;
    QObject::connect(&window, &ui::MainWindow::shown, [&] {
        if (shownAt < 0) shownAt = elapsedMs(processClock());
    });
    FirstPaint paint;
    window.contentView()->installEventFilter(&paint);
    window.show();
    if (!spinUntil([&] { return paint.at >= 0; }, 30000)) {
        std::fprintf(stderr, "window-start: the window was never painted\n");
        return 1;
    }
    printJsonLine(QJsonObject{{"startToShownMs", round1(shownAt)}, {"startToFirstPaintMs", round1(paint.at)}});
    return 0;
}

int runWindow(const QStringList& args) {
    const bool classify = !args.contains(QStringLiteral("--no-classify"));
    // Start-up in its own processes; the median of three.
    std::vector<double> shown, painted;
    for (int i = 0; i < 3; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("window-start")});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            std::fprintf(stderr, "window: the start-up run failed\n");
            return 1;
        }
        const QByteArray out = child.readAllStandardOutput().trimmed();
        const QJsonObject line = QJsonDocument::fromJson(out.split('\n').last()).object();
        shown.push_back(line.value(QStringLiteral("startToShownMs")).toDouble());
        painted.push_back(line.value(QStringLiteral("startToFirstPaintMs")).toDouble());
    }

    ScratchHome home;
    useCheckoutResourcesIfNeeded();
    logToStandardError();
    ui::Theme::install();

    const QString folder = home.path() + QStringLiteral("/inbox");
    QDir().mkpath(folder);
    // The rows on a state without a classifier, so that no model work shares
    // the main thread with them.
    RowTimes rows50, rows500;
    {
        AppState quiet{Classifier{}};
        ui::MainWindow rowsWindow(quiet);
        rowsWindow.resize(1000, 760);
        rowsWindow.show();
        spinUntil([&] { return rowsWindow.isVisible(); }, 2000);
        rows50 = timeRows(quiet, rowsWindow, 50, folder);
        rows500 = timeRows(quiet, rowsWindow, 500, folder);
    }

    if (!classify) {
        printJsonLine(QJsonObject{{"startToShownMs", round1(median(shown))},
                                  {"startToFirstPaintMs", round1(median(painted))},
                                  {"rows50Ms", round1(rows50.layout)},
                                  {"rows500Ms", round1(rows500.layout)},
                                  {"rows500PaintMs", round1(rows500.paint)},
                                  {"clear500Ms", round1(rows500.clear)}});
        return 0;
    }

    // Nine real files, classified with the real model.
    AppState state;
    auto* service = dynamic_cast<ONNXAIService*>(state.classifier().service.get());
    ui::MainWindow window(state);
    window.show();
    bool started = false;
    QObject::connect(service, &ONNXAIService::startupFinished, [&] { started = true; });
    if (!spinUntil([&] { return started; }, 120000) || !service->isModelLoaded()) {
        std::fprintf(stderr, "window: the model did not load\n");
        return 1;
    }
    QList<QUrl> urls;
    for (const char* name :
         {"docs/report.pdf", "docs/scan.pdf", "docs/report.docx", "docs/sheet.xlsx", "docs/slides.pptx",
          "docs/book.epub", "docs/invoice.png", "docs/invoice.jpg", "labelled/invoice_2024_0457.txt"}) {
        const QString source = QStringLiteral(SORVANE_SOURCE_DIR "/tests/fixtures/") + QLatin1String(name);
        const QString copy = folder + QLatin1Char('/') + QFileInfo(source).fileName();
        if (!QFile::copy(source, copy)) {
            std::fprintf(stderr, "window: cannot copy %s\n", qPrintable(source));
            return 1;
        }
        urls << QUrl::fromLocalFile(copy);
    }
    // The first run also computes the categories' vectors (a fresh home has
    // none); the second finds them ready and shows the files' own cost.
    struct Run {
        double ms = 0;
        double longestStall = 0;
        int stallModelRuns = 0;
        double stallModelMs = 0;  // the time of the model runs the stall held
        // Over every stall, not only the longest: the most model runs one
        // held, and the most time one spent on other work.
        int mostModelRuns = 0;
        double mostOtherWork = 0;
        int spinnerPaintsWhileLearning = 0;
        bool finished = false;
        // At most one model run, and no more than 100 ms of other work.
        bool withinTarget() const { return mostModelRuns <= 1 && mostOtherWork <= 100.0; }
    };
    auto classifyOnce = [&] {
        Run result;
        QElapsedTimer sinceTick;
        int runsAtTick = service->modelRunCount();
        double modelMsAtTick = service->modelRunMilliseconds();
        auto endOfGap = [&] {
            const double gap = elapsedMs(sinceTick);
            const int runs = service->modelRunCount() - runsAtTick;
            const double modelMs = service->modelRunMilliseconds() - modelMsAtTick;
            if (gap > result.longestStall) {
                result.longestStall = gap;
                result.stallModelRuns = runs;
                result.stallModelMs = modelMs;
            }
            result.mostModelRuns = std::max(result.mostModelRuns, runs);
            result.mostOtherWork = std::max(result.mostOtherWork, gap - modelMs);
            sinceTick.restart();
            runsAtTick = service->modelRunCount();
            modelMsAtTick = service->modelRunMilliseconds();
        };
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, endOfGap);
        // "Preparing categories..." with its turning spinner.
        PaintCounter learning([&] { return state.isGeneratingCategories(); });
        window.contentView()->fileList()->spinner()->installEventFilter(&learning);
        QElapsedTimer run;
        run.start();
        ticker.start();
        sinceTick.start();
        state.handleDroppedFiles(urls);
        result.finished = spinUntil(
            [&] { return !state.isProcessing() && state.suggestions().size() == urls.size(); }, 300000);
        endOfGap();
        ticker.stop();
        result.spinnerPaintsWhileLearning = learning.paints;
        result.ms = elapsedMs(run);
        return result;
    };
    const Run cold = classifyOnce();
    state.clearAll();
    const Run warm = cold.finished ? classifyOnce() : Run{};
    if (!cold.finished || !warm.finished) {
        std::fprintf(stderr, "window: classification did not finish\n");
        return 1;
    }
    // One model run, timed alone in this process (every run covers the full
    // 512 positions, so the text does not matter).
    std::vector<double> single;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        runToCompletion(service->generateEmbeddingInternal(QStringLiteral("Invoice for March, amount due.")));
        single.push_back(elapsedMs(timer));
    }
    const double modelRun = median(single);

    printJsonLine(QJsonObject{{"startToShownMs", round1(median(shown))},
                              {"startToFirstPaintMs", round1(median(painted))},
                              {"rows50Ms", round1(rows50.layout)},
                              {"rows500Ms", round1(rows500.layout)},
                              {"rows500PaintMs", round1(rows500.paint)},
                              {"clear500Ms", round1(rows500.clear)},
                              {"classifyFiles", static_cast<int>(urls.size())},
                              {"modelRunMs", round1(modelRun)},
                              {"classifyMs", round1(cold.ms)},
                              {"longestStallMs", round1(cold.longestStall)},
                              {"longestStallModelRuns", cold.stallModelRuns},
                              {"longestStallModelRunMs", round1(cold.stallModelMs)},
                              {"mostModelRunsInAStall", cold.mostModelRuns},
                              {"mostOtherWorkInAStallMs", round1(cold.mostOtherWork)},
                              {"spinnerPaintsWhileLearning", cold.spinnerPaintsWhileLearning},
                              {"classifyWarmMs", round1(warm.ms)},
                              {"longestStallWarmMs", round1(warm.longestStall)},
                              {"longestStallWarmModelRuns", warm.stallModelRuns},
                              {"longestStallWarmModelRunMs", round1(warm.stallModelMs)},
                              {"mostModelRunsInAStallWarm", warm.mostModelRuns},
                              {"mostOtherWorkInAStallWarmMs", round1(warm.mostOtherWork)},
                              {"withinTarget", cold.withinTarget() && warm.withinTarget()}});
    return 0;
}

}  // namespace

SORVANE_BENCH_WIDGET_COMMAND("window-start", "(offscreen) one start of the main window, for window",
                             runWindowStart);
SORVANE_BENCH_WIDGET_COMMAND(
    "window", "[--no-classify] (offscreen) start-up, row layout and main-thread stalls of the main window",
    runWindow);
