/*
 * Gives the bench commands their timing, memory, JSON, logging and environment helpers. medianMs
 * times each call alone through elapsedMs and hands the list to median, while the JSON helpers
 * return pieces of text that a caller joins into a line. The resource fallback and ScratchHome
 * change environment variables of the whole process, so they must come before the code that reads
 * them.
 */
#include "BenchSupport.h"

#include "model/StructuredLogger.h"
#include "platform/ResourceLocator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace sorvane::bench {

double elapsedMs(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    // Sorts its own copy, so the caller's list keeps its order. {4, 1, 3, 2} gives (2 + 3) / 2 =
    // 2.5.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double medianMs(int runs, const std::function<void()>& once) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        once();
        times.push_back(elapsedMs(timer));
    }
    return median(std::move(times));
}

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // strip the brackets
}

QByteArray jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray jsonNumber(float value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Widening 0.1f to double would print 0.10000000149011612; this prints 0.1. to_chars adds no
    // terminating zero, so the length comes from the end pointer.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QByteArray(buffer, static_cast<qsizetype>(end - buffer));
}

void logToStandardError() {
    StructuredLogger::setSink(
        [](const LogEntry& entry) { std::fprintf(stderr, "%s\n", entry.line.toUtf8().constData()); });
}

void useCheckoutResourcesIfNeeded() {
    if (qEnvironmentVariableIsEmpty("SORVANE_RESOURCE_DIR") &&
        !ResourceLocator::path(QStringLiteral("models/onnx_model/model"), QStringLiteral("onnx"))) {
        qputenv("SORVANE_RESOURCE_DIR", SORVANE_SOURCE_DIR "/resources");
    }
}

ScratchHome::ScratchHome() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_.append({name, qgetenv(name)});
    qputenv("HOME", QFile::encodeName(dir_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/.config")));
}

ScratchHome::~ScratchHome() {
    // A null value marks a variable that was unset, so it is removed again, not left empty. Nested
    // instances must end in reverse order, each restoring the folder of the one around it.
    for (const auto& [name, value] : saved_) {
        if (value.isNull()) qunsetenv(name.constData());
        else qputenv(name.constData(), value);
    }
}

}  // namespace sorvane::bench
