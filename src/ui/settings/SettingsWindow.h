#pragma once

#include <QPointer>
#include <QWidget>

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

class CategorySettingsView;

// Emits closed() each time a settings window closes: its page may have
// changed the categories, and views that show their folders look again.
class SettingsWindowEvents : public QObject {
    Q_OBJECT

public:
    static SettingsWindowEvents& instance();

Q_SIGNALS:
    void closed();
};

// The settings window: one page, the category page. There is one such window
// per run; opening it again raises the open one. Closing it drops the page and
// its category manager; the next opening loads the categories file afresh.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    // Shows the settings window, creating it on first use, and brings it to
    // the front.
    static SettingsWindow* present(AppState& state);
    // The open settings window, or nullptr.
    static SettingsWindow* current();

    CategorySettingsView* categoryPage() const { return m_page; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    explicit SettingsWindow(AppState& state);

    // Handed to the page's surroundings as the application's one state; the
    // page itself reads nothing of it.
    AppState& m_state;
    CategorySettingsView* m_page;
    // Placed on its first showing; later ones keep where the user left it.
    bool m_placed = false;
};

}  // namespace sorvane::ui
