#include "platform/ReadingStop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace sorvane::ReadingStop {

namespace {

struct Readers {
    std::atomic_bool stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    int live = 0;
};

// Never destroyed: readers may run on while the process ends.
Readers& readers() {
    static auto* state = new Readers();
    return *state;
}

}  // namespace

void request() {
    Readers& state = readers();
    // Under the lock: a reading is either admitted before the stop, and
    // waited for, or refused.
    std::lock_guard lock(state.mutex);
    state.stop.store(true);
}

bool requested() { return readers().stop.load(std::memory_order_relaxed); }

void check() {
    if (requested()) throw Stopped{};
}

Reading::Reading() {
    Readers& state = readers();
    std::lock_guard lock(state.mutex);
    if (state.stop.load()) return;
    ++state.live;
    admitted_ = true;
}

Reading::~Reading() {
    if (!admitted_) return;
    Readers& state = readers();
    std::lock_guard lock(state.mutex);
    if (--state.live == 0) state.ended.notify_all();
}

bool waitForReadings(std::chrono::milliseconds limit) {
    Readers& state = readers();
    std::unique_lock lock(state.mutex);
    return state.ended.wait_for(lock, limit, [&state] { return state.live == 0; });
}

}  // namespace sorvane::ReadingStop
