#include "platform/ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sorvane::ChildProcess {

namespace {

// How often a waiting parent looks at the stop flag.
constexpr int kPollMilliseconds = 50;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The child between fork and exec: only async-signal-safe calls, since other
// threads of the parent may have held locks at the fork.
[[noreturn]] void becomeChild(const char* program, char* const argv[], int input, int output, int nullFd,
                              const Limits& limits, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent went before the line above
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    if (::dup2(input >= 0 ? input : nullFd, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(nullFd, STDERR_FILENO) < 0)
        ::_exit(127);
    ::close_range(3, ~0U, 0);
    // dup2 clears close-on-exec; the input descriptor may be read at an offset
    // left by the parent: the child seeks itself.
    const rlimit memory{rlim_t(limits.maxMemoryBytes), rlim_t(limits.maxMemoryBytes)};
    ::setrlimit(RLIMIT_AS, &memory);
    const rlim_t seconds = rlim_t(limits.deadline.count() / 1000 + 2);
    const rlimit cpu{seconds, seconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);  // writes no file
    ::setrlimit(RLIMIT_CORE, &none);
    ::execve(program, argv, environ);
    ::_exit(127);
}

// How a supervised child ended: killed by us for a reason, or its wait status.
struct Supervised {
    std::optional<Status> killedFor;
    std::optional<int> waitStatus;
};

// Reads the child's output until it closes, then waits for the child, all
// within the deadline; kills it (kill()) at the deadline, on stop, past the
// output cap or when the sink says so. waitFor(block) returns the child's
// wait status once it ended (absent while it runs).
Supervised supervise(int output, const QDeadlineTimer& deadline, const Limits& limits, const Sink& sink,
                     const std::atomic_bool* stop, QByteArray* collected, const std::function<void()>& kill,
                     const std::function<std::optional<int>(bool block)>& waitFor) {
    Supervised supervised;
    std::optional<Status>& killedFor = supervised.killedFor;
    qint64 received = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    while (!killedFor) {
        if (stop && stop->load()) {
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
        supervised.waitStatus = waitFor(false);
        if (supervised.waitStatus) break;
        if (deadline.hasExpired()) killedFor = Status::timedOut;
        else if (stop && stop->load()) killedFor = Status::stopped;
        else ::usleep(2000);
    }
    if (killedFor) {
        kill();
        waitFor(true);
    }
    return supervised;
}

}  // namespace

Result run(const QString& program, const QStringList& arguments, int inputDescriptor, const Limits& limits,
           const Sink& sink, const std::atomic_bool* stop) {
    Result result;
    // Everything the child needs is made before the fork.
    const QByteArray programBytes = QFile::encodeName(program);
    std::vector<QByteArray> argBytes;
    argBytes.push_back(programBytes);
    for (const QString& argument : arguments) argBytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& bytes : argBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const QDeadlineTimer deadline(limits.deadline, Qt::PreciseTimer);
    const pid_t pid = nullFd >= 0 ? ::fork() : -1;
    if (pid == 0) becomeChild(argv[0], argv.data(), inputDescriptor, pipeFds[1], nullFd, limits, parent);
    closeQuietly(pipeFds[1]);
    closeQuietly(nullFd);
    if (pid < 0) {
        result.error =
            QStringLiteral("The helper could not be started: ") + QString::fromLocal8Bit(std::strerror(errno));
        closeQuietly(pipeFds[0]);
        return result;
    }

    const Supervised supervised = supervise(
        pipeFds[0], deadline, limits, sink, stop, &result.output, [pid] { ::kill(pid, SIGKILL); },
        [pid](bool block) {
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
            }
            if (done != pid) return std::optional<int>();
            return std::optional<int>(status);
        });
    closeQuietly(pipeFds[0]);
    if (supervised.killedFor) {
        result.status = *supervised.killedFor;
        return result;
    }
    const int status = supervised.waitStatus.value_or(0);
    if (supervised.waitStatus && WIFEXITED(status)) {
        result.status = Status::exited;
        result.exitCode = WEXITSTATUS(status);
        if (result.exitCode == 127) {
            result.status = Status::notStarted;
            result.error = QStringLiteral("The helper program could not be run");
        }
    } else {
        result.status = Status::crashed;
    }
    return result;
}

bool writeAll(int fd, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += wrote;
    }
    return true;
}

int memoryFile(QByteArrayView bytes) {
    const int fd = ::memfd_create("sorvane-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (!writeAll(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// A request: the child's limits, then its arguments separated by NULs;
// its input and output descriptors travel alongside.
struct RequestHeader {
    qint64 memory = 0;
    qint64 cpuSeconds = 0;
};
constexpr qsizetype kMaxMessage = 16 * 1024;
constexpr int kReplyMilliseconds = 1000;

bool sendMessage(int socket, QByteArrayView payload, const std::vector<int>& fds) {
    iovec part{const_cast<char*>(payload.data()), size_t(payload.size())};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == payload.size();
}

// One message and the descriptors that came with it (close-on-exec): its
// size, 0 when the other end closed, -1 on failure.
qsizetype receiveMessage(int socket, QByteArray* payload, std::vector<int>* fds) {
    payload->resize(kMaxMessage);
    iovec part{payload->data(), size_t(payload->size())};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            fds->push_back(fd);
        }
    }
    if (got < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        for (int& fd : *fds) closeQuietly(fd);
        fds->clear();
        return -1;
    }
    payload->truncate(got);
    return got;
}

void closeAll(std::vector<int>& fds) {
    for (int& fd : fds) closeQuietly(fd);
    fds.clear();
}

}  // namespace

ForkServer::ForkServer(QString program, QStringList arguments, QStringList environment)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_environment(std::move(environment)) {}

ForkServer::~ForkServer() {
    closeQuietly(m_connection);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, WNOHANG);
}

void ForkServer::endLocked() {
    closeQuietly(m_connection);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

bool ForkServer::startLocked(const QDeadlineTimer& readyBy, Result* failure) {
    if (m_connection >= 0) {
        // A helper that went away (killed, crashed) since is started again
        // here rather than found out by the next request.
        pollfd peer{m_connection, POLLRDHUP, 0};
        if (::poll(&peer, 1, 0) == 0) return true;
        closeQuietly(m_connection);
    }
    if (m_pid > 0) ::waitpid(m_pid, nullptr, WNOHANG);  // the one before, gone
    m_pid = -1;
    Result ignored;
    Result& result = failure ? *failure : ignored;
    result = Result();
    std::vector<QByteArray> argBytes{QFile::encodeName(m_program)};
    for (const QString& argument : m_arguments) argBytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& bytes : argBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);
    // The inherited environment, less what the added entries replace.
    std::vector<QByteArray> added;
    for (const QString& entry : m_environment) added.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArrayView inherited(*entry);
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const QByteArray& entry) {
            const qsizetype name = entry.indexOf('=') + 1;
            return name > 0 && inherited.startsWith(QByteArrayView(entry).first(name));
        });
        if (!replaced) envp.push_back(*entry);
    }
    for (QByteArray& entry : added) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = nullFd >= 0 ? ::fork() : -1;
    if (pid == 0) {
        // Only async-signal-safe calls until exec (see becomeChild).
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        if (::dup2(pair[1], STDIN_FILENO) < 0 || ::dup2(nullFd, STDOUT_FILENO) < 0 ||
            ::dup2(nullFd, STDERR_FILENO) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::setrlimit(RLIMIT_CORE, &none);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    closeQuietly(pair[1]);
    closeQuietly(nullFd);
    if (pid < 0) {
        result.error =
            QStringLiteral("The helper could not be started: ") + QString::fromLocal8Bit(std::strerror(errno));
        closeQuietly(pair[0]);
        return false;
    }
    m_connection = pair[0];
    m_pid = pid;

    // Its first message says it serves.
    QByteArray ready;
    std::vector<int> fds;
    qsizetype got = -1;
    bool late = false;
    for (;;) {
        pollfd answer{m_connection, POLLIN, 0};
        const int polled = ::poll(&answer, 1, int(std::min<qint64>(readyBy.remainingTime(), INT_MAX)));
        if (polled < 0 && errno == EINTR) continue;
        late = polled == 0;
        if (polled > 0) got = receiveMessage(m_connection, &ready, &fds);
        break;
    }
    closeAll(fds);
    if (got > 0 && ready == "r") return true;
    if (late) {
        result.status = Status::timedOut;
        result.error = QStringLiteral("The helper did not come up in time");
        endLocked();
        return false;
    }
    // It ended, or closed the connection as if it had: told from its wait
    // status, which a helper that lingers no longer gets to delay.
    int status = 0;
    closeQuietly(m_connection);
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 127) {
        result.status = Status::exited;
        result.exitCode = WEXITSTATUS(status);
        result.error = QStringLiteral("The helper ended before it served");
    } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
        result.status = Status::crashed;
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
    Result result;
    if (inputDescriptor < 0)
        return ChildProcess::run(m_program, arguments, inputDescriptor, limits, sink, stop);
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    RequestHeader header{limits.maxMemoryBytes, limits.deadline.count() / 1000 + 2};
    QByteArray payload(reinterpret_cast<const char*>(&header), sizeof header);
    payload += arguments.join(QChar(0)).toUtf8();
    int pidfd = -1;
    if (payload.size() <= kMaxMessage) {
        std::lock_guard lock(m_mutex);
        // A helper that went away (killed, crashed) is started again once.
        for (int attempt = 0; attempt < 2 && pidfd < 0; ++attempt) {
            // A helper not serving yet gets the request's time, or a second.
            const QDeadlineTimer readyBy(std::max<qint64>(deadline.remainingTime(), kReplyMilliseconds),
                                         Qt::PreciseTimer);
            if (!startLocked(readyBy, nullptr)) break;
            std::vector<int> fds;
            QByteArray reply;
            pollfd answer{m_connection, POLLIN, 0};
            const bool asked = sendMessage(m_connection, payload, {inputDescriptor, pipeFds[1]});
            // The helper only forks before it answers: a second is plenty, even
            // for a request whose deadline is shorter (its child is killed then).
            const bool answered = asked && ::poll(&answer, 1, kReplyMilliseconds) > 0;
            const qsizetype got = answered ? receiveMessage(m_connection, &reply, &fds) : -1;
            if (got > 0 && fds.size() == 1) {
                pidfd = fds[0];
            } else {
                closeAll(fds);
                if (got > 0) break;  // it could not fork: no use starting it again
                closeQuietly(m_connection);
            }
        }
    }
    closeQuietly(pipeFds[1]);
    if (pidfd < 0) {
        closeQuietly(pipeFds[0]);
        return ChildProcess::run(m_program, arguments, inputDescriptor, limits, sink, stop);
    }
    const Supervised supervised = supervise(
        pipeFds[0], deadline, limits, sink, stop, &result.output,
        [pidfd] { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); },
        [pidfd](bool block) {
            pollfd ended{pidfd, POLLIN, 0};
            int ready;
            while ((ready = ::poll(&ended, 1, block ? -1 : 0)) < 0 && errno == EINTR) {
            }
            return ready > 0 ? std::optional<int>(0) : std::optional<int>();
        });
    closeQuietly(pipeFds[0]);
    closeQuietly(pidfd);
    if (supervised.killedFor) {
        result.status = *supervised.killedFor;
    } else {
        // The helper reaps its children: their exit codes are not known here.
        result.status = Status::exited;
        result.exitCode = 0;
    }
    return result;
}

int ForkServer::serve(int connection, const std::function<int(const QStringList& arguments)>& handler) {
    const pid_t server = ::getpid();
    if (!sendMessage(connection, "r", {})) return 1;
    for (;;) {
        // Children that ended are reaped before each request.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        QByteArray payload;
        std::vector<int> fds;
        const qsizetype got = receiveMessage(connection, &payload, &fds);
        if (got == 0) return 0;  // the application went away
        if (got < 0) return 1;
        if (fds.size() != 2 || got < qsizetype(sizeof(RequestHeader))) {
            closeAll(fds);
            sendMessage(connection, "x", {});
            continue;
        }
        RequestHeader header;
        std::memcpy(&header, payload.constData(), sizeof header);
        QStringList arguments = QString::fromUtf8(payload.mid(sizeof header)).split(QChar(0));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(connection);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != server) ::_exit(127);
            if (::dup2(fds[0], STDIN_FILENO) < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(127);
            ::close_range(3, ~0U, 0);
            const rlimit memory{rlim_t(header.memory), rlim_t(header.memory)};
            ::setrlimit(RLIMIT_AS, &memory);
            const rlimit cpu{rlim_t(header.cpuSeconds), rlim_t(header.cpuSeconds)};
            ::setrlimit(RLIMIT_CPU, &cpu);
            ::_exit(handler(arguments));
        }
        closeAll(fds);
        int pidfd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (pidfd >= 0) {
            sendMessage(connection, "p", {pidfd});
            closeQuietly(pidfd);
        } else {
            if (pid > 0) ::kill(pid, SIGKILL);
            sendMessage(connection, "x", {});
        }
    }
}

}  // namespace sorvane::ChildProcess
