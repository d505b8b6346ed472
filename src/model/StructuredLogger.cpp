#include "model/StructuredLogger.h"

#include <QDateTime>
#include <QMutex>
#include <QUuid>

#include <array>
#include <cstdio>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace sorvane {

namespace {

constexpr std::array<const char*, 9> kRawValues = {
    "FileProcessing", "Embedding",         "Classification",    "UI", "ModelLoading", "System",
    "Storage",        "ContentExtraction", "LanguageDetection",
};

const QString kErrorEmoji = QStringLiteral("\u274C");
const QString kFaultEmoji = QString::fromUtf8("\xF0\x9F\x94\xA5");

QMutex& sinkMutex() {
    static QMutex mutex;
    return mutex;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

void journalSink(const LogEntry& entry) {
    const QByteArray message = entry.line.toUtf8();
    const QByteArray category = entry.categoryName.toUtf8();
    const QByteArray identifier = StructuredLogger::subsystem().toUtf8();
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

std::optional<LogCategory> logCategoryFromRawValue(const QString& raw) {
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        if (raw == QLatin1String(kRawValues[i])) return static_cast<LogCategory>(i);
    }
    return std::nullopt;
}

StructuredLogger::StructuredLogger(QString taskId, LogCategory category)
    : taskId_(std::move(taskId)), category_(category), osCategory_(rawValue(category)) {}

StructuredLogger::StructuredLogger(QString taskId, const QString& categoryName)
    : taskId_(std::move(taskId)),
      category_(logCategoryFromRawValue(categoryName).value_or(LogCategory::system)),
      osCategory_(categoryName) {}

QString StructuredLogger::formatMessage(const QString& message, const QString& emoji) const {
    return emoji + QLatin1String(" [") + timestamp() + QLatin1String("] [") + taskId_ + QLatin1String("] [") +
           rawValue(category_) + QLatin1String("] ") + message;
}

void StructuredLogger::error(const Message& message) const {
    write(LogLevel::error, formatMessage(message(), kErrorEmoji), osCategory_);
}

void StructuredLogger::critical(const Message& message) const {
    write(LogLevel::fault, formatMessage(message(), kFaultEmoji), osCategory_);
}

void StructuredLogger::logError(const Message& message, LogCategory category) {
    const QString line = kErrorEmoji + QLatin1String(" [") + timestamp() + QLatin1String("] [") +
                         rawValue(category) + QLatin1String("] ") + message();
    write(LogLevel::error, line, rawValue(category));
}

void StructuredLogger::logCritical(const Message& message, LogCategory category) {
    const QString line = kFaultEmoji + QLatin1String(" [") + timestamp() + QLatin1String("] [") +
                         rawValue(category) + QLatin1String("] ") + message();
    write(LogLevel::fault, line, rawValue(category));
}

QString StructuredLogger::subsystem() {
    static const QString id = QStringLiteral(SORVANE_APP_ID).isEmpty() ? QStringLiteral("com.sorvane.demo")
                                                                       : QStringLiteral(SORVANE_APP_ID);
    return id;
}

QString StructuredLogger::newTaskId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

QString StructuredLogger::timestamp() {
    // Built from numbers, not a locale-aware formatter, so the digits never
    // depend on the process locale.
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", t.hour(), t.minute(), t.second(), t.msec());
    return QString::fromLatin1(buffer);
}

LogSink StructuredLogger::setSink(LogSink sink) {
    QMutexLocker lock(&sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void StructuredLogger::write(LogLevel level, const QString& line, const QString& categoryName) {
    const LogEntry entry{level, line, categoryName};
    LogSink sink;
    {
        QMutexLocker lock(&sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(entry);
    } else {
        journalSink(entry);
    }
}

}  // namespace sorvane
