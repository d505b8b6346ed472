/*
 * Keeps a list of named commands and runs the one given on the command line. Commands enter
 * through registerCommand and must be there before main reads the list: first to choose the kind
 * of application object, then to find the command that gets the remaining arguments. JSON lines go
 * to stdout, usage and errors to stderr, so output can be piped without them.
 */
#include "BenchCommand.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace sorvane::bench {

namespace {
// Built on the first call, so registerCommand also works from a static initializer that runs
// before main.
QList<BenchCommand>& registry() {
    static QList<BenchCommand> list;
    return list;
}
}  // namespace

bool registerCommand(BenchCommand command) {
    registry().append(std::move(command));
    return true;
}

const QList<BenchCommand>& commands() { return registry(); }

void printJsonLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace sorvane::bench

static int usage() {
    std::fprintf(stderr, "usage: sorvane-bench COMMAND [ARGS...]\n\ncommands:\n");
    // Sorts a copy; the registry itself keeps its order of registration.
    QList<sorvane::bench::BenchCommand> sorted = sorvane::bench::commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& command : sorted) {
        std::fprintf(stderr, "  %s %s\n", qPrintable(command.name), qPrintable(command.usage));
    }
    return 2;
}

int main(int argc, char* argv[]) {
    // Commands that show windows get a widget application, offscreen unless
    // a platform is chosen.
    bool widgets = false;
    for (const auto& command : sorvane::bench::commands()) {
        // Compares the raw argv, because the application class must be chosen before
        // app.arguments() can be asked.
        if (argc > 1 && command.needsWidgets && command.name == QLatin1String(argv[1])) widgets = true;
    }
    if (widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application =
        widgets ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") ||
        args.first() == QLatin1String("help")) {
        return usage();
    }
    const QString name = args.takeFirst();
    for (const auto& command : sorvane::bench::commands()) {
        if (command.name == name) return command.run(args);
    }
    std::fprintf(stderr, "sorvane-bench: unknown command '%s'\n", qPrintable(name));
    return usage();
}
