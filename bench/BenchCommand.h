#pragma once

#include <QJsonObject>
#include <QStringList>

#include <functional>

namespace sorvane::bench {

using CommandFn = std::function<int(const QStringList& args)>;

struct BenchCommand {
    QString name;
    QString usage;  // one line: arguments and what the command does
    CommandFn run;
    bool needsWidgets = false;  // runs with a QApplication (offscreen unless a platform is set)
};

bool registerCommand(BenchCommand command);
const QList<BenchCommand>& commands();

// Writes one compact JSON object and a newline to standard output.
void printJsonLine(const QJsonObject& object);

}  // namespace sorvane::bench

#define SORVANE_BENCH_CONCAT_INNER(a, b) a##b
#define SORVANE_BENCH_CONCAT(a, b) SORVANE_BENCH_CONCAT_INNER(a, b)
// Registers a command at start-up: SORVANE_BENCH_COMMAND("extract", "FILE...", fn)
#define SORVANE_BENCH_COMMAND(name, usage, fn)                                                   \
    static const bool SORVANE_BENCH_CONCAT(sorvaneBenchRegistered_, __LINE__) =                   \
        ::sorvane::bench::registerCommand({QStringLiteral(name), QStringLiteral(usage), fn})
// The same for a command that shows windows.
#define SORVANE_BENCH_WIDGET_COMMAND(name, usage, fn)                                            \
    static const bool SORVANE_BENCH_CONCAT(sorvaneBenchRegistered_, __LINE__) =                   \
        ::sorvane::bench::registerCommand({QStringLiteral(name), QStringLiteral(usage), fn, true})
