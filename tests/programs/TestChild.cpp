// sorvane-test-child: a stand-in for a decoder that was taken over. It speaks
// the fork server's protocol (`serve`) or answers one request from its
// arguments, as the real helpers do, and each request tries one thing a
// child on a stranger's input must not be able to do, saying "refused" or
// "done" on its standard output.
#include "platform/ChildProcess.h"
#include "platform/ChildSetup.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace sorvane;

int say(const QByteArray& text) { return ChildProcess::writeAll(STDOUT_FILENO, text + '\n') ? 0 : 1; }

int outcome(bool failed) {
    return say(failed ? QByteArray("refused ") + std::strerror(errno) : QByteArray("done"));
}

// `try WHAT FILE APPLICATION-PID APPLICATION-FD`: FILE is also the standard
// input, opened for reading by the application as APPLICATION-FD.
int attempt(const QString& what, const QByteArray& file, pid_t application, int applicationFd) {
    if (what == QLatin1String("read")) {
        char byte;
        return outcome(::pread(STDIN_FILENO, &byte, 1, 0) != 1);
    }
    if (what == QLatin1String("truncate")) return outcome(::truncate(file.constData(), 0) != 0);
    if (what == QLatin1String("truncate input")) return outcome(::ftruncate(STDIN_FILENO, 0) != 0);
    if (what == QLatin1String("rename")) return outcome(::rename(file.constData(), file + ".moved") != 0);
    if (what == QLatin1String("unlink")) return outcome(::unlink(file.constData()) != 0);
    if (what == QLatin1String("open for writing")) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) (void)!::write(fd, "taken", 5);
        return outcome(fd < 0);
    }
    if (what == QLatin1String("reopen input for writing")) {
        const int fd = ::open("/proc/self/fd/0", O_RDWR | O_CLOEXEC);
        return outcome(fd < 0);
    }
    if (what == QLatin1String("create")) {
        const int fd = ::open(file + ".new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return outcome(fd < 0);
    }
    if (what == QLatin1String("map input shared and writable")) {
        void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, STDIN_FILENO, 0);
        if (map != MAP_FAILED) std::memcpy(map, "taken", 5);
        return outcome(map == MAP_FAILED);
    }
    if (what == QLatin1String("open the application's descriptor")) {
        const QByteArray path =
            "/proc/" + QByteArray::number(application) + "/fd/" + QByteArray::number(applicationFd);
        return outcome(::open(path.constData(), O_RDONLY | O_CLOEXEC) < 0);
    }
    if (what == QLatin1String("read the application's memory")) {
        const QByteArray path = "/proc/" + QByteArray::number(application) + "/mem";
        return outcome(::open(path.constData(), O_RDONLY | O_CLOEXEC) < 0);
    }
    // Its parent: the fork server's helper, which holds other requests'
    // descriptors, or for run() the application.
    if (what == QLatin1String("open the parent's descriptor")) {
        const QByteArray path = "/proc/" + QByteArray::number(::getppid()) + "/fd/1";
        return outcome(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) < 0);
    }
    if (what == QLatin1String("read the parent's memory")) {
        const QByteArray path = "/proc/" + QByteArray::number(::getppid()) + "/mem";
        return outcome(::open(path.constData(), O_RDONLY | O_CLOEXEC) < 0);
    }
    if (what == QLatin1String("kill the application")) return outcome(::kill(application, SIGKILL) != 0);
    if (what == QLatin1String("signal the process group")) return outcome(::kill(0, SIGWINCH) != 0);
    if (what == QLatin1String("connect a socket")) return outcome(::socket(AF_UNIX, SOCK_STREAM, 0) < 0);
    if (what == QLatin1String("make a socket pair")) {
        int pair[2];
        return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0);
    }
    if (what == QLatin1String("fork")) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return outcome(pid < 0);
    }
    if (what == QLatin1String("exec")) {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execve(argv[0], argv, environ);
        return outcome(true);
    }
    if (what == QLatin1String("start a thread")) {
        bool ran = false;
        std::thread([&] { ran = true; }).join();
        return outcome(!ran);
    }
    return 2;
}

int handle(const QStringList& arguments) {
    const QString command = arguments.value(0);
    if (command == QLatin1String("try") && arguments.size() == 5)
        return attempt(arguments[1], arguments[2].toLocal8Bit(), pid_t(arguments[3].toInt()),
                       arguments[4].toInt());
    if (command == QLatin1String("exit")) return arguments.value(1).toInt();
    if (command == QLatin1String("sleep")) {
        ::usleep(useconds_t(arguments.value(1).toInt()) * 1000);
        return say("slept");
    }
    if (command == QLatin1String("crash")) {
        std::raise(SIGSEGV);
        return 1;
    }
    if (command == QLatin1String("allocate")) {
        std::vector<char> block(size_t(arguments.value(1).toLongLong()) << 20, 1);
        return say("allocated");
    }
    if (command == QLatin1String("spin")) {
        // Its own processor-time limit, lowered to a second: it is ended
        // there as at the one it was given.
        const rlimit cpu{1, 2};
        if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return 1;
        std::atomic<unsigned long> spun{0};
        for (;;) spun.fetch_add(1, std::memory_order_relaxed);
    }
    if (command == QLatin1String("descriptors")) {
        QByteArray names;
        DIR* folder = ::opendir("/proc/self/fd");
        if (!folder) return 1;
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
                names += QByteArray(entry->d_name) + '\n';
        ::closedir(folder);
        return ChildProcess::writeAll(STDOUT_FILENO, names) ? 0 : 1;
    }
    if (command == QLatin1String("environment")) {
        QByteArray names;
        for (char** entry = environ; *entry; ++entry) names += QByteArray(*entry) + '\n';
        return ChildProcess::writeAll(STDOUT_FILENO, names) ? 0 : 1;
    }
    return 2;
}

// A helper that answers late: it takes the first request, forks a child that
// writes part of an answer and waits, and says it started that child only
// after a second and a half. Later helpers (`marker` exists then) serve as
// the real ones do.
int serveLateOnce(const QByteArray& marker) {
    using namespace ChildProcess::Setup;
    if (::mkdir(marker.constData(), 0700) != 0) return ChildProcess::ForkServer::serve(STDIN_FILENO, handle);
    if (!sendMessage(STDIN_FILENO, kReady)) return 1;
    QByteArray request;
    std::vector<ChildProcess::UniqueFd> fds;
    if (receiveMessage(STDIN_FILENO, &request, &fds) <= 0 || fds.size() != 3) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ChildProcess::writeAll(fds[1].get(), "first child's partial ans");
        ::pause();
        ::_exit(0);
    }
    ::usleep(1500 * 1000);
    const ChildProcess::UniqueFd process(::pidfd_open(child, 0));
    sendMessage(STDIN_FILENO, kForked, {process.get()});
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments == QStringList{QStringLiteral("serve")})
        return ChildProcess::ForkServer::serve(STDIN_FILENO, handle);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("serve-short")) {
        // A helper with room for only so many descriptors.
        const rlimit open{rlim_t(arguments[1].toInt()), rlim_t(arguments[1].toInt())};
        if (::setrlimit(RLIMIT_NOFILE, &open) != 0) return 1;
        return ChildProcess::ForkServer::serve(STDIN_FILENO, handle);
    }
    if (arguments.size() == 2 && arguments[0] == QLatin1String("serve-late-once"))
        return serveLateOnce(QFile::encodeName(arguments[1]));
    return ChildProcess::ForkServer::answerOne(arguments, handle);
}
