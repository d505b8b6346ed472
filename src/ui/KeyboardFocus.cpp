#include "ui/KeyboardFocus.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace sorvane::ui {

namespace {

// Marks the areas that follow the focus; the one watcher serves them all.
constexpr char kKeepsFocusInView[] = "sorvaneKeepsFocusInView";
constexpr char kWatcherName[] = "sorvaneFocusInViewWatcher";
// Set while the focus is put back: the areas stay where they are.
bool s_puttingBack = false;

// Scrolls every marked area around `focused`, the innermost first, so that
// nested areas all show it. False when no marked area holds it.
bool bringIntoView(QWidget* focused) {
    bool held = false;
    for (QWidget* w = focused->parentWidget(); w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area == nullptr || !area->property(kKeepsFocusInView).toBool()) continue;
        if (area->widget() != nullptr && area->widget()->isAncestorOf(focused)) {
            area->ensureWidgetVisible(focused);
            held = true;
        }
    }
    return held;
}

// Sees every focus arrival in the application, with how it came.
class FocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && target->isWidgetType() && !s_puttingBack) {
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            // A click: the control is where the user pointed, and scrolling
            // now would move it from under the mouse before the release.
            case Qt::MouseFocusReason:
            // The window or a menu gives the focus back to where it was: the
            // view stays where the user left it.
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
            case Qt::MenuBarFocusReason: break;
            default: follow(static_cast<QWidget*>(target));
            }
        }
        return QObject::eventFilter(target, event);
    }

private:
    static void follow(QWidget* focused) {
        if (!bringIntoView(focused)) return;
        // Rows just added take their places with the next layout pass: once
        // more after it, if the control still has its window's focus.
        QTimer::singleShot(0, focused, [control = QPointer<QWidget>(focused)] {
            if (control && control->window()->focusWidget() == control) bringIntoView(control);
        });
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
    area->setProperty(kKeepsFocusInView, true);
    if (qApp->findChild<QObject*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly) != nullptr) return;
    auto* watcher = new FocusWatcher(qApp);
    watcher->setObjectName(QLatin1String(kWatcherName));
    qApp->installEventFilter(watcher);
}

void putBackFocus(QWidget* control) {
    const QScopedValueRollback puttingBack(s_puttingBack, true);
    control->setFocus(Qt::OtherFocusReason);
}

}  // namespace sorvane::ui
