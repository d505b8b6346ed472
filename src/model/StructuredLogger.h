#pragma once

#include "platform/LogJournal.h"

#include <QString>

#include <functional>

namespace sorvane {

class StructuredLogger {
public:
    using Message = std::function<QString()>;

    StructuredLogger(QString taskId, LogCategory category);
    // A category name that is none of the known raw values shows as [System]
    // but still names the journal category as given.
    StructuredLogger(QString taskId, const QString& categoryName);

    const QString& taskId() const { return taskId_; }
    LogCategory category() const { return category_; }
    const QString& osLoggerCategory() const { return osCategory_; }

    QString formatMessage(const QString& message, const QString& emoji) const;

    void error(const Message& message) const;
    void critical(const Message& message) const;
    // Accepted everywhere, write nothing and never evaluate the message.
    void debug(const Message&) const {}
    void info(const Message&) const {}

    static void logError(const Message& message, LogCategory category);
    static void logCritical(const Message& message, LogCategory category);
    static void logInfo(const Message&, LogCategory) {}
    static void logDebug(const Message&, LogCategory) {}

    // The application id, used as the journal's SYSLOG_IDENTIFIER.
    static QString subsystem();
    // First 8 characters of a new random UUID, upper-case hexadecimal.
    static QString newTaskId();
    // "HH:mm:ss.SSS" of the current local time, independent of the locale.
    static QString timestamp();

    // Replaces the sink; returns the previous one. An empty sink restores the
    // journal.
    static LogSink setSink(LogSink sink);

private:
    QString taskId_;
    LogCategory category_;
    QString osCategory_;
};

}  // namespace sorvane
