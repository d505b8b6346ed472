#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace sorvane {

// Runs a helper program on input from a stranger, so that a decoder that
// hangs, loops, swells or is taken over costs a child process and never a
// thread of ours: the child reads the one descriptor it is given as its
// standard input, its standard output comes back through a pipe, its standard
// error goes nowhere, every other descriptor is closed. It may only read: once
// its input is open it runs under a system-call filter that refuses writing
// or creating files, renaming, removing, signals to other processes, sockets
// and new processes (ChildSetup.h), and in a Landlock domain that allows no
// writing to the file system and no reaching into other processes through
// /proc; a child whose filter cannot be given does not run. It gets only the
// part of the environment its libraries read. It is killed (SIGKILL) at the
// deadline, when the caller asks it to stop, when its output passes the cap,
// and when the thread that started it goes away.
namespace ChildProcess {

// Owns one descriptor and closes it when it goes; moves, never copies.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Limits {
    // Wall-clock time from the start until the child is killed.
    std::chrono::milliseconds deadline{5000};
    // The child's address space (RLIMIT_AS), libraries included.
    qint64 maxMemoryBytes = qint64(1) << 30;
    // Most bytes read from its standard output.
    qint64 maxOutputBytes = qint64(64) << 20;
    // The child runs under the read-only system-call filter. Off only for a
    // program of our own that needs more (a shell in the tests).
    bool readOnly = true;
};

enum class Status {
    exited,       // ended on its own; see exitCode
    crashed,      // ended by a signal it did not get from us (see signal)
    memoryLimit,  // an allocation failed at its address-space limit
    timedOut,     // killed at the deadline, or ended at its processor-time limit
    stopped,      // killed because the caller asked (stop flag or sink)
    tooMuchOutput,
    notStarted,  // the program could not be started; error says so and why
};

struct Result {
    Status status = Status::notStarted;
    int exitCode = -1;
    // crashed: the signal that ended it.
    int signal = 0;
    // timedOut: it ended at its processor-time limit (its threads used that
    // up before the deadline came), not killed at the deadline.
    bool atProcessorLimit = false;
    // What it wrote, when no sink was given.
    QByteArray output;
    QString error;
};

// The exit code with which a child served by ForkServer::serve ends when an
// allocation fails at its memory limit (told as Status::memoryLimit); a
// handler's own codes stay below it.
inline constexpr int kMemoryLimitExit = 125;

// Receives the output as it comes; returning false stops the child.
using Sink = std::function<bool(QByteArrayView chunk)>;

// Runs `program` with `arguments`, standard input `inputDescriptor` (-1 for
// none), and waits for it within the limits. Blocks the calling thread: call
// it from a worker. `stop`, when given, is polled a few times a second. The
// filter is loaded before the program is started, so it lets the program's
// own exec through (the program then runs under it).
Result run(const QString& program, const QStringList& arguments, int inputDescriptor, const Limits& limits,
           const Sink& sink = {}, const std::atomic_bool* stop = nullptr);

// A helper started once that forks a fresh child for each request: its
// libraries are loaded once, yet every input still gets a process of its own,
// under the same limits and filter as run() gives. The helper serves through
// serve() below; when it cannot be started, requests fall back to run() with
// the helper's environment.
class ForkServer {
public:
    // `program arguments...` is started on first use; its standard input is
    // the connection. `environment` ("NAME=value") is added to the part of
    // the application's environment that helpers get, for settings their
    // libraries read when they load.
    ForkServer(QString program, QStringList arguments, QStringList environment = {});
    // Ends the helper and its children.
    ~ForkServer();
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    // Starts the helper unless it runs, and waits up to `within` until it
    // serves: what it loads before serving is then not counted against a
    // request's deadline. On failure, `failure` says why: exited (with the
    // helper's exit code) or crashed when it ended before serving, timedOut
    // (it is killed then), notStarted. Thread-safe.
    bool start(std::chrono::milliseconds within, Result* failure = nullptr);

    // As run(), with `arguments` handed to the helper's handler; thread-safe.
    // A helper not serving yet is started, and waited for within the
    // request's deadline (at least a second). A helper that does not answer
    // a request within a second is killed; the request goes to a new one
    // only when the first never read it, and otherwise ends as crashed. Each
    // attempt has an output pipe of its own: a request hears only the child
    // started for it.
    Result run(const QStringList& arguments, int inputDescriptor, const Limits& limits, const Sink& sink = {},
               const std::atomic_bool* stop = nullptr);

    // In the helper: tells the application it serves, then serves requests
    // arriving on `connection` until it closes. Each request runs `handler`
    // in a child forked for it, with its standard input and output set, its
    // limits and the filter applied; the handler's result is the child's exit
    // code, which goes back to the application with the rest of its wait
    // status. The helper must not have started threads of its own.
    static int serve(int connection, const std::function<int(const QStringList& arguments)>& handler);
    // In the helper run with a request's arguments instead (the fallback):
    // runs `handler` as a served child would, an allocation failing at the
    // memory limit ending it with kMemoryLimitExit.
    static int answerOne(const QStringList& arguments,
                         const std::function<int(const QStringList& arguments)>& handler);

    // The helper's process id while it runs, else -1 (for the tests).
    pid_t helperProcess();

private:
    bool startLocked(const QDeadlineTimer& readyBy, Result* failure);
    void endLocked();
    QString m_program;
    QStringList m_arguments;
    std::vector<QByteArray> m_environment;
    std::mutex m_mutex;
    UniqueFd m_connection;
    // The helper, by a pidfd: signalled and waited for through it, never by
    // its number, which is free for reuse once the reaper has reaped it.
    UniqueFd m_process;
    pid_t m_pid = -1;
    // Counts the helpers started, to tell whether one is still the same.
    quint64 m_started = 0;
};

// A descriptor holding `bytes` in memory (memfd), positioned at the start,
// for handing bytes to a child without a temporary file; -1 on failure. Its
// contents are sealed: nobody, the child included, can change them. The
// caller closes it.
int memoryFile(QByteArrayView bytes);

// Writes all of the bytes to the descriptor, going on after interruptions;
// false when a write fails. For helpers answering on their standard output.
bool writeAll(int fd, QByteArrayView bytes);

// Everything the descriptor holds, read from its start whatever its offset;
// absent when it cannot be read or holds more than maxBytes. For helpers
// reading the file they were handed as their standard input.
std::optional<QByteArray> readFromStart(int fd, qint64 maxBytes);

}  // namespace ChildProcess

}  // namespace sorvane
