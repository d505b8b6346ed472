// sorvane-test-reading-at-exit KIND FILE [HOLD_MS]: reads FILE once to its
// end, starts reading it again and quits as the program does while that
// reading runs, with the exit handlers held open HOLD_MS (default 3000) by one
// registered before anything else, so that a reader running on would meet
// what the exit destroyed. KIND: pdf, word, epub and picture (text
// recognition) read for classification; rtf-preview reads for the preview,
// and first writes FILE, a long RTF document. Whoever runs it expects status
// 0 and nothing on standard output or error.
#include "extraction/FileContentExtractor.h"
#include "model/QuitWork.h"
#include "platform/Async.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace sorvane;

namespace {

int holdMilliseconds = 3000;

void holdExitOpen() { std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds)); }

bool writeLongRtf(const QString& path) {
    QByteArray document("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n");
    for (int i = 0; i < 20000; ++i) {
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
        std::fputs("usage: sorvane-test-reading-at-exit KIND FILE [HOLD_MS]\n", stderr);
        return 2;
    }
    if (argc > 3) holdMilliseconds = std::atoi(argv[3]);
    const bool preview = std::strcmp(argv[1], "rtf-preview") == 0;
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (preview && !writeLongRtf(path)) {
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
    new QCoro::Task<QString>(reading());  // left running

    if (!QuitWork::finish(std::chrono::seconds(2))) QuitWork::endWithoutStaticDestructors(0);
    return 0;
}
