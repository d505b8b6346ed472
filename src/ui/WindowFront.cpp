#include "ui/WindowFront.h"

#include <QWidget>

namespace sorvane::ui {

void bringToFront(QWidget* window) {
    if (window == nullptr) return;
    // Maximized or full screen stay as they were; only the minimized state goes.
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace sorvane::ui
