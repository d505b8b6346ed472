#include "platform/ChildSetup.h"

#include <seccomp.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <optional>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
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
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::ChildProcess {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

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

// A condition on a call's argument, as libseccomp's SCMP_A* macros make it
// (their compound literals are C, which clang warns of in C++).
constexpr scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{index, op, a, b};
}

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
    allowIf(SCMP_SYS(open), argument(1, SCMP_CMP_MASKED_EQ, writing, 0));
    allowIf(SCMP_SYS(openat), argument(2, SCMP_CMP_MASKED_EQ, writing, 0));
    // Descriptor flags, but no leases or notifications on the user's files.
    for (int command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD, F_DUPFD_CLOEXEC})
        allowIf(SCMP_SYS(fcntl), argument(1, SCMP_CMP_EQ, scmp_datum_t(command)));
    // Terminal queries only (isatty): no typing into a terminal it opened.
    for (unsigned long request : {TCGETS, TIOCGWINSZ, FIONREAD})
        allowIf(SCMP_SYS(ioctl), argument(1, SCMP_CMP_EQ, scmp_datum_t(request)));

    // Memory. A shared writable mapping of a file needs a descriptor open
    // for writing, which it cannot get.
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(brk),
                     SCMP_SYS(madvise)})
        allow(call);

    // Threads, and the process's own state.
    allowIf(SCMP_SYS(clone), argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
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
    allowIf(SCMP_SYS(prlimit64), argument(0, SCMP_CMP_EQ, 0));
    for (int option : {PR_SET_NAME, PR_GET_NAME})
        allowIf(SCMP_SYS(prctl), argument(0, SCMP_CMP_EQ, scmp_datum_t(option)));
    // Signals to itself only (abort, a thread's own signals).
    allowIf(SCMP_SYS(kill), argument(0, SCMP_CMP_EQ, scmp_datum_t(self)));
    allowIf(SCMP_SYS(tgkill), argument(0, SCMP_CMP_EQ, scmp_datum_t(self)));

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
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    if (!exportFilter(writeEnd.get(), child, kind, why)) return std::nullopt;
    writeEnd.reset();
    QByteArray program;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(readEnd.get(), chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        program.append(chunk, got);
    }
    return program;
}

// Landlock's interface, as far as it is used here: the kernel's headers on
// the build machine may be older than the kernel the program runs on.
constexpr unsigned kCreateRulesetVersion = 1U << 0;
// The access rights that write to the file system, by the ABI that brought
// them: writing a file, removing and making entries of every kind; linking
// or renaming across folders (2); truncating (3); a device's ioctl (5), which
// may write to it. Descriptors opened before the domain keep every right.
constexpr quint64 kWriteFile = 1ULL << 1;
constexpr quint64 kRemoveAndMake = 0x1FFULL << 4;  // bits 4 to 12
constexpr quint64 kRefer = 1ULL << 13;
constexpr quint64 kTruncate = 1ULL << 14;
constexpr quint64 kIoctlDevice = 1ULL << 15;
// No abstract Unix sockets or signals outside the domain (6).
constexpr quint64 kScopeAbstractUnixSocket = 1ULL << 0;
constexpr quint64 kScopeSignal = 1ULL << 1;
struct LandlockRulesetAttributes {
    quint64 handledAccessFs = 0;
    quint64 handledAccessNet = 0;  // 4 and later
    quint64 scoped = 0;            // 6 and later
};

// Puts the calling child in a Landlock domain (async-signal-safe): no
// rights to write to the file system at all, since no rule grants any, and
// reading left as it was. Being in a domain is also what keeps it from the
// processes outside it: Landlock refuses a domain's processes ptrace access
// to them, which opening another process's /proc/<pid>/fd/N or mem needs.
// True when in one, or when none is offered: a kernel without Landlock, or
// a sandbox around the application that refuses its calls, as the start
// check found and logged (the filter still holds). The caller sets
// no-new-privileges first.
bool enterLandlockDomain() {
    const int version = landlockVersion();
    if (version == 0) return true;
    LandlockRulesetAttributes attributes;
    attributes.handledAccessFs = kWriteFile | kRemoveAndMake;
    if (version >= 2) attributes.handledAccessFs |= kRefer;
    if (version >= 3) attributes.handledAccessFs |= kTruncate;
    if (version >= 5) attributes.handledAccessFs |= kIoctlDevice;
    size_t size = offsetof(LandlockRulesetAttributes, handledAccessNet);
    if (version >= 4) size = offsetof(LandlockRulesetAttributes, scoped);
    if (version >= 6) {
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attributes;
    }
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
    if (ruleset < 0) return false;
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    ::close(int(ruleset));
    return restricted == 0;
}

// The first decimal number in a directory entry's name, -1 for none
// (async-signal-safe).
int descriptorNamed(const char* name) {
    int fd = 0;
    if (*name < '0' || *name > '9') return -1;
    for (; *name >= '0' && *name <= '9'; ++name) {
        if (fd > (INT_MAX - 9) / 10) return -1;
        fd = fd * 10 + (*name - '0');
    }
    return *name == '\0' ? fd : -1;
}

// Closes every descriptor from `first` on (async-signal-safe). Without
// close_range (older kernels), one by one: those /proc lists, passing over
// the folder again until a pass closes none, else every number below the
// descriptor limit. False when they could not all be closed.
bool closeDescriptorsFrom(int first) {
    if (::close_range(unsigned(first), ~0U, 0) == 0) return true;
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(dirent64) char buffer[4096];
        for (bool closedSome = true; closedSome;) {
            closedSome = false;
            if (::lseek(folder, 0, SEEK_SET) != 0) break;
            long got;
            while ((got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < got;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const int fd = descriptorNamed(entry->d_name);
                    if (fd < first || fd == folder) continue;
                    ::close(fd);
                    closedSome = true;
                }
            }
            if (got < 0) {
                ::close(folder);
                return false;
            }
        }
        ::close(folder);
        return true;
    }
    rlimit open{};
    constexpr rlim_t kMostTried = rlim_t(1) << 20;
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_max > kMostTried) return false;
    for (rlim_t fd = rlim_t(first); fd < open.rlim_max; ++fd) ::close(int(fd));
    return true;
}

}  // namespace

bool FilterHandOver::give(pid_t child, FilterFor kind, QString* why) {
    const std::optional<QByteArray> program = builtFilter(child, kind, why);
    bool given = program && !program->isEmpty() &&
                 program->size() <= qsizetype(BPF_MAXINSNS * sizeof(sock_filter)) &&
                 program->size() % qsizetype(sizeof(sock_filter)) == 0;
    if (program && !given && why) *why = QStringLiteral("the filter came out malformed");
    // The child may be gone already: no SIGPIPE for that. Given nothing, it
    // finds the hand-over closed and ends.
    if (given && ::send(m_parentEnd.get(), program->constData(), size_t(program->size()), MSG_NOSIGNAL) !=
                     ssize_t(program->size())) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        given = false;
    }
    m_parentEnd.reset();
    m_childEnd.reset();
    return given;
}

bool FilterHandOver::take() {
    ::close(m_parentEnd.release());
    iovec part{m_instructions.data(), m_instructions.size() * sizeof(sock_filter)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t got;
    while ((got = ::recvmsg(m_childEnd.get(), &message, 0)) < 0 && errno == EINTR) {
    }
    ::close(m_childEnd.release());
    if (got <= 0 || (message.msg_flags & MSG_TRUNC) || got % ssize_t(sizeof(sock_filter)) != 0) return false;
    m_count = static_cast<unsigned short>(got / ssize_t(sizeof(sock_filter)));
    return true;
}

bool FilterHandOver::load() {
    if (m_count == 0) return false;
    sock_fprog program{m_count, m_instructions.data()};
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

int landlockVersion(int* refusal) {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (version > 0) return int(version);
    if (refusal) *refusal = version < 0 ? errno : EOPNOTSUPP;
    return 0;
}

bool endedAtProcessorLimit(int status, const rusage& usage, qint64 limitSeconds) {
    if (!WIFSIGNALED(status)) return false;
    const double used = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WTERMSIG(status) == SIGXCPU ||
           (WTERMSIG(status) == SIGKILL && limitSeconds > 0 && used >= limitSeconds);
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
    if (!closeDescriptorsFrom(3)) return false;
    // Under AddressSanitizer the address space is mostly the sanitizer's
    // shadow, reserved at start: a limit on it would refuse every allocation.
    if (setup.memoryBytes > 0 && !kAddressSanitizer) {
        const rlimit memory{rlim_t(setup.memoryBytes), rlim_t(setup.memoryBytes)};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    if (setup.cpuSeconds > 0) {
        // SIGXCPU at the limit ends it and says why; SIGKILL a second later
        // ends one that ignores that.
        const rlimit cpu{rlim_t(setup.cpuSeconds), rlim_t(setup.cpuSeconds + 1)};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    // The parent catches SIGXFSZ to report its own failed writes; a child
    // that writes a file at all ends by it.
    struct sigaction fileTooLarge {};
    fileTooLarge.sa_handler = SIG_DFL;
    sigemptyset(&fileTooLarge.sa_mask);
    ::sigaction(SIGXFSZ, &fileTooLarge, nullptr);
    const rlimit nothing{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &nothing);
    ::setrlimit(RLIMIT_CORE, &nothing);
    if (setup.confined || setup.filter) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    }
    if (setup.confined && !enterLandlockDomain()) return false;
    return !setup.filter || setup.filter->load();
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
