/*
 * Keeps at most one settings window through a guarded pointer at file level. present() builds it
 * or raises the open one, and current() only reads the pointer. Closing deletes the window and
 * sends closed() from a separate object that outlives it, so listeners stay connected from one
 * window to the next.
 */
#include "ui/settings/SettingsWindow.h"

#include "app/AppState.h"
#include "ui/WindowFront.h"
#include "ui/WindowPlacement.h"
#include "ui/settings/CategorySettingsView.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace sorvane::ui {
namespace {
// Turns null by itself when the window is deleted, which makes present() build a new one.
QPointer<SettingsWindow> g_window;
// The size the window opens at where the screen has room for it.
const QSize kOpeningSize(550, 600);
}  // namespace

SettingsWindow* SettingsWindow::present(AppState& state) {
    if (g_window.isNull()) {
        g_window = new SettingsWindow(state);
        g_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringToFront(g_window.data());
    return g_window.data();
}

SettingsWindow* SettingsWindow::current() { return g_window.data(); }

SettingsWindowEvents& SettingsWindowEvents::instance() {
    static SettingsWindowEvents events;
    return events;
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The window still exists while listeners run; WA_DeleteOnClose takes effect after this
    // handler.
    if (event->isAccepted()) Q_EMIT SettingsWindowEvents::instance().closed();
}

SettingsWindow::SettingsWindow(AppState& state)
    : QWidget(nullptr, Qt::Window), m_state(state), m_page(new CategorySettingsView(this)) {
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    // The desktop's "close window" keys.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    resize(kOpeningSize);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored,
    // and must not move it.
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        placeOnScreen(this, kOpeningSize);
    }
}

}  // namespace sorvane::ui
