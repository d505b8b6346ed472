// sorvane-bench thumbnail FILE...: each file's picture made through the
// thumbnail generator as a suggestion row makes it (the thumbnail first, then
// the file's icon). Other tools parse these lines, so their form is fixed:
// keys in this order, ", " and ": " separators.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "model/FileType.h"
#include "platform/Async.h"
#include "ui/Theme.h"
#include "ui/main/ThumbnailGenerator.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace {

using namespace sorvane::bench;

QCoro::Task<QByteArray> picture(sorvane::ui::ThumbnailGenerator& generator, const QUrl& url,
                                sorvane::FileType type) {
    auto asking = generator.generateThumbnail(url, type);
    QImage image = co_await std::move(asking);
    QByteArray source = "thumbnail";
    if (image.isNull()) {
        auto askingIcon = generator.generateSystemIcon(url);
        image = co_await std::move(askingIcon);
        source = image.isNull() ? "none" : "icon";
    }
    co_return "\"source\": " + jsonString(QString::fromLatin1(source)) +
        ", \"width\": " + QByteArray::number(image.isNull() ? 0 : image.width()) +
        ", \"height\": " + QByteArray::number(image.isNull() ? 0 : image.height());
}

int thumbnail(const QStringList& args) {
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: sorvane-bench thumbnail FILE...\n");
        return 2;
    }
    sorvane::ui::Theme::install();
    logToStandardError();
    // A generator of its own, so every file is made afresh, as on a first
    // showing of its row.
    sorvane::ui::ThumbnailGenerator generator;
    for (const QString& path : args) {
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        QElapsedTimer timer;
        timer.start();
        const QByteArray fields =
            sorvane::runToCompletion(picture(generator, url, sorvane::FileTypes::from(url)));
        const qint64 ms = timer.elapsed();
        const QByteArray line = "{\"file\": " + jsonString(path) + ", " + fields +
                                ", \"ms\": " + QByteArray::number(ms) + "}\n";
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

SORVANE_BENCH_WIDGET_COMMAND("thumbnail",
                      "FILE... - each file's row picture (thumbnail, else icon) with its size and time, one JSON line each",
                      thumbnail);
