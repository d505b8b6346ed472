#pragma once

class QWidget;

namespace sorvane::ui {

// Whether the window's keyboard focus is nowhere a user can see it: on no
// widget, or on one that has been hidden (the control that had it went with
// the view it was on).
bool keyboardFocusLost(const QWidget* window);

// Gives the keyboard focus to `control` when the window's focus is lost, so
// that keys go on from a visible place. Returns whether it moved the focus.
bool takeLostFocus(QWidget* control);

}  // namespace sorvane::ui
