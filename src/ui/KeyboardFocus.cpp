#include "ui/KeyboardFocus.h"

#include <QApplication>
#include <QChildEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <functional>

namespace sorvane::ui {

namespace {

constexpr char kKeeperName[] = "sorvaneFocusKeeper";
constexpr char kWatcherName[] = "sorvaneFocusInViewWatcher";
// A row's change of size reaches the scroll bars through the row, the rows'
// host and the area, one posted layout request each: one pass per level, and
// one to spare.
constexpr int kLayoutPasses = 4;
// Set while the focus is put back: the keeper places it, not the watcher.
bool s_puttingBack = false;

// Keeps the focused control of one marked area where the user saw it while
// the list moves under it: rows that come, go, change size or order, and the
// area made smaller or larger. The place the focus had when the area last
// settled is the "before"; each change settles once, after the layouts ran.
class FocusKeeper : public QObject {
public:
    explicit FocusKeeper(QScrollArea* area) : QObject(area), m_area(area) {
        setObjectName(QLatin1String(kKeeperName));
        // The host of the rows is the viewport's child, now or once set.
        area->viewport()->installEventFilter(this);
        if (area->widget() != nullptr) area->widget()->installEventFilter(this);
        // Where a scroll leaves the focus is where the focus stays: the
        // user's own (wheel, bar), which comes as an action, also while the
        // rows change, and any other that neither a change of the rows nor
        // the following of a focus arrival makes.
        QScrollBar* bar = area->verticalScrollBar();
        connect(bar, &QAbstractSlider::actionTriggered, this, &FocusKeeper::scrolled);
        connect(bar, &QAbstractSlider::valueChanged, this, [this] {
            if (!m_settling && !m_moved && m_followed == nullptr && m_standIn == nullptr) scrolled();
        });
    }

    static FocusKeeper* of(const QScrollArea* area) {
        return area->findChild<FocusKeeper*>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly);
    }

    // The focus came to `control` inside the area; `followed` when the
    // watcher scrolls to it (it came by the keyboard or by a call).
    void arrived(QWidget* control, bool followed) {
        if (followed) m_followed = control;
        settleSoon();
    }

    // `control` has the focus for the one that had it before its row was
    // made anew: it takes that one's place in view.
    void putBack(QWidget* control) {
        m_standIn = control;
        settleSoon();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (watched == m_area->viewport()) {
                QObject* child = static_cast<QChildEvent*>(event)->child();
                if (child->isWidgetType()) child->installEventFilter(this);
            }
            break;
        case QEvent::LayoutRequest:
        case QEvent::Resize:
            if (!m_settling) {
                m_moved = true;
                settleSoon();
            }
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Place {
        QPointer<QWidget> control;
        int top = 0;         // in the viewport
        bool seen = false;   // any of it in view
        bool whole = false;  // all of it in view
    };

    QRect boxOf(QWidget* control) const {
        return {control->mapTo(m_area->viewport(), QPoint(0, 0)), control->size()};
    }

    void scrolled() {
        m_scrolled = true;
        settleSoon();
    }

    void settleSoon() {
        if (m_settleQueued) return;
        m_settleQueued = true;
        QMetaObject::invokeMethod(this, &FocusKeeper::settle, Qt::QueuedConnection);
    }

    void settle() {
        const QScopedValueRollback settling(m_settling, true);
        m_settleQueued = false;
        for (int pass = 0; pass < kLayoutPasses; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        QWidget* focused = focusedInside();
        if (focused != nullptr) place(focused);
        remember(focused);
        m_moved = m_scrolled = false;
        m_followed = nullptr;
        m_standIn = nullptr;
    }

    // The window's focus widget when it is one of the area's controls, also
    // while another window has the keyboard.
    QWidget* focusedInside() const {
        QWidget* focused = m_area->window()->focusWidget();
        const QWidget* host = m_area->widget();
        if (focused == nullptr || host == nullptr || !host->isAncestorOf(focused) || !focused->isVisible())
            return nullptr;
        return focused;
    }

    void remember(QWidget* focused) {
        m_place = {};
        if (focused == nullptr) return;
        const QRect box = boxOf(focused);
        const QRect view = m_area->viewport()->rect();
        m_place = {focused, box.top(), view.intersects(box), view.contains(box)};
    }

    void place(QWidget* focused) {
        if (focused == m_standIn) {
            if (m_place.seen && !m_scrolled) keep(focused);
        } else if (focused == m_followed) {
            // Rows just added take their places with the layout pass: once more after it.
            m_area->ensureWidgetVisible(focused);
        } else if (focused == m_place.control && m_place.seen && m_moved && !m_scrolled) {
            keep(focused);
        }
    }

    void keep(QWidget* focused) {
        // The row stays where the user saw it, as far as the list reaches...
        QScrollBar* bar = m_area->verticalScrollBar();
        bar->setValue(bar->value() + boxOf(focused).top() - m_place.top);
        // ...else the least scroll that shows it whole, as it was.
        if (m_place.whole) m_area->ensureWidgetVisible(focused, 0, 0);
    }

    QScrollArea* m_area;
    Place m_place;
    QPointer<QWidget> m_followed;
    QPointer<QWidget> m_standIn;
    bool m_moved = false;
    bool m_scrolled = false;
    bool m_settleQueued = false;
    bool m_settling = false;
};

// Every marked area that holds `control`, the innermost first.
void forEachKeeperOf(QWidget* control, const std::function<void(QScrollArea*, FocusKeeper*)>& visit) {
    for (QWidget* w = control->parentWidget(); w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(control)) continue;
        if (FocusKeeper* keeper = FocusKeeper::of(area)) visit(area, keeper);
    }
}

// Sees every focus arrival in the application, with how it came.
class FocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && target->isWidgetType() && !s_puttingBack) {
            bool follow = true;
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            // A click: the control is where the user pointed, and scrolling
            // now would move it from under the mouse before the release.
            case Qt::MouseFocusReason:
            // The window or a menu gives the focus back to where it was: the
            // view stays where the user left it.
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
            case Qt::MenuBarFocusReason: follow = false; break;
            default: break;
            }
            auto* focused = static_cast<QWidget*>(target);
            // Scrolls every area around it, innermost first, so that nested
            // areas all show it.
            forEachKeeperOf(focused, [&](QScrollArea* area, FocusKeeper* keeper) {
                // First, so that the keeper knows the scroll for what it is.
                keeper->arrived(focused, follow);
                if (follow) area->ensureWidgetVisible(focused);
            });
        }
        return QObject::eventFilter(target, event);
    }
};

}  // namespace

void takeLostFocus(QWidget* control) {
    if (control == nullptr || !control->isVisible() || !control->isEnabled()) return;
    const QWidget* focused = control->window()->focusWidget();
    if (focused != nullptr && focused->isVisible()) return;
    control->setFocus(Qt::OtherFocusReason);
}

void keepFocusInView(QScrollArea* area) {
    if (area == nullptr || qApp == nullptr) return;
    if (FocusKeeper::of(area) == nullptr) new FocusKeeper(area);
    if (qApp->findChild<QObject*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly) != nullptr) return;
    auto* watcher = new FocusWatcher(qApp);
    watcher->setObjectName(QLatin1String(kWatcherName));
    qApp->installEventFilter(watcher);
}

void putBackFocus(QWidget* control) {
    {
        const QScopedValueRollback puttingBack(s_puttingBack, true);
        control->setFocus(Qt::OtherFocusReason);
    }
    forEachKeeperOf(control, [control](QScrollArea*, FocusKeeper* keeper) { keeper->putBack(control); });
}

}  // namespace sorvane::ui
