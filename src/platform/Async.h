#pragma once

// How the system's asynchronous code maps onto Qt:
// - an async operation is a QCoro::Task<T> coroutine started on the main thread;
// - an actor is an object owning a SerialExecutor: its work runs one item at a
//   time on a private thread and callers co_await the QFuture it returns;
// - the shared pool (QThreadPool::globalInstance()) runs work with no order.

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QEventLoop>
#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace sorvane {

class SerialExecutor {
public:
    explicit SerialExecutor(const QString& name = {}) {
        pool_.setMaxThreadCount(1);
        pool_.setExpiryTimeout(-1);
        if (!name.isEmpty()) pool_.setObjectName(name);
    }
    ~SerialExecutor() { pool_.waitForDone(); }
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues fn after everything queued before it.
    template <typename Fn>
    auto run(Fn&& fn) {
        return QtConcurrent::run(&pool_, std::forward<Fn>(fn));
    }

    // Runs fn after everything queued before it and blocks the caller until it
    // is done; an exception thrown by fn is rethrown here. It waits on a
    // semaphore, not on the QFuture: QFuture::waitForFinished may take a
    // still-queued task over and run it on the waiting thread, out of order.
    template <typename Fn>
    auto runSync(Fn fn) -> std::invoke_result_t<Fn> {
        using R = std::invoke_result_t<Fn>;
        QSemaphore done;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        run([&] {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    result.emplace(true);
                } else {
                    result.emplace(fn());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            done.release();
        });
        done.acquire();
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

    // Waits until nothing is queued or running, at most `limit`; true when
    // that came. The thread then ends; work queued later starts a new one.
    bool waitForIdle(std::chrono::milliseconds limit) {
        return pool_.waitForDone(static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0)));
    }

private:
    QThreadPool pool_;
};

// Runs a task to completion in a local event loop and returns its result or
// rethrows its error. For tools and tests only: QCoro::waitFor never returns
// for a task that ends in an exception.
template <typename T>
T runToCompletion(QCoro::Task<T>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Suspends for at least `duration`. QCoro::sleepFor uses Qt's default coarse
// timer, which may fire up to 5% early; a pause the user is promised must not.
inline QCoro::Task<> sleepAtLeast(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

}  // namespace sorvane
