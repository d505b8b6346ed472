#pragma once

class QWidget;

namespace sorvane::ui {

// Gives the keyboard focus to `control` when its window's focus is nowhere a
// user can see it: on no widget, or on one that has been hidden (the control
// that had it went with the view it was on). A visible focus stays where it
// is, so that keys go on from a visible place without taking the user's.
void takeLostFocus(QWidget* control);

}  // namespace sorvane::ui
