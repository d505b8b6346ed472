#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "ui/Theme.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvane"));
    QApplication::setDesktopFileName(QStringLiteral(SORVANE_APP_ID));
    sorvane::ui::Theme::install();

    QLabel window(QStringLiteral("Sorvane"));
    window.setMinimumSize(800, 600);
    window.setAlignment(Qt::AlignCenter);
    window.show();

    // Lets scripts check that the application starts and quits cleanly.
    if (qEnvironmentVariableIsSet("SORVANE_QUIT_AFTER_MS")) {
        QTimer::singleShot(qEnvironmentVariableIntValue("SORVANE_QUIT_AFTER_MS"), &app,
                           &QApplication::quit);
    }
    return app.exec();
}
