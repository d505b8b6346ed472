#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace sorvane::ui {

// Where a window that places itself opens: the inner rectangle (without the
// window manager's frame) for a window that would like `wanted` and may not
// be smaller than `minimum`, framed by `frame`, on a screen whose available
// part is `area`, centred over `over` (the area itself, or the window a
// dialog belongs to).
//
// The size is bounded by the area less the frame, and never below the
// minimum. The framed window is centred over `over` and then kept inside the
// area; where it is larger than the area, its top-left corner is the area's,
// so that the title bar and the window buttons are on screen.
QRect placedGeometry(QSize wanted, QSize minimum, QMargins frame, QRect area, QRect over);

// Sizes and places a top-level window that is about to be shown: call it from
// its non-spontaneous showEvent, after the base class's, so that the window
// appears where it belongs at once. It opens on the screen of the window it
// belongs to (a dialog's parent, else the active window), centred over that
// window for a dialog and on the screen otherwise.
//
// Before the first map the window manager's frame is not known under X11:
// the frame of a window already shown stands in for it, else a generous
// guess. The window manager is asked for the frame's corner, so the title
// bar starts where it should whatever the frame is. Once the real frame is
// known, the window is placed once more, only when the guess was too small
// for it to fit.
void placeOnScreen(QWidget* window, QSize wanted);

}  // namespace sorvane::ui
