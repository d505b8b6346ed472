#pragma once

#include <QPointer>
#include <QWidget>

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

// The settings window: one page, the category page. There is one such window
// per run; opening it again raises the open one.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    // Shows the settings window, creating it on first use, and brings it to
    // the front.
    static SettingsWindow* present(AppState& state);
    // The open settings window, or nullptr.
    static SettingsWindow* current();

private:
    explicit SettingsWindow(AppState& state);

    AppState& m_state;
};

}  // namespace sorvane::ui
