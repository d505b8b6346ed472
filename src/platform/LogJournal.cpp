/*
 * Builds log lines and passes each to one process-wide sink, or to the systemd journal when that
 * sink is empty. A call to log() puts mark, time, category and message into one line and gives it
 * to write(), which picks the destination. Callers with a line already formatted can enter at
 * write(). The sink is the only state that changes, and a mutex guards it.
 */
#include "platform/LogJournal.h"

#include <QDateTime>
#include <QMutex>

#include <array>
#include <cstdio>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace sorvane {

namespace {

// Indexed by the enumerator's value, so the order must follow LogCategory: ui is 3 and finds "UI".
// A new enumerator needs its entry at the same position.
constexpr std::array<const char*, 9> kRawValues = {
    "FileProcessing", "Embedding",         "Classification",    "UI", "ModelLoading", "System",
    "Storage",        "ContentExtraction", "LanguageDetection",
};

// The sink and what the lines are made of are never destroyed: threads that
// serve until the process ends log through them while exit() runs.
QMutex& sinkMutex() {
    static auto* mutex = new QMutex();
    return *mutex;
}

LogSink& currentSink() {
    static auto* sink = new LogSink();
    return *sink;
}

void journalSink(const LogEntry& entry) {
    const QByteArray message = entry.line.toUtf8();
    const QByteArray category = entry.categoryName.toUtf8();
    const QByteArray identifier = LogJournal::subsystem().toUtf8();
    // Syslog priorities: 2 is critical, 3 is error.
    const int priority = entry.level == LogLevel::fault ? 2 : 3;
    // Every value goes through a "%s" so a line is never a format string.
    sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=%s",
                    identifier.constData(), "SORVANE_SUBSYSTEM=%s", identifier.constData(),
                    "SORVANE_CATEGORY=%s", category.constData(), nullptr);
}

}  // namespace

QString rawValue(LogCategory category) {
    return QString::fromLatin1(kRawValues[static_cast<size_t>(category)]);
}

// The match is exact and case-sensitive: "UI" gives ui, "ui" gives nothing.
std::optional<LogCategory> logCategoryFromRawValue(const QString& raw) {
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        if (raw == QLatin1String(kRawValues[i])) return static_cast<LogCategory>(i);
    }
    return std::nullopt;
}

namespace LogJournal {

QString emoji(LogLevel level) {
    static const auto* error = new QString(QStringLiteral("\u274C"));
    static const auto* fault = new QString(QString::fromUtf8("\xF0\x9F\x94\xA5"));
    return level == LogLevel::fault ? *fault : *error;
}

QString subsystem() {
    static const auto* id =
        new QString(QStringLiteral(SORVANE_APP_ID).isEmpty() ? QStringLiteral("com.sorvane.demo")
                                                             : QStringLiteral(SORVANE_APP_ID));
    return *id;
}

QString timestamp() {
    // Built from numbers, not a locale-aware formatter, so the digits never
    // depend on the process locale.
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    // A time such as "09:05:03.007" takes 12 characters and the terminator, so 16 bytes are
    // enough.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", t.hour(), t.minute(), t.second(), t.msec());
    return QString::fromLatin1(buffer);
}

LogSink setSink(LogSink sink) {
    QMutexLocker lock(&sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void write(LogLevel level, const QString& line, const QString& categoryName) {
    const LogEntry entry{level, line, categoryName};
    LogSink sink;
    {
        // The sink is copied under the lock but called after it is released, so a sink may itself
        // log or call setSink without deadlock. A thread that copied the old sink can therefore
        // still call it after setSink has returned.
        QMutexLocker lock(&sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(entry);
    } else {
        journalSink(entry);
    }
}

void log(LogLevel level, const QString& message, LogCategory category) {
    const QString line = emoji(level) + QLatin1String(" [") + timestamp() + QLatin1String("] [") +
                         rawValue(category) + QLatin1String("] ") + message;
    write(level, line, rawValue(category));
}

}  // namespace LogJournal

}  // namespace sorvane
