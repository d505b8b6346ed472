#include "ui/KeyboardFocus.h"

#include <QWidget>

namespace sorvane::ui {

void takeLostFocus(QWidget* control) {
    if (control == nullptr || !control->isVisible() || !control->isEnabled()) return;
    const QWidget* focused = control->window()->focusWidget();
    if (focused != nullptr && focused->isVisible()) return;
    control->setFocus(Qt::OtherFocusReason);
}

}  // namespace sorvane::ui
