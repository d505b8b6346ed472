#include "ui/main/ContentView.h"

#include "app/AppState.h"

#include <QVBoxLayout>

namespace sorvane::ui {

ContentView::ContentView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
}

}  // namespace sorvane::ui
