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

namespace sorvane {

// Runs a helper program on input from a stranger, so that a decoder that
// hangs, loops or swells costs a child process and never a thread of ours:
// the child reads the one descriptor it is given as its standard input, its
// standard output comes back through a pipe, its standard error goes nowhere,
// every other descriptor is closed, and it may write no file. It is killed
// (SIGKILL) at the deadline, when the caller asks it to stop, when its output
// passes the cap, and when the thread that started it goes away.
namespace ChildProcess {

struct Limits {
    // Wall-clock time from the start until the child is killed.
    std::chrono::milliseconds deadline{5000};
    // The child's address space (RLIMIT_AS), libraries included.
    qint64 maxMemoryBytes = qint64(1) << 30;
    // Most bytes read from its standard output.
    qint64 maxOutputBytes = qint64(64) << 20;
};

enum class Status {
    exited,    // ended on its own; see exitCode
    crashed,   // ended by a signal it did not get from us (a fault, the memory limit)
    timedOut,  // killed at the deadline
    stopped,   // killed because the caller asked (stop flag or sink)
    tooMuchOutput,
    notStarted,  // the program could not be started; see error
};

struct Result {
    Status status = Status::notStarted;
    int exitCode = -1;
    // What it wrote, when no sink was given.
    QByteArray output;
    QString error;
};

// Receives the output as it comes; returning false stops the child.
using Sink = std::function<bool(QByteArrayView chunk)>;

// Runs `program` with `arguments`, standard input `inputDescriptor` (-1 for
// none), and waits for it within the limits. Blocks the calling thread: call
// it from a worker. `stop`, when given, is polled a few times a second.
Result run(const QString& program, const QStringList& arguments, int inputDescriptor, const Limits& limits,
           const Sink& sink = {}, const std::atomic_bool* stop = nullptr);

// A helper started once that forks a fresh child for each request: its
// libraries are loaded once, yet every input still gets a process of its own,
// under the same limits as run() gives. The helper serves through serve()
// below; when it cannot be started, requests fall back to run().
class ForkServer {
public:
    // `program arguments...` is started on first use; its standard input is
    // the connection. `environment` ("NAME=value") is added to what the
    // helper inherits, for settings its libraries read when they load.
    ForkServer(QString program, QStringList arguments, QStringList environment = {});
    // Closing the connection ends the helper and its children.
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
    // request's deadline (at least a second).
    Result run(const QStringList& arguments, int inputDescriptor, const Limits& limits, const Sink& sink = {},
               const std::atomic_bool* stop = nullptr);

    // In the helper: tells the application it serves, then serves requests
    // arriving on `connection` until it closes. Each request runs `handler`
    // in a child forked for it, with its standard input and output set and
    // its limits applied; the handler's result is the child's exit code. The
    // helper must not have started threads of its own.
    static int serve(int connection, const std::function<int(const QStringList& arguments)>& handler);

private:
    bool startLocked(const QDeadlineTimer& readyBy, Result* failure);
    void endLocked();
    QString m_program;
    QStringList m_arguments;
    QStringList m_environment;
    std::mutex m_mutex;
    int m_connection = -1;
    int m_pid = -1;
};

// A descriptor holding `bytes` in memory (memfd), positioned at the start,
// for handing bytes to a child without a temporary file; -1 on failure. The
// caller closes it.
int memoryFile(QByteArrayView bytes);

// Writes all of the bytes to the descriptor, going on after interruptions;
// false when a write fails. For helpers answering on their standard output.
bool writeAll(int fd, QByteArrayView bytes);

}  // namespace ChildProcess

}  // namespace sorvane
