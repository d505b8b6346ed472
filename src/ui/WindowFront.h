#pragma once

class QWidget;

namespace sorvane::ui {

// Brings a window its control opens to the front as the user left it
// otherwise: shown, out of the minimized state (the window manager's iconify
// hides it), raised above the others and activated. show() alone leaves a
// minimized window where it is, as it is already "visible" to Qt.
void bringToFront(QWidget* window);

}  // namespace sorvane::ui
