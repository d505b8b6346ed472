#include "platform/ChildSetup.h"

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvane::ChildProcess {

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

std::optional<QByteArray> readFromStart(int fd, qint64 maxBytes) {
    // The size only sizes the buffer: a file may grow while it is read.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size > maxBytes) return std::nullopt;
    QByteArray data(qsizetype(std::max<off_t>(status.st_size, 0)) + 1, Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        if (offset == data.size()) {
            if (offset > maxBytes) return std::nullopt;
            data.resize(std::min(offset * 2, maxBytes + 1));
        }
        const ssize_t got = ::pread(fd, data.data() + offset, size_t(data.size() - offset), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        offset += got;
    }
    data.truncate(qsizetype(offset));
    return data;
}

namespace Setup {

namespace {

// The hand-over's first four bytes: a filter follows, or the parent gave
// none on purpose (nothing at all: the parent went away).
constexpr quint32 kFilterFollows = 1;
constexpr quint32 kNoFilter = 0;

struct FilterContext {
    scmp_filter_ctx ctx;
    explicit FilterContext(scmp_filter_ctx c) : ctx(c) {}
    ~FilterContext() {
        if (ctx) seccomp_release(ctx);
    }
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;
};

}  // namespace

bool exportFilter(int fd, pid_t self, FilterFor kind, QString* why) {
    // Whatever is not allowed below fails with EPERM, which every library
    // takes as a refusal; a call of another architecture's numbering (a
    // 32-bit call from a 64-bit process) kills the child.
    FilterContext filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!filter.ctx) {
        if (why) *why = QStringLiteral("seccomp_init failed");
        return false;
    }
    scmp_filter_ctx ctx = filter.ctx;
    // An allowance that cannot be added leaves the filter stricter, never
    // looser: only the refusals with their own error must be checked.
    const auto allow = [ctx](int call) { seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0); };
    const auto allowIf = [ctx](int call, scmp_arg_cmp condition) {
        seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, condition);
    };

    // Reading, and writing to the descriptors it holds: every file it can
    // open is open for reading only, so its writable descriptors are the
    // ones it was given (its output and /dev/null).
    for (int call :
         {SCMP_SYS(read),          SCMP_SYS(readv),       SCMP_SYS(pread64),    SCMP_SYS(preadv),
          SCMP_SYS(preadv2),       SCMP_SYS(lseek),       SCMP_SYS(write),      SCMP_SYS(writev),
          SCMP_SYS(close),         SCMP_SYS(close_range), SCMP_SYS(dup),        SCMP_SYS(dup2),
          SCMP_SYS(dup3),          SCMP_SYS(fstat),       SCMP_SYS(newfstatat), SCMP_SYS(stat),
          SCMP_SYS(lstat),         SCMP_SYS(statx),       SCMP_SYS(fstatfs),    SCMP_SYS(statfs),
          SCMP_SYS(access),        SCMP_SYS(faccessat),   SCMP_SYS(faccessat2), SCMP_SYS(readlink),
          SCMP_SYS(readlinkat),    SCMP_SYS(getdents64),  SCMP_SYS(getcwd),     SCMP_SYS(fadvise64),
          SCMP_SYS(poll),          SCMP_SYS(ppoll),       SCMP_SYS(select),     SCMP_SYS(pselect6),
          SCMP_SYS(epoll_create1), SCMP_SYS(epoll_ctl),   SCMP_SYS(epoll_wait), SCMP_SYS(epoll_pwait),
          SCMP_SYS(eventfd2),      SCMP_SYS(pipe2)})
        allow(call);
    // Opening only for reading: no write access, no creating, no
    // truncating. (open's flags are its second argument, openat's third.)
    const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    allowIf(SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0));
    allowIf(SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0));
    // Descriptor flags, but no leases or notifications on the user's files.
    for (int command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD, F_DUPFD_CLOEXEC})
        allowIf(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
    // Terminal queries only (isatty): no typing into a terminal it opened.
    for (unsigned long request : {TCGETS, TIOCGWINSZ, FIONREAD})
        allowIf(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(request)));

    // Memory. A shared writable mapping of a file needs a descriptor open
    // for writing, which it cannot get.
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(brk),
                     SCMP_SYS(madvise)})
        allow(call);

    // Threads, and the process's own state.
    allowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    // clone3's flags sit in memory the filter cannot read: refused as if
    // the kernel lacked it, so the C library creates threads with clone.
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) < 0) {
        if (why) *why = QStringLiteral("clone3 could not be refused");
        return false;
    }
    for (int call : {SCMP_SYS(futex),
                     SCMP_SYS(set_robust_list),
                     SCMP_SYS(rseq),
                     SCMP_SYS(set_tid_address),
                     SCMP_SYS(sched_yield),
                     SCMP_SYS(sched_getaffinity),
                     SCMP_SYS(gettid),
                     SCMP_SYS(getpid),
                     SCMP_SYS(getppid),
                     SCMP_SYS(getuid),
                     SCMP_SYS(geteuid),
                     SCMP_SYS(getgid),
                     SCMP_SYS(getegid),
                     SCMP_SYS(getresuid),
                     SCMP_SYS(getresgid),
                     SCMP_SYS(clock_gettime),
                     SCMP_SYS(clock_getres),
                     SCMP_SYS(gettimeofday),
                     SCMP_SYS(time),
                     SCMP_SYS(nanosleep),
                     SCMP_SYS(clock_nanosleep),
                     SCMP_SYS(times),
                     SCMP_SYS(getrusage),
                     SCMP_SYS(rt_sigaction),
                     SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(rt_sigreturn),
                     SCMP_SYS(sigaltstack),
                     SCMP_SYS(restart_syscall),
                     SCMP_SYS(uname),
                     SCMP_SYS(sysinfo),
                     SCMP_SYS(getrandom),
                     SCMP_SYS(getrlimit),
                     SCMP_SYS(arch_prctl),
                     SCMP_SYS(exit),
                     SCMP_SYS(exit_group)})
        allow(call);
    allowIf(SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0));
    for (int option : {PR_SET_NAME, PR_GET_NAME})
        allowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option)));
    // Signals to itself only (abort, a thread's own signals).
    allowIf(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self)));
    allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self)));

    if (kind == FilterFor::program) allow(SCMP_SYS(execve));

    if (seccomp_export_bpf(ctx, fd) < 0) {
        if (why) *why = QStringLiteral("the filter could not be exported");
        return false;
    }
    return true;
}

bool FilterHandOver::prepare() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    m_parentEnd.reset(ends[0]);
    m_childEnd.reset(ends[1]);
    m_instructions.resize(BPF_MAXINSNS);
    return true;
}

namespace {

// The filter for `child` as BPF instructions, through a pipe of our own
// (libseccomp exports to a descriptor); a filter never fills its buffer.
std::optional<QByteArray> builtFilter(pid_t child, FilterFor kind, QString* why) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    if (!exportFilter(writeEnd.get(), child, kind, why)) return std::nullopt;
    writeEnd.reset();
    QByteArray program;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(readEnd.get(), chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        program.append(chunk, got);
    }
    return program;
}

}  // namespace

bool FilterHandOver::give(pid_t child, FilterFor kind, QString* why) {
    const std::optional<QByteArray> program = builtFilter(child, kind, why);
    const bool given = program && !program->isEmpty() &&
                       program->size() <= qsizetype(BPF_MAXINSNS * sizeof(sock_filter)) &&
                       program->size() % qsizetype(sizeof(sock_filter)) == 0;
    const quint32 flag = given ? kFilterFollows : kNoFilter;
    QByteArray message(reinterpret_cast<const char*>(&flag), sizeof flag);
    if (given) message += *program;
    // The child may be gone already: no SIGPIPE for that.
    ::send(m_parentEnd.get(), message.constData(), size_t(message.size()), MSG_NOSIGNAL);
    m_parentEnd.reset();
    m_childEnd.reset();
    return given;
}

bool FilterHandOver::take() {
    ::close(m_parentEnd.release());
    quint32 flag = 0;
    iovec parts[2] = {{&flag, sizeof flag},
                      {m_instructions.data(), m_instructions.size() * sizeof(sock_filter)}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t got;
    while ((got = ::recvmsg(m_childEnd.get(), &message, 0)) < 0 && errno == EINTR) {
    }
    ::close(m_childEnd.release());
    if (got < ssize_t(sizeof flag) || (message.msg_flags & MSG_TRUNC)) return false;
    const ssize_t bytes = got - ssize_t(sizeof flag);
    if (flag == kFilterFollows && bytes > 0 && bytes % ssize_t(sizeof(sock_filter)) == 0) {
        m_count = static_cast<unsigned short>(bytes / ssize_t(sizeof(sock_filter)));
        m_given = true;
    }
    return true;
}

bool FilterHandOver::load() {
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (!m_given) return false;
    sock_fprog program{m_count, m_instructions.data()};
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool setUpChild(ChildSetup& setup) {
    if (setup.dieWithParent != 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != setup.dieWithParent) return false;  // it went before the line above
    }
    // A blocked signal stays blocked across exec; the parent's threads may
    // block some.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = setup.input >= 0 ? setup.input : setup.nullFd;
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || setup.output < 0 ||
        ::dup2(setup.output, STDOUT_FILENO) < 0 ||
        (setup.errors >= 0 && ::dup2(setup.errors, STDERR_FILENO) < 0))
        return false;
    // dup2 clears close-on-exec; the input descriptor may be read at an
    // offset left by the parent: the child seeks itself.
    if (setup.filter && !setup.filter->take()) return false;
    ::close_range(3, ~0U, 0);
    if (setup.memoryBytes > 0) {
        const rlimit memory{rlim_t(setup.memoryBytes), rlim_t(setup.memoryBytes)};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    if (setup.cpuSeconds > 0) {
        const rlimit cpu{rlim_t(setup.cpuSeconds), rlim_t(setup.cpuSeconds)};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    const rlimit nothing{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &nothing);
    ::setrlimit(RLIMIT_CORE, &nothing);
    // Where it cannot be loaded the child goes on under its limits; the
    // application said so once (ChildProcess.cpp).
    setup.filterLoaded = setup.filter && setup.filter->load();
    return true;
}

bool sendMessage(int socket, QByteArrayView payload, const std::vector<int>& fds) {
    iovec part{const_cast<char*>(payload.data()), size_t(payload.size())};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRequestDescriptors)] = {};
    if (fds.size() > size_t(kRequestDescriptors)) return false;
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

qsizetype receiveMessage(int socket, QByteArray* payload, std::vector<UniqueFd>* fds) {
    payload->resize(kMaxMessage);
    iovec part{payload->data(), size_t(payload->size())};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kRequestDescriptors + 1))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    fds->clear();
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            fds->emplace_back(fd);
        }
    }
    if (got < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        fds->clear();
        return -1;
    }
    payload->truncate(got);
    return got;
}

}  // namespace Setup

}  // namespace sorvane::ChildProcess
