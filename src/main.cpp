#include <QApplication>
#include <QTimer>

#include "app/AppState.h"
#include "ui/Theme.h"
#include "ui/main/MainWindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvane"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(SORVANE_APP_ID));
    sorvane::ui::Theme::install();

    // The one state object of the run; it outlives the window.
    sorvane::AppState state;
    sorvane::ui::MainWindow window(state);
    window.show();

    // Lets scripts check that the application starts and quits cleanly.
    if (qEnvironmentVariableIsSet("SORVANE_QUIT_AFTER_MS")) {
        QTimer::singleShot(qEnvironmentVariableIntValue("SORVANE_QUIT_AFTER_MS"), &app,
                           &QApplication::quit);
    }
    return app.exec();
}
