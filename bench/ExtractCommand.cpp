// sorvane-bench extract FILE...: the text the classification service would
// receive for each file, with the English verdict. Other tools parse these
// lines, so their form is fixed: keys in this order, ", " and ": " separators.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "extraction/FileContentExtractor.h"
#include "extraction/LanguageDetectionUtility.h"
#include "model/FileItem.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

using namespace sorvane::bench;

int extract(const QStringList& args) {
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: sorvane-bench extract FILE...\n");
        return 2;
    }
    sorvane::FileContentExtractor extractor;
    for (const QString& path : args) {
        QElapsedTimer timer;
        timer.start();
        const sorvane::FileItem file(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
        const QString text = QCoro::waitFor(extractor.extractContentLegacy(file));
        const bool isEnglish = sorvane::LanguageDetectionUtility::detectEnglishLanguage(text).isEnglish;
        const qint64 ms = timer.elapsed();
        const QByteArray line = "{\"file\": " + jsonString(path) + ", \"text\": " + jsonString(text) +
                                ", \"isEnglish\": " + (isEnglish ? "true" : "false") +
                                ", \"ms\": " + QByteArray::number(ms) + "}\n";
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

SORVANE_BENCH_COMMAND("extract",
                      "FILE... - the extracted text and English verdict of each file, one JSON line each",
                      extract);
