#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace sorvane::ui {
namespace {

// Room for a usual title bar and borders while no window shows the real ones.
// Too much costs a few pixels of size; too little is mended after the map.
const QMargins kGuessedFrame(8, 40, 8, 8);
const QString kCheckName = QStringLiteral("sorvane-frame-check");

// Centred over [overStart, overStart + overLength), then kept inside the
// area: the far edge where the length fits, the near edge always.
int placedStart(int overStart, int overLength, int areaStart, int areaLength, int length) {
    const int centred = overStart + (overLength - length) / 2;
    return std::max(areaStart, std::min(centred, areaStart + areaLength - length));
}

bool isDecoratedKind(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// The frame the window manager put around a window on screen; empty while it
// is not known (not mapped yet, or no window manager).
QMargins shownFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr || !window->isVisible() || window->isMinimized()) return {};
    return handle->frameMargins();
}

QMargins guessedFrame(const QWidget* window) {
    if (const QMargins own = shownFrame(window); !own.isNull()) return own;  // shown before
    const QWidget* owner = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
    if (owner != nullptr) {
        if (const QMargins frame = shownFrame(owner); !frame.isNull()) return frame;
    }
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* other : windows) {
        if (other == window || !isDecoratedKind(other)) continue;
        if (const QMargins frame = shownFrame(other); !frame.isNull()) return frame;
    }
    return kGuessedFrame;
}

const QWidget* ownerOf(const QWidget* window) {
    if (window->parentWidget() != nullptr) return window->parentWidget()->window();
    const QWidget* active = QApplication::activeWindow();
    return active != window ? active : nullptr;
}

QScreen* screenFor(const QWidget* window) {
    const QWidget* owner = ownerOf(window);
    QScreen* screen = owner != nullptr ? owner->screen() : nullptr;
    return screen != nullptr ? screen : window->screen();
}

// What a window is centred over: its owner for a dialog, else the area.
QRect centreOver(const QWidget* window, const QRect& area) {
    const QWidget* owner = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
    if (owner == nullptr || !owner->isVisible() || owner->isMinimized()) return area;
    const QRect frame =
        owner->windowHandle() != nullptr ? owner->windowHandle()->frameGeometry() : owner->geometry();
    return frame.intersects(area) ? frame : area;
}

// Inside the area along an axis where the window can fit, else from its start.
bool placedAlong(int start, int length, bool fits, int areaStart, int areaLength) {
    if (!fits) return start == areaStart;
    return start >= areaStart && start + length <= areaStart + areaLength;
}

void place(QWidget* window, QSize wanted, QMargins frame) {
    const QScreen* screen = screenFor(window);
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect inner = placedGeometry(wanted, window->minimumSize(), frame, area, centreOver(window, area));
    const QPoint corner = inner.topLeft() - QPoint(frame.left(), frame.top());
    // The window manager is asked to put the frame's corner there, whatever
    // the frame turns out to be: a wrong guess then changes the room left at
    // the bottom and right, never where the title bar starts. The widget is
    // told the same place, so that showing it keeps the request.
    window->setGeometry(QRect(corner, inner.size()));
    if (QWindow* handle = window->windowHandle()) handle->setFramePosition(corner);
}

// Waits for the window manager's frame after the map, and places the window
// once more where the guessed frame left part of it outside the available
// area, or, where the window cannot fit, off the area's corner. Only once, so
// that it never fights a window manager that places windows its own way; a
// guess that was right or too large moves nothing.
class FrameCheck : public QObject {
public:
    FrameCheck(QWidget* window, QSize wanted, QMargins guessed)
        : QObject(window), m_window(window), m_wanted(wanted), m_guessed(guessed) {
        setObjectName(kCheckName);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Hide:
            if (watched == m_window) {
                m_done = true;
                deleteLater();
            }
            break;
        // The window manager's answer to the map: a frame puts the window
        // off the requested corner, so a move comes. The platform takes the
        // new frame in only after it has reported the move: look then.
        case QEvent::Move:
        case QEvent::Resize: QMetaObject::invokeMethod(this, &FrameCheck::check, Qt::QueuedConnection); break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void check() {
        if (m_done) return;
        const QMargins frame = shownFrame(m_window);
        if (frame.isNull()) return;  // not framed yet
        m_done = true;
        deleteLater();
        if (frame == m_guessed || (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return;
        const QScreen* screen = m_window->screen();
        if (screen == nullptr) return;
        const QRect area = screen->availableGeometry();
        // The least framed size decides whether the window can fit.
        const QSize least = m_window->minimumSize().grownBy(frame);
        const QRect shown = m_window->frameGeometry();
        if (!placedAlong(shown.x(), shown.width(), least.width() <= area.width(), area.x(), area.width()) ||
            !placedAlong(shown.y(), shown.height(), least.height() <= area.height(), area.y(), area.height()))
            place(m_window, m_wanted, frame);
    }

    QWidget* m_window;
    QSize m_wanted;
    QMargins m_guessed;
    bool m_done = false;
};

}  // namespace

QRect placedGeometry(QSize wanted, QSize minimum, QMargins frame, QRect area, QRect over) {
    const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(0, 0));
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    const QSize framed = size.grownBy(frame);
    const QPoint corner(placedStart(over.x(), over.width(), area.x(), area.width(), framed.width()),
                        placedStart(over.y(), over.height(), area.y(), area.height(), framed.height()));
    return {corner + QPoint(frame.left(), frame.top()), size};
}

void placeOnScreen(QWidget* window, QSize wanted) {
    if (window == nullptr || !window->isWindow()) return;
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const QMargins frame = guessedFrame(window);
    place(window, wanted, frame);
    // A check left from an earlier showing is for a placement that is gone.
    const auto earlier = window->findChildren<QObject*>(kCheckName, Qt::FindDirectChildrenOnly);
    for (QObject* check : earlier) check->deleteLater();
    new FrameCheck(window, wanted, frame);
}

}  // namespace sorvane::ui
