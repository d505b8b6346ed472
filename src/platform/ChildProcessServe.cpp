// The helper's side of ChildProcess::ForkServer: a child for each request,
// reaped the moment it ends, its wait status sent back to the application.
#include "platform/ChildProcess.h"
#include "platform/ChildSetup.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/pidfd.h>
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
    UniqueFd process;
    UniqueFd status;
};

// An allocation that fails in a child can only be its memory limit: it ends
// with the code the application reads as such, not in some library's
// handling of std::bad_alloc.
[[noreturn]] void outOfMemory() { ::_exit(kMemoryLimitExit); }

void reap(Served& child, bool block) {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(child.pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done != child.pid) return;
    child.pid = -1;
    // The application may have stopped listening: nothing to do then.
    ::send(child.status.get(), &status, sizeof status, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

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
        FilterHandOver filter;
        if (header.readOnly && !filter.prepare()) {
            sendMessage(connection, kRefused);
            continue;
        }
        // The request's child: it dies with this helper, keeps the helper's
        // standard error (/dev/null), runs under the request's limits and
        // the filter, and runs the handler without exec (so the filter
        // refuses exec too).
        ChildSetup setup;
        setup.input = fds[0].get();
        setup.output = fds[1].get();
        setup.dieWithParent = server;
        setup.memoryBytes = header.memory;
        setup.cpuSeconds = header.cpuSeconds;
        setup.filter = header.readOnly ? &filter : nullptr;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!setUpChild(setup)) ::_exit(127);
            std::set_new_handler(outOfMemory);
            ::_exit(handler(arguments));
        }
        if (pid > 0 && header.readOnly) filter.give(pid, FilterFor::handler);
        Served child;
        child.pid = pid;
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
