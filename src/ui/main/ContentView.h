#pragma once

#include <QWidget>

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

// The root view of the main window.
class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(AppState& state, QWidget* parent = nullptr);

private:
    AppState& m_state;
};

}  // namespace sorvane::ui
