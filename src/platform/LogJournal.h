#pragma once

// Where the log's lines go, and how a line without a task is written: the
// part of the log the lowest layers (the child processes) use themselves.
// StructuredLogger (model/StructuredLogger.h) is the log's interface for the
// rest of the program and writes through here.

#include <QString>

#include <functional>
#include <optional>

namespace sorvane {

// Functional areas of the log; the raw value is both the journal category and
// the text shown in the line's category bracket.
enum class LogCategory {
    fileProcessing,
    embedding,
    classification,
    ui,
    modelLoading,
    system,
    storage,
    contentExtraction,
    languageDetection,
};

QString rawValue(LogCategory category);
std::optional<LogCategory> logCategoryFromRawValue(const QString& raw);

enum class LogLevel { error, fault };

// One written line, as handed to the sink.
struct LogEntry {
    LogLevel level = LogLevel::error;
    QString line;          // the whole formatted line
    QString categoryName;  // the journal category (may differ from the bracket)
};

// Where lines go. The default sink writes to the systemd journal; tests install
// an in-process sink to read lines back.
using LogSink = std::function<void(const LogEntry&)>;

namespace LogJournal {

// The marks that open an error's and a fault's line.
QString emoji(LogLevel level);

// The application id, used as the journal's SYSLOG_IDENTIFIER.
QString subsystem();
// "HH:mm:ss.SSS" of the current local time, independent of the locale.
QString timestamp();

// Replaces the sink; returns the previous one. An empty sink restores the
// journal.
LogSink setSink(LogSink sink);

// Hands a formatted line to the sink (the journal when none is set).
void write(LogLevel level, const QString& line, const QString& categoryName);

// Writes `message` as a line of its own, with no task:
// "<mark> [time] [Category] message".
void log(LogLevel level, const QString& message, LogCategory category);

}  // namespace LogJournal

}  // namespace sorvane
