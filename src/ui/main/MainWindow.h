#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>

namespace sorvane {
class AppState;
class PanelProvider;
}  // namespace sorvane

namespace sorvane::ui {

class ContentView;

// The single main window: the content view over the one AppState, the menus
// and the open panels it lends the state object. Closing it quits the program.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(AppState& state, QWidget* parent = nullptr);
    ~MainWindow() override;

    // What "Check for Updates..." runs; without one the command tells the
    // user that update checks are not set up in this build.
    void setUpdateCheckHandler(std::function<void()> handler);

    ContentView* contentView() const { return m_content; }

Q_SIGNALS:
    // Every time the window is shown.
    void shown();
    // The window was closed or Quit chosen: the program ends next.
    void quitting();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    void checkForUpdates();
    void showAbout();

    AppState& m_state;
    std::unique_ptr<PanelProvider> m_panels;
    std::function<void()> m_updateCheck;
    ContentView* m_content = nullptr;
    bool m_centred = false;
    QString m_builtPalette;
};

}  // namespace sorvane::ui
