#include "ui/KeyboardFocus.h"

#include <QWidget>

namespace sorvane::ui {

bool keyboardFocusLost(const QWidget* window) {
    const QWidget* focused = window->window()->focusWidget();
    return focused == nullptr || !focused->isVisible();
}

bool takeLostFocus(QWidget* control) {
    if (control == nullptr || !control->isVisible() || !control->isEnabled()) return false;
    if (!keyboardFocusLost(control)) return false;
    control->setFocus(Qt::OtherFocusReason);
    return true;
}

}  // namespace sorvane::ui
