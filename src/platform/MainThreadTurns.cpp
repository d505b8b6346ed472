#include "platform/MainThreadTurns.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace sorvane {

namespace {

// One zero-interval timer resumes the first waiter per firing. A timer, not a
// posted event: Qt fires the timers that are due once per pass, in the order
// they fell due, and never one started during that pass, so every waiter gets
// a pass of its own and the other timers that fell due meanwhile (animations,
// the window's own) fire before it. Posted events would leave those timers
// only every other pass.
class Queue {
public:
    void add(std::coroutine_handle<> waiting) {
        waiting_.push_back(waiting);
        schedule();
    }

    void hold() { ++holds_; }
    void release() {
        if (--holds_ == 0) schedule();
    }

private:
    void schedule() {
        if (waiting_.empty() || holds_ > 0) return;
        if (timer_.isNull()) {
            timer_ = new QTimer(QCoreApplication::instance());
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            timer_->setInterval(0);
            QObject::connect(timer_, &QTimer::timeout, timer_, [this] { resumeFirst(); });
        }
        if (!timer_->isActive()) timer_->start();
    }

    void resumeFirst() {
        if (waiting_.empty() || holds_ > 0) return;
        const std::coroutine_handle<> first = waiting_.front();
        waiting_.pop_front();
        first.resume();
        // Started only now, so that every timer that fell due while this
        // waiter ran fires before the next one.
        schedule();
    }

    std::deque<std::coroutine_handle<>> waiting_;
    int holds_ = 0;
    QPointer<QTimer> timer_;
};

Queue& queue() {
    static Queue instance;
    return instance;
}

}  // namespace

MainThreadTurns::Hold::Hold() { queue().hold(); }

MainThreadTurns::Hold::~Hold() { queue().release(); }

bool MainThreadTurns::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    if (QCoreApplication::instance() == nullptr) return false;
    queue().add(waiting);
    return true;
}

}  // namespace sorvane
