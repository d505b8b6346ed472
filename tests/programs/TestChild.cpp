// sorvane-test-child: a stand-in for a decoder that was taken over. It speaks
// the fork server's protocol (`serve`) or answers one request from its
// arguments, as the real helpers do, and each request tries one thing a
// child on a stranger's input must not be able to do, saying "refused" or
// "done" on its standard output.
#include "platform/ChildProcess.h"

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// `try WHAT FILE APPLICATION-PID`: FILE is also the standard input, opened
// for reading by the application.
int attempt(const QString& what, const QByteArray& file, pid_t application) {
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
    if (command == QLatin1String("try") && arguments.size() == 4)
        return attempt(arguments[1], arguments[2].toLocal8Bit(), pid_t(arguments[3].toInt()));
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
    if (command == QLatin1String("environment")) {
        QByteArray names;
        for (char** entry = environ; *entry; ++entry) names += QByteArray(*entry) + '\n';
        return ChildProcess::writeAll(STDOUT_FILENO, names) ? 0 : 1;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments == QStringList{QStringLiteral("serve")})
        return ChildProcess::ForkServer::serve(STDIN_FILENO, handle);
    return handle(arguments);
}
