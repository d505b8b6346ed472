#pragma once

class QScrollArea;
class QWidget;

namespace sorvane::ui {

// Gives the keyboard focus to `control` when its window's focus is nowhere a
// user can see it: on no widget, or on one that has been hidden (the control
// that had it went with the view it was on). A visible focus stays where it
// is, so that keys go on from a visible place without taking the user's.
void takeLostFocus(QWidget* control);

// Scrolls `area` to whichever of its controls takes the keyboard focus, however
// it came there: Tab or Shift+Tab from outside the area, a mnemonic, a call to
// setFocus. QScrollArea itself follows only Tab moves between its own
// controls, so a key press could otherwise act on a control scrolled out of
// sight. A click, or the focus coming back with its window, leaves the view
// where the user put it.
// The focus stays in view when the list moves under it, too: when rows come,
// go or change size or order, or the area changes size, a focused control the
// user saw keeps its place in the viewport as far as the list reaches, and the
// list scrolls the least that shows it otherwise. A focus the user scrolled
// out of view (wheel, scroll bar) stays out of view.
void keepFocusInView(QScrollArea* area);

// Gives the focus to `control`, which stands for the one that had it before
// its view was made anew. The view keeps the place the user left it at, as if
// the focus had never left; if the control's row has moved, the list follows
// it as above, so that a focus the user saw stays in view.
void putBackFocus(QWidget* control);

}  // namespace sorvane::ui
