#include "platform/ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

    std::optional<Status> killedFor;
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
        pollfd watch{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&watch, 1, int(std::min<qint64>(left, kPollMilliseconds)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t got = ::read(pipeFds[0], buffer.data(), size_t(buffer.size()));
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
            result.output.append(chunk);
        }
    }
    closeQuietly(pipeFds[0]);

    // An output closed early does not mean the child ended: it still has
    // until the deadline.
    int status = 0;
    pid_t done = 0;
    while (!killedFor) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (deadline.hasExpired()) killedFor = Status::timedOut;
        else if (stop && stop->load()) killedFor = Status::stopped;
        else ::usleep(2000);
    }
    if (killedFor) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = *killedFor;
        return result;
    }
    if (done == pid && WIFEXITED(status)) {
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

int memoryFile(QByteArrayView bytes) {
    const int fd = ::memfd_create("sorvane-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        done += wrote;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace sorvane::ChildProcess
