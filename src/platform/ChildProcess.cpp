#include "platform/ChildProcess.h"

#include "platform/ChildSetup.h"
#include "platform/LogJournal.h"
#include "platform/ReadingStop.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sorvane::ChildProcess {

namespace {

using namespace Setup;

// How often a waiting parent looks at the stop flag.
constexpr int kPollMilliseconds = 50;
// The helper only forks before it answers a request, and reports a child's
// end the moment it reaps it: a second is plenty for either.
constexpr int kReplyMilliseconds = 1000;

// What a child's libraries read from the environment: the locale, the
// folders fonts and their caches are found in, Qt's plugins, the
// recognition data, OpenMP's settings, the library path and the sanitizers'
// options. Nothing else (the session bus, the display, agents' sockets)
// reaches a child.
bool keptForChildren(QByteArrayView entry) {
    static constexpr const char* kNames[] = {"HOME",
                                             "LANG",
                                             "LANGUAGE",
                                             "XDG_CACHE_HOME",
                                             "XDG_CONFIG_HOME",
                                             "XDG_CONFIG_DIRS",
                                             "XDG_DATA_HOME",
                                             "XDG_DATA_DIRS",
                                             "FONTCONFIG_FILE",
                                             "FONTCONFIG_PATH",
                                             "QT_PLUGIN_PATH",
                                             "TESSDATA_PREFIX",
                                             "LD_LIBRARY_PATH"};
    static constexpr const char* kPrefixes[] = {"LC_", "OMP_", "ASAN_", "UBSAN_", "LSAN_", "MSAN_", "TSAN_"};
    const qsizetype equals = entry.indexOf('=');
    if (equals <= 0) return false;
    const QByteArrayView name = entry.first(equals);
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* kept) { return name == kept; }) ||
           std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char* prefix) { return name.startsWith(prefix); });
}

// Taken once when the program starts, before any thread runs: environ is
// never walked later, while the main thread may set variables. Never
// destroyed: threads that start children may run on while the process exits.
const std::vector<QByteArray>& kChildEnvironment = *[] {
    auto* kept = new std::vector<QByteArray>();
    for (char** entry = environ; entry && *entry; ++entry)
        if (keptForChildren(*entry)) kept->emplace_back(*entry);
    return kept;
}();

// Pointers for exec, into entries that outlive the call.
std::vector<char*> pointersTo(const std::vector<QByteArray>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (const QByteArray& entry : entries) pointers.push_back(const_cast<char*>(entry.constData()));
    pointers.push_back(nullptr);
    return pointers;
}

UniqueFd openNullDevice() { return UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)); }

// Why a helper or its child did not start, from errno. Every not-started
// result says so in a sentence of its own, so callers show it as it is.
QString couldNotStart() {
    return QStringLiteral("The helper could not be started: ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A child's output pipe (read end, write end); false with the reason in
// `error` when none can be had.
bool openOutputPipe(UniqueFd& read, UniqueFd& write, QString* error) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = couldNotStart();
        return false;
    }
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
}

// The processor-time limit (RLIMIT_CPU) of a child: past its deadline, which
// ends it first.
qint64 cpuSecondsFor(const Limits& limits) { return limits.deadline.count() / 1000 + 2; }

// Forks a child, set up as `setup` says, that runs `program`; its process
// id, or -1. The command line and environment exec takes are made before
// the fork: a child forked from threads must not allocate.
pid_t startProgram(const QString& program, const QStringList& arguments,
                   const std::vector<QByteArray>& environment, ChildSetup& setup) {
    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments) argBytes.push_back(argument.toUtf8());
    const std::vector<char*> argv = pointersTo(argBytes);
    const std::vector<char*> envp = pointersTo(environment);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!setUpChild(setup)) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// What the start check found of the system-call filter.
enum class FilterState {
    works,
    refused,    // the kernel refuses filters: children go on without one
    unchecked,  // the check could not be made: the request does not start
};

void logSystemError(const QString& message) { LogJournal::log(LogLevel::error, message, LogCategory::system); }

// The log lines for what children go without, given whether their filter
// loads and, when no Landlock domain is to be had, why (the errno of
// Landlock's call; 0 when there is one). Each line says what is lost and
// what still bounds them.
QStringList confinementGaps(bool filterWorks, int landlockRefusal) {
    QStringList lines;
    const bool domain = landlockRefusal == 0;
    if (!filterWorks) {
        lines << QStringLiteral(
                     "Helper processes run without their system-call filter (the kernel refused it): "
                     "only their limits%1 bound what they may do")
                     .arg(domain ? QStringLiteral(" and Landlock") : QString());
    }
    if (!domain) {
        QString reason;
        if (landlockRefusal == ENOSYS || landlockRefusal == EOPNOTSUPP)
            reason = QStringLiteral("the kernel offers none");
        else if (landlockRefusal == EPERM)
            reason = QStringLiteral("a sandbox around the application refused it");
        else
            reason = QStringLiteral("Landlock's call failed: ") +
                     QString::fromLocal8Bit(std::strerror(landlockRefusal));
        lines << QStringLiteral(
                     "Helper processes run without a Landlock domain (%1): they can read other "
                     "processes' /proc files (fd/N, mem), the application's included%2")
                     .arg(reason, filterWorks
                                      ? QStringLiteral("; their system-call filter still bounds the rest")
                                      : QString());
    }
    return lines;
}

// Whether a child can load its filter here, found by trying in a child that
// does nothing else, once the kernel has answered. When it refuses, one log
// line says so and children go on under their limits and Landlock alone.
// When the check cannot be made (no descriptors, no process to spare), the
// request that asked does not start (why says why) and the next one tries
// again. Where no Landlock domain is to be had (the kernel offers none, or a
// sandbox refuses it), one log line says which and what the children can
// reach without it.
FilterState checkFilter(QString* why) {
    static std::mutex mutex;
    static std::optional<bool> works;
    std::lock_guard lock(mutex);
    if (works) return *works ? FilterState::works : FilterState::refused;
    FilterHandOver filter;
    if (!filter.prepare()) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return FilterState::unchecked;
    }
    // A child that only takes its filter and says whether it is in force:
    // 0 when it is, 2 when the kernel refused it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!filter.take() || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(1);
        ::_exit(filter.load() ? 0 : 2);
    }
    if (pid < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return FilterState::unchecked;
    }
    const bool given = filter.give(pid, FilterFor::handler, why);
    if (!given) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!given) return FilterState::unchecked;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
        *why = QStringLiteral("the check's child ended before it loaded its filter");
        return FilterState::unchecked;
    }
    works = WEXITSTATUS(status) == 0;
    int landlockRefusal = 0;
    Setup::landlockVersion(&landlockRefusal);
    for (const QString& line : confinementGaps(*works, landlockRefusal)) logSystemError(line);
    return *works ? FilterState::works : FilterState::refused;
}

// A request whose child could not be given its filter: it did not run (a
// child already forked was killed and reaped), and the log says why.
Result notStartedUnfiltered(const QString& why) {
    Result result;
    result.status = Status::notStarted;
    result.error =
        QStringLiteral("A helper process was not started: its system-call filter could not be given (%1)")
            .arg(why);
    logSystemError(result.error);
    return result;
}

// A child's end from its wait status. A served child's kMemoryLimitExit is
// its memory limit; 127 is an exec that failed (or a set-up that did).
Result fromWaitStatus(int status, bool served, bool atProcessorLimit) {
    Result result;
    if (atProcessorLimit) {
        result.status = Status::timedOut;
        result.atProcessorLimit = true;
        result.error = QStringLiteral("It used up its processor time");
    } else if (WIFEXITED(status)) {
        result.status = Status::exited;
        result.exitCode = WEXITSTATUS(status);
        if (result.exitCode == 127) {
            result.status = Status::notStarted;
            result.error = QStringLiteral("The helper program could not be run");
        } else if (served && result.exitCode == kMemoryLimitExit) {
            result.status = Status::memoryLimit;
        }
    } else {
        result.status = Status::crashed;
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

// Reaps the fork servers' helpers the moment they end, whoever ended them
// (the user, the OOM killer, a crash between requests), so none stays a
// zombie until a request notices. No SIGCHLD handler (the application and
// QProcess own that): one thread, started on first use, polls a pidfd of
// each helper. It polls duplicates of its own, so a server closing its pidfd
// never pulls a descriptor from under the poll, and it needs no pointer to a
// server that may be gone. A helper its server reaps first costs nothing:
// waiting on a pidfd already reaped fails with ECHILD and reaps no other
// process, and a server signals and waits through its pidfd only. The
// server learns of the end from the same pidfd turning readable.
class HelperReaper {
public:
    static void watch(int pidfd) {
        // Never destroyed: its thread serves until the process ends.
        static HelperReaper* const reaper = new HelperReaper;
        reaper->add(pidfd);
    }

private:
    HelperReaper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!m_wake) return;
        try {
            std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
            m_wake.reset();  // no thread to spare: servers reap as before
        }
    }

    void add(int pidfd) {
        if (!m_wake) return;  // then its server reaps it when a request sees it
        UniqueFd copy(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
        if (!copy) return;
        {
            std::lock_guard lock(m_mutex);
            m_added.push_back(std::move(copy));
        }
        const uint64_t one = 1;
        while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Whether the helper is reaped now, by us or by its server.
    static bool reap(int pidfd) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, pidfd, &info, WEXITED | WNOHANG) == 0) return info.si_pid != 0;
        return errno != EINTR;
    }

    [[noreturn]] void serve() {
        std::vector<UniqueFd> watched;
        // Ended but not waitable yet (a tracer sees it first): tried again
        // now and then rather than polled, which would not block.
        std::vector<UniqueFd> ended;
        std::vector<pollfd> polled;
        for (;;) {
            polled.assign(1, pollfd{m_wake.get(), POLLIN, 0});
            for (const UniqueFd& fd : watched) polled.push_back(pollfd{fd.get(), POLLIN, 0});
            if (::poll(polled.data(), polled.size(), ended.empty() ? -1 : 100) < 0) {
                // Out of memory for the poll, say: tried again a little
                // later, not at once.
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            std::erase_if(ended, [](const UniqueFd& fd) { return reap(fd.get()); });
            for (size_t i = polled.size() - 1; i >= 1; --i) {
                if (polled[i].revents == 0) continue;
                UniqueFd& helper = watched[i - 1];
                if (!reap(helper.get())) ended.push_back(std::move(helper));
                watched.erase(watched.begin() + qsizetype(i - 1));
            }
            if (polled[0].revents != 0) {
                uint64_t count = 0;
                while (::read(m_wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
                }
                std::lock_guard lock(m_mutex);
                for (UniqueFd& fd : m_added) watched.push_back(std::move(fd));
                m_added.clear();
            }
        }
    }

    UniqueFd m_wake;
    std::mutex m_mutex;
    std::vector<UniqueFd> m_added;
};

// How a supervised child ended: killed by us for a reason, or its wait status.
struct Supervised {
    std::optional<Status> killedFor;
    bool ended = false;
};

// Reads the child's output until it closes, then waits for the child, all
// within the deadline; kills it (kill()) at the deadline, on stop, past the
// output cap or when the sink says so. hasEnded(block) says whether the
// child ended (waiting for it when block).
Supervised supervise(int output, const QDeadlineTimer& deadline, const Limits& limits, const Sink& sink,
                     const std::atomic_bool* stop, QByteArray* collected, const std::function<void()>& kill,
                     const std::function<bool(bool block)>& hasEnded) {
    Supervised supervised;
    std::optional<Status>& killedFor = supervised.killedFor;
    qint64 received = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    while (!killedFor) {
        // Children only ever read files: the quit ends them too.
        if ((stop && stop->load()) || ReadingStop::requested()) {
            killedFor = Status::stopped;
            break;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            killedFor = Status::timedOut;
            break;
        }
        pollfd watch{output, POLLIN, 0};
        const int ready = ::poll(&watch, 1, int(std::min<qint64>(left, kPollMilliseconds)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t got = ::read(output, buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (got == 0) break;  // the child closed its output
        received += got;
        if (received > limits.maxOutputBytes) {
            killedFor = Status::tooMuchOutput;
            break;
        }
        const QByteArrayView chunk(buffer.constData(), got);
        if (sink) {
            if (!sink(chunk)) killedFor = Status::stopped;
        } else {
            collected->append(chunk);
        }
    }
    // An output closed early does not mean the child ended: it still has
    // until the deadline.
    while (!killedFor) {
        if (hasEnded(false)) {
            supervised.ended = true;
            break;
        }
        if (deadline.hasExpired()) killedFor = Status::timedOut;
        else if ((stop && stop->load()) || ReadingStop::requested()) killedFor = Status::stopped;
        else ::usleep(2000);
    }
    if (killedFor) {
        kill();
        hasEnded(true);
    }
    return supervised;
}

// Whether children on strangers' input get their filter: found by the start
// check; absent when it could not be made (why says why).
std::optional<bool> filterFor(const Limits& limits, QString* why) {
    if (!limits.readOnly) return false;
    switch (checkFilter(why)) {
    case FilterState::works: return true;
    case FilterState::refused: return false;
    case FilterState::unchecked: return std::nullopt;
    }
    return std::nullopt;
}

// run() with the environment given. `served`: the program is a fork
// server's helper answering one request, whose kMemoryLimitExit is its
// memory limit.
Result runProgram(const QString& program, const QStringList& arguments, int inputDescriptor,
                  const Limits& limits, const Sink& sink, const std::atomic_bool* stop,
                  const std::vector<QByteArray>& environment, bool served) {
    Result result;
    QString why;
    const std::optional<bool> filtered = filterFor(limits, &why);
    if (!filtered) return notStartedUnfiltered(why);
    UniqueFd outputRead;
    UniqueFd outputWrite;
    if (!openOutputPipe(outputRead, outputWrite, &result.error)) return result;
    UniqueFd nullFd = openNullDevice();
    if (!nullFd) {
        result.error = couldNotStart();
        return result;
    }
    FilterHandOver filter;
    if (*filtered && !filter.prepare())
        return notStartedUnfiltered(QString::fromLocal8Bit(std::strerror(errno)));
    // A program on a stranger's input: dies with the thread that started it,
    // under the limits, confined and under the filter (which lets its exec
    // through).
    ChildSetup setup;
    setup.input = inputDescriptor;
    setup.output = outputWrite.get();
    setup.errors = nullFd.get();
    setup.nullFd = nullFd.get();
    setup.dieWithParent = ::getpid();
    setup.memoryBytes = limits.maxMemoryBytes;
    setup.cpuSeconds = cpuSecondsFor(limits);
    setup.confined = limits.readOnly;
    setup.filter = *filtered ? &filter : nullptr;
    const QDeadlineTimer deadline(limits.deadline, Qt::PreciseTimer);
    const pid_t pid = startProgram(program, arguments, environment, setup);
    outputWrite.reset();
    nullFd.reset();
    if (pid < 0) {
        result.error = couldNotStart();
        return result;
    }
    if (*filtered && !filter.give(pid, FilterFor::program, &why)) {
        // Given no filter it ends by itself; killed all the same, so that it
        // surely never runs.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return notStartedUnfiltered(why);
    }

    int waitStatus = 0;
    rusage usage{};
    const Supervised supervised = supervise(
        outputRead.get(), deadline, limits, sink, stop, &result.output, [pid] { ::kill(pid, SIGKILL); },
        [pid, &waitStatus, &usage](bool block) {
            pid_t done;
            while ((done = ::wait4(pid, &waitStatus, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
            }
            return done == pid;
        });
    if (supervised.killedFor) {
        result.status = *supervised.killedFor;
        return result;
    }
    if (!supervised.ended) {
        result.status = Status::crashed;
        return result;
    }
    Result ended =
        fromWaitStatus(waitStatus, served, endedAtProcessorLimit(waitStatus, usage, setup.cpuSeconds));
    ended.output = std::move(result.output);
    return ended;
}

// Whether the peer of a connected socket has not yet read all that was sent
// on it.
bool unreadBy(int socket) {
    int queued = 0;
    return ::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0;
}

}  // namespace

Result run(const QString& program, const QStringList& arguments, int inputDescriptor, const Limits& limits,
           const Sink& sink, const std::atomic_bool* stop) {
    return runProgram(program, arguments, inputDescriptor, limits, sink, stop, kChildEnvironment, false);
}

int memoryFile(QByteArrayView bytes) {
    UniqueFd fd(::memfd_create("sorvane-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || !writeAll(fd.get(), bytes) || ::lseek(fd.get(), 0, SEEK_SET) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return -1;
    return fd.release();
}

ForkServer::ForkServer(QString program, QStringList arguments, QStringList environment)
    : m_program(std::move(program)), m_arguments(std::move(arguments)) {
    // The helpers' part of the environment, less what the added entries
    // replace, then those.
    std::vector<QByteArray> added;
    for (const QString& entry : environment) added.push_back(entry.toLocal8Bit());
    for (const QByteArray& inherited : kChildEnvironment) {
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const QByteArray& entry) {
            const qsizetype name = entry.indexOf('=') + 1;
            return name > 0 && inherited.startsWith(QByteArrayView(entry).first(name));
        });
        if (!replaced) m_environment.push_back(inherited);
    }
    m_environment.insert(m_environment.end(), added.begin(), added.end());
}

ForkServer::~ForkServer() {
    std::lock_guard lock(m_mutex);
    endLocked();
}

pid_t ForkServer::helperProcess() {
    std::lock_guard lock(m_mutex);
    pollfd ended{m_process.get(), POLLIN, 0};
    return m_process && ::poll(&ended, 1, 0) == 0 ? m_pid : -1;
}

void ForkServer::endLocked() {
    // Killed, not asked: one that stopped answering may never read a
    // closed connection. Its children die with it. Waited for unless the
    // reaper was first (ECHILD then).
    m_connection.reset();
    if (m_process) {
        ::pidfd_send_signal(m_process.get(), SIGKILL, nullptr, 0);
        siginfo_t info{};
        while (::waitid(P_PIDFD, m_process.get(), &info, WEXITED) < 0 && errno == EINTR) {
        }
    }
    m_process.reset();
    m_pid = -1;
}

bool ForkServer::startLocked(const QDeadlineTimer& readyBy, Result* failure) {
    if (m_connection) {
        // A helper that went away (killed, crashed) since, or closed its
        // end, is started again here rather than found out by the request.
        pollfd gone[] = {{m_connection.get(), POLLRDHUP, 0}, {m_process.get(), POLLIN, 0}};
        int ready;
        while ((ready = ::poll(gone, 2, 0)) < 0 && errno == EINTR) {
        }
        if (ready == 0) return true;
    }
    // Whatever ran before is ended and reaped: never two helpers at once.
    endLocked();
    Result ignored;
    Result& result = failure ? *failure : ignored;
    result = Result();
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        result.error = couldNotStart();
        return false;
    }
    UniqueFd connection(pair[0]);
    UniqueFd helperEnd(pair[1]);
    UniqueFd nullFd = openNullDevice();
    // The helper reads no stranger's input itself (it passes descriptors on
    // to its children), and it must fork and pass descriptors: no filter
    // and no limits but writing no file. It outlives the pool thread that
    // started it, so no death signal: it ends when its connection closes,
    // which the kernel does however the application ends.
    ChildSetup setup;
    setup.input = helperEnd.get();
    setup.output = nullFd.get();
    setup.errors = nullFd.get();
    setup.nullFd = nullFd.get();
    const pid_t pid = nullFd ? startProgram(m_program, m_arguments, m_environment, setup) : -1;
    helperEnd.reset();
    nullFd.reset();
    // Unreaped, the child cannot be another process yet.
    UniqueFd process(pid > 0 ? ::pidfd_open(pid, 0) : -1);
    if (!process) {
        result.error = couldNotStart();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        return false;
    }
    m_connection = std::move(connection);
    m_process = std::move(process);
    m_pid = pid;
    ++m_started;

    // Its first message says it serves.
    QByteArray ready;
    std::vector<UniqueFd> fds;
    qsizetype got = -1;
    bool late = false;
    for (;;) {
        pollfd answer{m_connection.get(), POLLIN, 0};
        const int polled = ::poll(&answer, 1, int(std::clamp<qint64>(readyBy.remainingTime(), 0, INT_MAX)));
        if (polled < 0 && errno == EINTR) continue;
        late = polled == 0;
        if (polled > 0) got = receiveMessage(m_connection.get(), &ready, &fds);
        break;
    }
    if (got > 0 && ready == kReady) {
        // Watched only from now on: until it serves, its end is ours to
        // read from its wait status.
        HelperReaper::watch(m_process.get());
        return true;
    }
    if (late) {
        result.status = Status::timedOut;
        result.error = QStringLiteral("The helper did not come up in time");
        endLocked();
        return false;
    }
    // It ended, or closed the connection as if it had: told from its wait
    // status, which a helper that lingers no longer gets to delay.
    int status = 0;
    m_connection.reset();
    ::pidfd_send_signal(m_process.get(), SIGKILL, nullptr, 0);
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_process.reset();
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 127) {
        result.status = Status::exited;
        result.exitCode = WEXITSTATUS(status);
        result.error = QStringLiteral("The helper ended before it served");
    } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
        result.status = Status::crashed;
        result.signal = WTERMSIG(status);
        result.error = QStringLiteral("The helper ended before it served");
    } else {
        result.status = Status::notStarted;
        result.error = QStringLiteral("The helper program could not be run");
    }
    return false;
}

bool ForkServer::start(std::chrono::milliseconds within, Result* failure) {
    const QDeadlineTimer readyBy(within, Qt::PreciseTimer);
    std::lock_guard lock(m_mutex);
    return startLocked(readyBy, failure);
}

Result ForkServer::run(const QStringList& arguments, int inputDescriptor, const Limits& limits,
                       const Sink& sink, const std::atomic_bool* stop) {
    const QDeadlineTimer deadline(limits.deadline, Qt::PreciseTimer);
    if (inputDescriptor < 0)
        return runProgram(m_program, arguments, inputDescriptor, limits, sink, stop, m_environment, true);
    QString why;
    const std::optional<bool> filtered = filterFor(limits, &why);
    if (!filtered) return notStartedUnfiltered(why);
    RequestHeader header;
    header.memory = limits.maxMemoryBytes;
    header.cpuSeconds = cpuSecondsFor(limits);
    header.readOnly = limits.readOnly ? 1 : 0;
    header.filtered = *filtered ? 1 : 0;
    QByteArray payload(reinterpret_cast<const char*>(&header), sizeof header);
    payload += arguments.join(QChar(0)).toUtf8();
    Result result;
    // The attempt that got a child: its own output pipe and status socket,
    // so nothing a child of an abandoned attempt wrote or said reaches this
    // request.
    UniqueFd outputRead;
    UniqueFd statusRead;
    UniqueFd process;
    quint64 servedBy = 0;
    if (payload.size() <= kMaxMessage) {
        std::lock_guard lock(m_mutex);
        // A helper that went away (killed, crashed) or stopped answering
        // before it took the request is replaced once. One that took it and
        // did not answer is not: its child may have begun.
        for (int attempt = 0; attempt < 2 && !process; ++attempt) {
            // A helper not serving yet gets the request's time, or a second.
            const QDeadlineTimer readyBy(std::max<qint64>(deadline.remainingTime(), kReplyMilliseconds),
                                         Qt::PreciseTimer);
            if (!startLocked(readyBy, nullptr)) break;
            UniqueFd attemptOutput;
            UniqueFd outputWrite;
            if (!openOutputPipe(attemptOutput, outputWrite, &result.error)) return result;
            // The helper says on this one how the child ended.
            int ends[2] = {-1, -1};
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
                result.error = couldNotStart();
                return result;
            }
            UniqueFd attemptStatus(ends[0]);
            UniqueFd statusWrite(ends[1]);
            if (!sendMessage(m_connection.get(), payload,
                             {inputDescriptor, outputWrite.get(), statusWrite.get()})) {
                endLocked();  // it is gone: it never took the request
                continue;
            }
            // A second is plenty even for a request whose deadline is
            // shorter (its child is killed then).
            pollfd answer{m_connection.get(), POLLIN, 0};
            const QDeadlineTimer replyBy(kReplyMilliseconds, Qt::PreciseTimer);
            int ready;
            while ((ready = ::poll(&answer, 1, int(replyBy.remainingTime()))) < 0 && errno == EINTR) {
            }
            const bool answered = ready > 0;
            // A helper that did not answer may not even have read the
            // request (stopped, or busy): then it never took it.
            const bool neverTaken = !answered && unreadBy(m_connection.get());
            std::vector<UniqueFd> fds;
            QByteArray reply;
            const qsizetype got = answered ? receiveMessage(m_connection.get(), &reply, &fds) : -1;
            if (got > 0 && reply == kForked && fds.size() == 1) {
                process = std::move(fds[0]);
                servedBy = m_started;
                outputRead = std::move(attemptOutput);
                statusRead = std::move(attemptStatus);
            } else if (got > 0 && reply.startsWith(kUnfiltered)) {
                return notStartedUnfiltered(QString::fromUtf8(reply.mid(qsizetype(sizeof kUnfiltered) - 1)));
            } else if (got > 0) {
                break;  // it could not fork: no use starting it again
            } else {
                // Gone, or too slow to be trusted with the next request.
                endLocked();
                if (neverTaken) continue;
                result.status = Status::crashed;
                result.error = QStringLiteral("The helper took the request but did not say it started a child");
                return result;
            }
        }
    }
    if (!process) {
        return runProgram(m_program, arguments, inputDescriptor, limits, sink, stop, m_environment, true);
    }
    const int pidfd = process.get();
    const Supervised supervised = supervise(
        outputRead.get(), deadline, limits, sink, stop, &result.output,
        [pidfd] { ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0); },
        [pidfd](bool block) {
            pollfd ended{pidfd, POLLIN, 0};
            int ready;
            while ((ready = ::poll(&ended, 1, block ? -1 : 0)) < 0 && errno == EINTR) {
            }
            return ready > 0;
        });
    if (supervised.killedFor) {
        result.status = *supervised.killedFor;
        return result;
    }
    // The helper reaps the child and says how it ended.
    ChildEnd end;
    pollfd told{statusRead.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&told, 1, kReplyMilliseconds)) < 0 && errno == EINTR) {
    }
    if (!supervised.ended || ready <= 0 ||
        ::recv(statusRead.get(), &end, sizeof end, 0) != ssize_t(sizeof end)) {
        // The helper went away (its children die with it) or stopped
        // answering: it is ended and reaped now, unless another request
        // already replaced it.
        std::lock_guard lock(m_mutex);
        if (m_started == servedBy) endLocked();
        result.status = Status::crashed;
        result.error = QStringLiteral("The helper ended before it told how its child ended");
        return result;
    }
    Result ended = fromWaitStatus(end.waitStatus, true, end.atProcessorLimit != 0);
    ended.output = std::move(result.output);
    return ended;
}

}  // namespace sorvane::ChildProcess
