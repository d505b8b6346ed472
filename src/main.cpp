#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/AppState.h"
#include "app/IntakeRequest.h"
#include "app/ServiceProvider.h"
#include "desktop/ApplicationBus.h"
#include "desktop/FeedUpdater.h"
#include "model/QuitWork.h"
#include "model/StructuredLogger.h"
#include "platform/FileSizeSignal.h"
#include "platform/QuitSignals.h"
#include "ui/Theme.h"
#include "ui/Translations.h"
#include "ui/UpdatePrompt.h"
#include "ui/WindowFront.h"
#include "ui/main/MainWindow.h"

using namespace sorvane;

namespace {

void printUsage() {
    std::fputs(
        "Usage: sorvane [FILE...]\n"
        "       sorvane --service ITEM...\n"
        "\n"
        "Files the given documents into folders by what they contain.\n"
        "FILE is a path or a file URI. With --service the items are sent as the\n"
        "file manager's \"Organize with Sorvane\" action sends them.\n"
        "When Sorvane already runs, the request goes to the running window.\n",
        stdout);
}

// Test hook: SORVANE_TEST_TRACE names a file that receives, one JSON object a
// line, every delivery of files to the state object and every log line.
void installTrace(ServiceProvider& provider) {
    const QString path = qEnvironmentVariable("SORVANE_TEST_TRACE");
    if (path.isEmpty()) return;
    // Held by the sink, which lives as long as any thread may log.
    auto mutex = std::make_shared<QMutex>();
    auto append = [path, mutex](const QJsonObject& object) {
        QMutexLocker lock(mutex.get());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        }
    };
    provider.setDeliveryObserver([append](const QString& call, const QList<QUrl>& urls) {
        QJsonArray list;
        for (const QUrl& url : urls) list.append(url.toLocalFile());
        append({{QStringLiteral("delivery"), call}, {QStringLiteral("files"), list}});
    });
    StructuredLogger::setSink([append](const LogEntry& entry) {
        append({{QStringLiteral("log"), entry.line}});
    });
}

// Test hook: SORVANE_TEST_HOLD_WINDOW names a file; the main window is shown
// only once it exists, so that tests can send requests before it appears.
void showWhenReleased(QWidget& window) {
    const QString gate = qEnvironmentVariable("SORVANE_TEST_HOLD_WINDOW");
    if (gate.isEmpty() || QFileInfo::exists(gate)) {
        window.show();
        return;
    }
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, gate] {
        if (!QFileInfo::exists(gate)) return;
        poll->stop();
        poll->deleteLater();
        window.show();
    });
    poll->start(20);
}

// What a launch that ends without handing its request over failed to do.
QByteArray notHandedOver(const LaunchArguments& launch) {
    const bool files = launch.mode == LaunchArguments::Mode::service || !launch.files.isEmpty();
    return files ? QByteArrayLiteral("the files were not handed over")
                 : QByteArrayLiteral("the window was not brought forward");
}

// Hands the launch's request to the running instance. The exit status when
// this launch is done, or none when the instance has gone or is quitting and
// this launch is to take its place.
std::optional<int> handOver(ApplicationBus& bus, const LaunchArguments& launch) {
    // Said once per launch, also when it hands over again to an instance
    // that took the place of one that quit.
    const auto waiting = [] {
        static bool said = false;
        if (!std::exchange(said, true))
            std::fputs("sorvane: waiting for the running Sorvane to answer...\n", stderr);
    };
    ApplicationBus::SendResult sent;
    if (launch.mode == LaunchArguments::Mode::service) {
        sent = bus.sendServiceItems(launch.serviceItems, waiting);
    } else if (!launch.files.isEmpty()) {
        sent = bus.sendOpen(launch.files, waiting);
    } else {
        sent = bus.sendActivate(waiting);
    }
    const QByteArray what = notHandedOver(launch);
    using Kind = ApplicationBus::SendResult::Kind;
    switch (sent.kind) {
    case Kind::delivered: return 0;
    case Kind::noInstance: return std::nullopt;  // it has just ended, or is ending
    case Kind::refused:
        std::fprintf(stderr, "sorvane: the running Sorvane refused the request (%s); %s\n",
                     sent.detail.toLocal8Bit().constData(), what.constData());
        return 1;
    case Kind::noAnswer:
        std::fprintf(stderr, "sorvane: the running Sorvane did not take the request (%s); %s\n",
                     sent.detail.toLocal8Bit().constData(), what.constData());
        return 1;
    }
    return 1;
}

// What keeps this process from opening a window, or empty when nothing
// seems to. With QT_QPA_PLATFORM set, Qt is trusted with the choice.
QByteArray missingDisplay() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return {};
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return {};
    return QByteArrayLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

// Qt ends the process with an abort when its display cannot be opened; this
// says what happened in one line and ends with status 1 instead. Other
// messages of the window system's start wait and are passed on when it works.
class DisplayStartGuard {
public:
    DisplayStartGuard() { previous_ = qInstallMessageHandler(&DisplayStartGuard::handle); }
    ~DisplayStartGuard() {
        qInstallMessageHandler(previous_);
        for (const auto& [type, context, text] : held()) {
            const QMessageLogContext c(context.file.isEmpty() ? nullptr : context.file.constData(),
                                       context.line, nullptr, context.category.constData());
            if (previous_) previous_(type, c, text);
            else qt_message_output(type, c, text);
        }
        held().clear();
    }

private:
    struct Context {
        QByteArray file;
        int line = 0;
        QByteArray category;
    };
    using Held = std::vector<std::tuple<QtMsgType, Context, QString>>;
    static Held& held() {
        static Held messages;
        return messages;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg) {
            QByteArray display = qgetenv("WAYLAND_DISPLAY");
            if (display.isEmpty()) display = qgetenv("DISPLAY");
            std::fprintf(stderr,
                         "sorvane: the display%s%s could not be opened; Sorvane needs a graphical session\n",
                         display.isEmpty() ? "" : " ", display.constData());
            std::_Exit(1);
        }
        held().emplace_back(type, Context{context.file, context.line, context.category}, text);
    }
    static inline QtMessageHandler previous_ = nullptr;
};

// The program, up to the end of its event loop and the work that ends with
// it; `workEnded` is false when a worker still runs then.
int runProgram(int argc, char* argv[], bool* workEnded) {
    // Answered before the application object, which needs a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            printUsage();
            return 0;
        }
        if (argument == "--version") {
            std::printf("sorvane %s\n", SORVANE_VERSION);
            return 0;
        }
    }

    catchFileSizeSignal();

    ServiceProvider& provider = ServiceProvider::shared();
    installTrace(provider);

    LaunchArguments launch;
    {
        // A later launch hands its files over before it needs a display:
        // the core application is enough for the bus.
        QCoreApplication core(argc, argv);
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        launch = LaunchArguments::parse(arguments, QDir::currentPath());
        if (launch.dropped > 0) {
            std::fprintf(stderr, "sorvane: %lld %s left out (at most %lld items and %lld bytes per request)\n",
                         static_cast<long long>(launch.dropped), launch.dropped == 1 ? "item" : "items",
                         static_cast<long long>(IntakeRequest::maxItems),
                         static_cast<long long>(IntakeRequest::maxBytes));
        }
        ApplicationBus probe(provider);
        if (probe.findRunningInstance()) {
            if (const auto status = handOver(probe, launch)) return *status;
        }
        if (const QByteArray missing = missingDisplay(); !missing.isEmpty()) {
            std::fprintf(stderr, "sorvane: %s; Sorvane needs a graphical session\n", missing.constData());
            return 1;
        }
    }

    std::optional<DisplayStartGuard> guard(std::in_place);
    QApplication app(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("Sorvane"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(SORVANE_APP_ID));

    // One instance per session: a launch that finds the name taken after all
    // (another started at the same moment) hands its request over and ends.
    // When the owner is quitting, this launch takes its place once the name
    // is free.
    ApplicationBus bus(provider);
    QElapsedTimer replacing;
    replacing.start();
    while (bus.claim() == ApplicationBus::Role::secondary) {
        if (const auto status = handOver(bus, launch)) return *status;
        const qint64 left = ApplicationBus::answerTimeoutMs - replacing.elapsed();
        if (left <= 0 || !bus.waitForNameToBeFree(static_cast<int>(left))) {
            std::fprintf(stderr, "sorvane: the running Sorvane is quitting and did not make way in time; %s\n",
                         notHandedOver(launch).constData());
            return 1;
        }
    }

    // From here on this is the running instance: a session or terminal that
    // asks it to end gets the same quit as the Quit command. Earlier, a
    // launch only hands files over, and ends as any program does.
    QuitSignals quitSignals;

    ui::Theme::install();
    ui::installTranslations();

    // The one state object of the run; it outlives the window.
    AppState state;
    ui::MainWindow window(state);

    const auto activate = [&window] {
        if (!window.isVisible()) return;  // it comes to the front when it is shown
        ui::bringToFront(&window);
    };
    provider.setActivationHandler(activate);
    bus.setActivationHandler(activate);
    QObject::connect(&window, &ui::MainWindow::shown, &window,
                     [&provider, &state] { provider.setAppState(&state); });
    // From the moment quitting begins, requests are refused and the name is
    // given up, while the window and the state still stand: a request is
    // never told its files were taken by an instance about to end.
    QObject::connect(&window, &ui::MainWindow::quitting, &bus, &ApplicationBus::leave);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bus, &ApplicationBus::leave);

    // Update checks start with the program; the menu command checks at once
    // and always answers, a background check speaks only of a newer release.
    FeedUpdater updater(updateFeedAddress(QStringLiteral(SORVANE_UPDATE_FEED_URL)),
                        QStringLiteral(SORVANE_VERSION));
    QObject::connect(&updater, &Updater::checked, &window,
                     [&window](const UpdateCheckResult& result, bool requestedByUser) {
                         if (requestedByUser || result.kind == UpdateCheckResult::Kind::updateAvailable) {
                             ui::UpdatePrompt::present(result, &window);
                         }
                     });
    window.setUpdateCheckHandler([&updater] { updater.checkForUpdates(); });
    updater.start();

    if (launch.mode == LaunchArguments::Mode::service) {
        provider.loadFilesFromService(launch.serviceItems, {});
    } else if (!launch.files.isEmpty()) {
        provider.handleFilesFromLaunch(launch.files);
    }

    showWhenReleased(window);

    // Held requests are answered "Sorvane is quitting" and the name is given
    // up before the window closes, as when Quit is chosen.
    QObject::connect(&quitSignals, &QuitSignals::received, &window, [&bus, &window](int signalNumber) {
        StructuredLogger::logError(
            [signalNumber] {
                return QStringLiteral("Quitting: the program was asked to end (%1)")
                    .arg(QuitSignals::name(signalNumber));
            },
            LogCategory::system);
        bus.leave();
        window.close();
        QApplication::quit();
    });

    // Lets scripts check that the application starts and quits cleanly.
    if (qEnvironmentVariableIsSet("SORVANE_QUIT_AFTER_MS")) {
        QTimer::singleShot(qEnvironmentVariableIntValue("SORVANE_QUIT_AFTER_MS"), &app, [&bus] {
            bus.leave();
            QApplication::quit();
        });
    }
    const int status = app.exec();
    // The readings of files and the category stores' queued loads and saves
    // end now, or within a moment, not while exit() destroys what they use.
    *workEnded = QuitWork::finish(std::chrono::seconds(2));
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool workEnded = true;
    const int status = runProgram(argc, argv, &workEnded);
    // A worker still running would run into what exit() destroys.
    if (!workEnded) QuitWork::endWithoutStaticDestructors(status);
    return status;
}
