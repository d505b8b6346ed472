#include "ui/settings/SettingsWindow.h"

#include "app/AppState.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvane::ui {
namespace {
QPointer<SettingsWindow> g_window;
}

SettingsWindow* SettingsWindow::present(AppState& state) {
    if (g_window.isNull()) {
        g_window = new SettingsWindow(state);
        g_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return g_window.data();
}

SettingsWindow* SettingsWindow::current() {
    return g_window.data();
}

SettingsWindow::SettingsWindow(AppState& state) : QWidget(nullptr, Qt::Window), m_state(state) {
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(tr("Categories"), this);
    Theme::setTextStyle(header, TextStyle::Title2, Weight::Bold);
    layout->addWidget(header);
    layout->addStretch();
    resize(600, 500);
}

}  // namespace sorvane::ui
