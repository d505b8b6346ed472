#pragma once

// How the system's asynchronous code maps onto Qt:
// - an async operation is a QCoro::Task<T> coroutine started on the main thread;
// - an actor is an object owning a SerialExecutor: its work runs one item at a
//   time on a private thread and callers co_await the QFuture it returns;
// - the shared pool (QThreadPool::globalInstance()) runs work with no order.

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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

    // Runs fn in order and blocks the caller until it is done.
    // Exceptions do not cross the executor: fn must catch its own.
    template <typename Fn>
    auto runSync(Fn&& fn) -> std::invoke_result_t<Fn> {
        using R = std::invoke_result_t<Fn>;
        auto future = run(std::forward<Fn>(fn));
        future.waitForFinished();
        if constexpr (!std::is_void_v<R>) {
            return future.result();
        }
    }

private:
    QThreadPool pool_;
};

}  // namespace sorvane
