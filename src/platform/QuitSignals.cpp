#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace sorvane {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Shared with the handler, which may run on any thread: only lock-free
// atomics are safe to touch there.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The write end of the pipe, or -1.
std::atomic<int> writeEnd{-1};
// Set by the handler.
std::atomic<bool> signalArrived{false};
// Handlers between their first and last step: the pipe is closed only when
// none is, or a late write could land in whatever file reuses the number.
std::atomic<int> handlersRunning{0};

// Each signal's action from before the object, for the signals it handles.
// Written only while no handler of ours is installed; `handled` is set before
// the handler goes in, so that a signal at once finds what to put back.
struct Saved {
    std::atomic<bool> handled{false};
    struct sigaction action {};
};
std::array<Saved, kSignals.size()> saved;

std::size_t indexOf(int signalNumber) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == signalNumber) return i;
    }
    return kSignals.size();
}

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    handlersRunning.fetch_add(1);
    signalArrived.store(true);
    // The next one of this kind does what it did before the object: it ends
    // the process. The object's end restores the same action, so a late
    // handler and the teardown cannot disagree.
    if (const std::size_t i = indexOf(signalNumber); i < saved.size() && saved[i].handled) {
        ::sigaction(signalNumber, &saved[i].action, nullptr);
    }
    if (const int fd = writeEnd.load(); fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a quit to act on.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

// Whether the signal is ignored, as a starter such as nohup or a
// non-interactive shell's background job sets it: that choice is kept.
bool ignoredAtStart(int signalNumber) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0) return false;
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = ends[0];
    writeEnd.store(ends[1]);
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    // A signal that came to an earlier object does not count for this one.
    signalArrived.store(false);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        saved[i].handled.store(false);
        if (ignoredAtStart(kSignals[i])) continue;
        if (::sigaction(kSignals[i], nullptr, &saved[i].action) != 0) continue;
        saved[i].handled.store(true);
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(kSignals[i], &action, nullptr) != 0) saved[i].handled.store(false);
    }
    installed_ = true;
}

QuitSignals::~QuitSignals() {
    if (!installed_) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (saved[i].handled) ::sigaction(kSignals[i], &saved[i].action, nullptr);
    }
    // A handler that started before the line above may still be writing on
    // another thread; one that starts after it finds no pipe.
    const int fd = writeEnd.exchange(-1);
    while (handlersRunning.load() != 0) std::this_thread::yield();
    delete notifier_;
    ::close(fd);
    ::close(readEnd_);
}

bool QuitSignals::arrived() { return signalArrived.load(); }

QString QuitSignals::name(int signalNumber) {
    switch (signalNumber) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QString::number(signalNumber);
    }
}

void QuitSignals::readPipe() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(readEnd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // One quit, however many kinds of signal ask for it.
        if (!emitted_) {
            emitted_ = true;
            Q_EMIT received(bytes[0]);
        }
    }
}

}  // namespace sorvane
