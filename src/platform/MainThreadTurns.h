#pragma once

#include <coroutine>

namespace sorvane {

// Hands the main thread's event loop to waiting coroutines one at a time.
// `co_await MainThreadTurns::next()` resumes the caller in a later turn of the
// loop, after every earlier waiter, and never in the same turn as another
// waiter: work cut into such steps (one model run each) lets the window paint
// and take input between two steps. Main thread only; a step must not wait in
// a nested event loop for a later step. Without an application object there
// is no loop to return to, and the caller goes on at once.
class MainThreadTurns {
public:
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}
    };

    static Awaiter next() { return {}; }

    // While a Hold lives, no waiter is resumed: a short chain of steps that
    // someone waits on (a request answered once its files are taken, after
    // a hop to another thread and back) ends before the next long step
    // starts, instead of after it. Main thread only; held only across such
    // hops, never across a wait for a waiter's step.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };
};

}  // namespace sorvane
