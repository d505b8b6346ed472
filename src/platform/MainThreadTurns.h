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
};

}  // namespace sorvane
