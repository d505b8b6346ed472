/*
 * Builds log lines that carry a time, a task id and a category, and hands them to LogJournal. An
 * instance formats the line itself and writes it under its own journal category, while the static
 * functions pass the bare message on without a task id. The message callable runs once per error
 * or critical call.
 */
#include "model/StructuredLogger.h"

#include <QUuid>

namespace sorvane {

StructuredLogger::StructuredLogger(QString taskId, LogCategory category)
    : taskId_(std::move(taskId)), category_(category), osCategory_(rawValue(category)) {}

StructuredLogger::StructuredLogger(QString taskId, const QString& categoryName)
    : taskId_(std::move(taskId)),
      category_(logCategoryFromRawValue(categoryName).value_or(LogCategory::system)),
      osCategory_(categoryName) {}

// For example, task 1A2B3C4D in the system category gives the emoji, then "[12:30:05.120]
// [1A2B3C4D] [System] text".
QString StructuredLogger::formatMessage(const QString& message, const QString& emoji) const {
    return emoji + QLatin1String(" [") + timestamp() + QLatin1String("] [") + taskId_ + QLatin1String("] [") +
           rawValue(category_) + QLatin1String("] ") + message;
}

void StructuredLogger::error(const Message& message) const {
    LogJournal::write(LogLevel::error, formatMessage(message(), LogJournal::emoji(LogLevel::error)),
                      osCategory_);
}

void StructuredLogger::critical(const Message& message) const {
    LogJournal::write(LogLevel::fault, formatMessage(message(), LogJournal::emoji(LogLevel::fault)),
                      osCategory_);
}

void StructuredLogger::logError(const Message& message, LogCategory category) {
    LogJournal::log(LogLevel::error, message(), category);
}

void StructuredLogger::logCritical(const Message& message, LogCategory category) {
    LogJournal::log(LogLevel::fault, message(), category);
}

QString StructuredLogger::subsystem() { return LogJournal::subsystem(); }

QString StructuredLogger::newTaskId() {
    // The text form has its first hyphen after eight digits, so the cut never includes one.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

QString StructuredLogger::timestamp() { return LogJournal::timestamp(); }

LogSink StructuredLogger::setSink(LogSink sink) { return LogJournal::setSink(std::move(sink)); }

}  // namespace sorvane
