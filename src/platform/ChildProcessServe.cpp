// The helper's side of ChildProcess::ForkServer: a child for each request,
// reaped the moment it ends, its wait status sent back to the application.
#include "platform/ChildProcess.h"
#include "platform/ChildSetup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::ChildProcess {

namespace {

using namespace Setup;

// A served child: its process descriptor tells when it ended, the status
// descriptor where to say how.
struct Served {
    pid_t pid = -1;
    qint64 cpuSeconds = 0;
    UniqueFd process;
    UniqueFd status;
};

// An allocation that fails in a child can only be its memory limit: it ends
// with the code the application reads as such, not in some library's
// handling of std::bad_alloc.
[[noreturn]] void outOfMemory() { ::_exit(kMemoryLimitExit); }

void reap(Served& child, bool block) {
    int status = 0;
    rusage usage{};
    pid_t done;
    while ((done = ::wait4(child.pid, &status, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
    }
    if (done != child.pid) return;
    child.pid = -1;
    if (!child.status) return;
    ChildEnd end;
    end.waitStatus = status;
    end.atProcessorLimit = endedAtProcessorLimit(status, usage, child.cpuSeconds) ? 1 : 0;
    // The application may have stopped listening: nothing to do then.
    ::send(child.status.get(), &end, sizeof end, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Tells the application its child was not run because its filter could not
// be given, and why.
void refuseUnfiltered(int connection, const QString& why) {
    sendMessage(connection, QByteArray(kUnfiltered) + why.toUtf8().left(kMaxMessage / 2));
}

}  // namespace

int ForkServer::answerOne(const QStringList& arguments, const std::function<int(const QStringList&)>& handler) {
    std::set_new_handler(outOfMemory);
    return handler(arguments);
}

int ForkServer::serve(int connection, const std::function<int(const QStringList& arguments)>& handler) {
    const pid_t server = ::getpid();
    if (!sendMessage(connection, kReady)) return 1;
    std::vector<Served> children;
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign(1, pollfd{connection, POLLIN, 0});
        for (const Served& child : children) watched.push_back(pollfd{child.process.get(), POLLIN, 0});
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        // Children that ended are reaped at once: none is kept a zombie.
        for (size_t i = 0; i < children.size(); ++i)
            if (watched[i + 1].revents != 0) reap(children[i], false);
        std::erase_if(children, [](const Served& child) { return child.pid < 0; });
        if (watched[0].revents == 0) continue;

        QByteArray payload;
        std::vector<UniqueFd> fds;
        const qsizetype got = receiveMessage(connection, &payload, &fds);
        if (got == 0) return 0;  // the application went away; the children die with us
        if (got < 0) return 1;
        if (fds.size() != size_t(kRequestDescriptors) || got < qsizetype(sizeof(RequestHeader))) {
            sendMessage(connection, kRefused);
            continue;
        }
        RequestHeader header;
        std::memcpy(&header, payload.constData(), sizeof header);
        const QStringList arguments = QString::fromUtf8(payload.mid(sizeof header)).split(QChar(0));
        const bool filtered = header.readOnly && header.filtered;
        FilterHandOver filter;
        if (filtered && !filter.prepare()) {
            refuseUnfiltered(connection, QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        // The request's child: it dies with this helper, keeps the helper's
        // standard error (/dev/null), runs under the request's limits and
        // the filter, confined, and runs the handler without exec (so the
        // filter refuses exec too).
        ChildSetup setup;
        setup.input = fds[0].get();
        setup.output = fds[1].get();
        setup.dieWithParent = server;
        setup.memoryBytes = header.memory;
        setup.cpuSeconds = header.cpuSeconds;
        setup.confined = header.readOnly != 0;
        setup.filter = filtered ? &filter : nullptr;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!setUpChild(setup)) ::_exit(127);
            std::set_new_handler(outOfMemory);
            ::_exit(handler(arguments));
        }
        Served child;
        child.pid = pid;
        child.cpuSeconds = header.cpuSeconds;
        QString why;
        if (pid > 0 && filtered && !filter.give(pid, FilterFor::handler, &why)) {
            // It never runs without its filter: ended here, and not told of
            // as a child that ran.
            ::kill(pid, SIGKILL);
            reap(child, true);
            refuseUnfiltered(connection, why);
            continue;
        }
        child.process.reset(pid > 0 ? ::pidfd_open(pid, 0) : -1);
        child.status = std::move(fds[2]);
        if (child.process && sendMessage(connection, kForked, {child.process.get()})) {
            children.push_back(std::move(child));
            continue;
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reap(child, true);
        }
        if (!child.process) sendMessage(connection, kRefused);
    }
}

}  // namespace sorvane::ChildProcess
