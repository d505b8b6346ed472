// sorvane-bench extract-perf [RUNS]: timings of text extraction and of the
// English check on inputs generated in a temporary folder.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "extraction/FileContentExtractor.h"
#include "extraction/LanguageDetectionUtility.h"
#include "model/FileItem.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using namespace sorvane::bench;

// Times text extraction and the English check on synthetic inputs and prints one JSON line per
// case. extractPerf builds each input with prose, htmlPage or deepNesting, wraps the call to be
// measured in a closure and hands it to report, which runs it repeatedly. File cases go through
// writeFile and one shared extractor, while the later cases work on strings in memory. Inputs are
// built and written before report starts its timer, so their cost stays out of the figures.
const QByteArray kProse =
    "The quarterly report describes revenue, costs and the outlook for the coming year. "
    "Our customers renewed their contracts, and the team shipped three new features. ";

QByteArray prose(qint64 size) {
    QByteArray bytes;
    // The loop overshoots size by at most one copy of the text plus a newline, so this capacity
    // spares any reallocation.
    bytes.reserve(size + kProse.size());
    int line = 0;
    while (bytes.size() < size) {
        bytes += kProse;
        if (++line % 4 == 0) bytes += '\n';
    }
    // Cuts to the exact byte count, possibly mid-word; the text is ASCII, so no character is
    // split.
    bytes.resize(size);
    return bytes;
}

QByteArray htmlPage(qint64 size) {
    QByteArray bytes =
        "<!DOCTYPE html><html><head><title>Report</title><style>p{margin:0}</style>"
        "<script>var analytics = 1;</script></head><body><nav><a href='/'>Home</a></nav>";
    int i = 0;
    for (;; ++i) {
        const QByteArray section = "<div class='section'><h2>Section " + QByteArray::number(i) + "</h2><p>" +
                                   kProse +
                                   "<b>Bold</b> and <a href='#x'>a link</a>.</p><ul><li>One</li>"
                                   "<li>Two</li></ul></div>\n";
        // 14 is the length of the closing body and html tags added below. A page with room for its
        // header thus stays within size and falls short by less than one section, which is why
        // callers report its real size.
        if (bytes.size() + section.size() + 14 > size) break;
        bytes += section;
    }
    bytes += "</body></html>";
    return bytes;
}

// opening must open exactly one div, since each level gets one closing tag. Depth 10000 with the
// default gives 10000 * 5 + 9 + 10000 * 6 = 110009 bytes.
QByteArray deepNesting(int depth, const QByteArray& opening = "<div>") {
    QByteArray bytes;
    for (int i = 0; i < depth; ++i) bytes += opening;
    bytes += "deep text";
    for (int i = 0; i < depth; ++i) bytes += "</div>";
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    // The destructor closes the file on return, so the bytes are flushed before a timed run opens
    // the path.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

// runs must be at least 1, because the slowest time is read from a list that may not be empty. The
// output size reported is that of the last run.
void report(const QString& name, int runs, qint64 inputSize, const std::function<qint64()>& once) {
    std::vector<double> times;
    qint64 outputSize = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        outputSize = once();
        times.push_back(elapsedMs(timer));
    }
    const double slowest = *std::max_element(times.begin(), times.end());
    QJsonObject line;
    line.insert(QStringLiteral("case"), name);
    line.insert(QStringLiteral("inputSize"), inputSize);
    line.insert(QStringLiteral("outputCharacters"), outputSize);
    line.insert(QStringLiteral("runs"), runs);
    line.insert(QStringLiteral("medianMs"), std::round(median(times) * 10.0) / 10.0);
    line.insert(QStringLiteral("maxMs"), std::round(slowest * 10.0) / 10.0);
    sorvane::bench::printJsonLine(line);
}

int extractPerf(const QStringList& args) {
    // Text that is not a number parses as 0 and is raised to 1, which keeps report's precondition.
    const int runs = args.isEmpty() ? 5 : std::max(1, args.first().toInt());
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "extract-perf: no temporary folder\n");
        return 1;
    }
    sorvane::FileContentExtractor extractor;
    const auto extractFile = [&](const QString& path) {
        // path is copied because the closure outlives the parameter; the extractor is held by
        // reference and must outlive every report call.
        return [&extractor, path]() -> qint64 {
            const sorvane::FileItem file(QUrl::fromLocalFile(path));
            return QCoro::waitFor(extractor.extractContentLegacy(file)).size();
        };
    };

    const QByteArray text1mb = prose(1000000);
    report("text-1MB", runs, text1mb.size(), extractFile(writeFile(dir, "plain.txt", text1mb)));
    const qint64 big = 10485760 + 1;
    report("text-10MiB+1-sampled", runs, big, extractFile(writeFile(dir, "big.log", prose(big))));
    const QByteArray html1mb = htmlPage(1000000);
    report("html-1MB", runs, html1mb.size(), extractFile(writeFile(dir, "page.html", html1mb)));
    const QByteArray html10mb = htmlPage(10485760 - 64);  // the largest page read whole
    report("html-10MiB", runs, html10mb.size(), extractFile(writeFile(dir, "huge.html", html10mb)));
    for (int depth : {10000, 40000, 200000}) {
        const QByteArray deep = deepNesting(depth);
        report(QStringLiteral("html-nesting-%1").arg(depth), runs, deep.size(),
               extractFile(writeFile(dir, QStringLiteral("deep%1.html").arg(depth), deep)));
    }
    // Goes straight to the HTML conversion without a file, and unlike the cases above has words at
    // every level.
    const QString chapter = QString::fromLatin1(deepNesting(8000, "<div>Some words here. "));
    report("extractTextFromHTML-nesting-8000", runs, chapter.size(),
           [&] { return extractor.extractTextFromHTML(chapter).size(); });

    for (qint64 size : {4000, 1000000}) {
        const QString sample = QString::fromLatin1(prose(size));
        // For the English checks outputCharacters carries the verdict, 1 or 0, not a length.
        report(QStringLiteral("english-check-%1").arg(size), runs, size, [&] {
            return sorvane::LanguageDetectionUtility::detectEnglishLanguage(sample).isEnglish ? 1 : 0;
        });
    }
    // Grows by 10 characters a step, so it ends at exactly 160000, as the case name says.
    QString run;
    while (run.size() < 160000) run += QStringLiteral("a1b2c3d4e5");
    report("english-check-160000-no-spaces", runs, run.size(),
           [&] { return sorvane::LanguageDetectionUtility::detectEnglishLanguage(run).isEnglish ? 1 : 0; });
    const QString digits(1000000, QLatin1Char('7'));
    report("english-check-1000000-digits", runs, digits.size(),
           [&] { return sorvane::LanguageDetectionUtility::detectEnglishLanguage(digits).isEnglish ? 1 : 0; });
    return 0;
}

}  // namespace

SORVANE_BENCH_COMMAND("extract-perf", "[RUNS] - extraction and English-check timings on generated inputs",
                      extractPerf);
