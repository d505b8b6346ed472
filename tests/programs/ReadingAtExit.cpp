// sorvane-test-reading-at-exit HOW FILE [HOLD_MS]: reads FILE once to its
// end, queues many more readings of it and quits as the program does while
// one of them runs, with the exit handlers held open HOLD_MS (default 3000)
// by one registered before anything else, so that a reader running on would
// meet what the exit destroyed (reported by AddressSanitizer when it shows).
// Such a reader also says so itself: a probe queued after each reading counts
// the readings passed, and one passed while the exit holds is reported. HOW:
// classification or preview, the text the file is read for; rtf-preview first
// writes FILE, a long RTF document, and reads it for the preview; outlasting
// reads for classification behind a reading that outlasts the quit's limit
// (it waits until the exit holds). Whoever runs it expects status 0 and
// nothing on standard output or error.
#include "extraction/FileContentExtractor.h"
#include "model/QuitWork.h"
#include "platform/Async.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace sorvane;

namespace {

int holdMilliseconds = 3000;
std::atomic_int readingsPassed{0};
std::atomic_bool exitHolds{false};

void holdExitOpen() {
    exitHolds.store(true);
    const int before = readingsPassed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds));
    if (readingsPassed.load() != before) std::fputs("readings went on while the process exited\n", stderr);
}

bool writeLongRtf(const QString& path) {
    QByteArray document("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n");
    for (int i = 0; i < 3000; ++i) {
        document += "\\pard The quarterly report lists every invoice paid in March, line " +
                    QByteArray::number(i) + ", with caf\\'e9 receipts and travel.\\par\n";
    }
    document += "}\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(document) == document.size();
}

}  // namespace

int main(int argc, char* argv[]) {
    // First: handlers registered later (the statics the reading builds) run
    // before it, so the reading's objects are gone while it holds.
    std::atexit(holdExitOpen);
    if (argc < 3) {
        std::fputs(
            "usage: sorvane-test-reading-at-exit classification|preview|rtf-preview|outlasting FILE "
            "[HOLD_MS]\n",
            stderr);
        return 2;
    }
    if (argc > 3) holdMilliseconds = std::atoi(argv[3]);
    const bool rtf = std::strcmp(argv[1], "rtf-preview") == 0;
    const bool preview = rtf || std::strcmp(argv[1], "preview") == 0;
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (rtf && !writeLongRtf(path)) {
        std::fputs("could not write the document\n", stderr);
        return 2;
    }
    const FileItem file(QUrl::fromLocalFile(path));

    // Held by a task that is never resumed, as the classification's and the
    // preview's extractors are after the quit.
    auto* extractor = new FileContentExtractor();
    const auto reading = [&] {
        return preview ? extractor->extractPreviewText(file) : extractor->extractContentLegacy(file);
    };
    if (runToCompletion(reading()).isEmpty()) {
        std::fputs("the document gave no text\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "outlasting") == 0) {
        extractor->runOnActor([] {
            while (!exitHolds.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            readingsPassed.fetch_add(1);
            return QString();
        });
    }
    // Left running: one is under way whenever the quit comes. Text files are
    // read on the shared pool, the rest on the extractor's own thread.
    const auto probe = [] {
        readingsPassed.fetch_add(1);
        return QString();
    };
    for (int i = 0; i < 100; ++i) {
        new QCoro::Task<QString>(reading());
        if (rtf) extractor->runOnSharedPool(probe);
        else extractor->runOnActor(probe);
    }

    if (!QuitWork::finish(std::chrono::seconds(2))) QuitWork::endWithoutStaticDestructors(0);
    return 0;
}
