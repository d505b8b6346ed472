#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTimer>

#include <cstdio>
#include <string_view>

#include "app/AppState.h"
#include "app/IntakeRequest.h"
#include "app/ServiceProvider.h"
#include "desktop/ApplicationBus.h"
#include "desktop/FeedUpdater.h"
#include "model/StructuredLogger.h"
#include "ui/Theme.h"
#include "ui/Translations.h"
#include "ui/UpdatePrompt.h"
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
    auto append = [path](const QJsonObject& object) {
        static QMutex mutex;
        QMutexLocker lock(&mutex);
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

}  // namespace

int main(int argc, char* argv[]) {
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvane"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(SORVANE_APP_ID));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const LaunchArguments launch = LaunchArguments::parse(arguments, QDir::currentPath());
    if (launch.dropped > 0) {
        std::fprintf(stderr, "sorvane: %lld items left out (at most %lld items and %lld bytes per request)\n",
                     static_cast<long long>(launch.dropped), static_cast<long long>(IntakeRequest::maxItems),
                     static_cast<long long>(IntakeRequest::maxBytes));
    }

    ServiceProvider& provider = ServiceProvider::shared();
    installTrace(provider);

    // One instance per session: a later launch hands its request over and ends.
    ApplicationBus bus(provider);
    if (bus.claim() == ApplicationBus::Role::secondary) {
        ApplicationBus::SendResult sent = ApplicationBus::SendResult::delivered;
        if (launch.mode == LaunchArguments::Mode::service) {
            sent = bus.sendServiceItems(launch.serviceItems);
        } else if (!launch.files.isEmpty()) {
            sent = bus.sendOpen(launch.files);
        } else {
            sent = bus.sendActivate();
        }
        if (sent == ApplicationBus::SendResult::delivered) return 0;
        if (sent == ApplicationBus::SendResult::refused) {
            std::fputs("sorvane: the running instance refused the request\n", stderr);
            return 1;
        }
        // The instance that owned the name is gone: run on our own.
    }

    ui::Theme::install();
    ui::installTranslations();

    // The one state object of the run; it outlives the window.
    AppState state;
    ui::MainWindow window(state);

    const auto activate = [&window] {
        if (!window.isVisible()) return;  // it comes to the front when it is shown
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.raise();
        window.activateWindow();
    };
    provider.setActivationHandler(activate);
    bus.setActivationHandler(activate);
    QObject::connect(&window, &ui::MainWindow::shown, &window,
                     [&provider, &state] { provider.setAppState(&state); });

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

    // Lets scripts check that the application starts and quits cleanly.
    if (qEnvironmentVariableIsSet("SORVANE_QUIT_AFTER_MS")) {
        QTimer::singleShot(qEnvironmentVariableIntValue("SORVANE_QUIT_AFTER_MS"), &app, &QApplication::quit);
    }
    return app.exec();
}
