#pragma once

// Inside the child layer (ChildProcess.cpp on the application's side,
// ChildProcessServe.cpp in the helpers): how every child is set up between
// fork and its work, the read-only filter it is handed, and the fork
// server's messages.

#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <linux/filter.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <vector>

namespace sorvane::ChildProcess::Setup {

// What the filter lets through beside reading, memory and threads.
enum class FilterFor {
    // A program about to be started: its exec goes through (it runs under
    // the filter after it, and no-new-privileges keeps it from gaining any).
    program,
    // A handler in a forked child: no exec at all.
    handler,
};

// Hands a child its filter. The filter names the child's own process id
// (signals to itself stay allowed), which only the parent knows after the
// fork, and building it allocates, which a child forked from threads must
// not: so the parent builds it after the fork and sends it over a socket
// pair made before, on which the child waits. (Not a memory file: a helper
// may write no file, not even one in memory.) A child given a hand-over runs
// only under its filter: when none comes, it ends without running.
class FilterHandOver {
public:
    // Before the fork; false when the descriptors cannot be made (errno
    // says why).
    bool prepare();
    // In the parent after the fork: builds the filter for `child`, sends it
    // and closes the parent's descriptors. False when it could not (why says
    // why): the child then ends without running, and the caller kills and
    // reaps it all the same.
    bool give(pid_t child, FilterFor kind, QString* why = nullptr);
    // In the child (async-signal-safe): waits for the filter. False when none
    // came.
    bool take();
    // In the child (async-signal-safe), last before its work: loads the
    // filter taken (no-new-privileges is set before); false when it could
    // not be loaded.
    bool load();

private:
    UniqueFd m_parentEnd;
    UniqueFd m_childEnd;
    // Filled in the child, sized before the fork.
    std::vector<sock_filter> m_instructions;
    unsigned short m_count = 0;
};

// How one child is set up, all in one routine so that the three places that
// start one (run(), a fork server's helper, the helper's child for a
// request) differ only where they say so.
struct ChildSetup {
    // Standard input, output and error; -1: /dev/null for input (nullFd),
    // the current one kept for error.
    int input = -1;
    int output = -1;
    int errors = -1;
    int nullFd = -1;
    // Killed (SIGKILL) when the thread that forked it ends; 0 for none.
    // Ended at once when that parent (this process id) is already gone.
    pid_t dieWithParent = 0;
    // Address space (RLIMIT_AS) and processor seconds (RLIMIT_CPU); 0 for
    // no limit. Every child writes no file (RLIMIT_FSIZE 0) and leaves no
    // core dump.
    qint64 memoryBytes = 0;
    qint64 cpuSeconds = 0;
    // A child on a stranger's input: no new privileges, and a Landlock
    // domain where the kernel offers one (see confine()).
    bool confined = false;
    // Loaded last, when given (taken from the parent first); the child does
    // not go on without it.
    FilterHandOver* filter = nullptr;
};

// In the child after fork (async-signal-safe): signal mask cleared, standard
// descriptors set, every other descriptor closed, limits set, the Landlock
// domain entered and the filter loaded when asked. False when the child
// cannot go on (it should _exit then).
bool setUpChild(ChildSetup& setup);

// The Landlock ABI the kernel offers this process, 0 for none (a kernel
// without it or with it turned off, or a sandbox around the application
// that refuses Landlock's calls). With none, `refusal` (when given) gets the
// call's errno: ENOSYS or EOPNOTSUPP where the kernel offers none, EPERM
// where a sandbox refuses it. Async-signal-safe.
int landlockVersion(int* refusal = nullptr);

// Whether a child that ended with wait status `status` after using `usage`
// was ended at its processor-time limit of `limitSeconds` (RLIMIT_CPU):
// SIGXCPU at the limit, SIGKILL a second later for a child that ignored that.
bool endedAtProcessorLimit(int status, const rusage& usage, qint64 limitSeconds);

// The filter itself (seccomp, through libseccomp), written to `fd` as BPF;
// false when it cannot be built (why says why).
bool exportFilter(int fd, pid_t self, FilterFor kind, QString* why);

// The fork server's request: the child's limits, then its arguments
// separated by NULs; its input, output and status descriptors travel
// alongside. The answer is kForked with the child's process descriptor, or
// kRefused, or kUnfiltered followed by the reason when the child's filter
// could not be given (the child was killed and reaped then); the child's
// end (a ChildEnd) later comes on the status descriptor once the helper
// reaped it.
struct RequestHeader {
    qint64 memory = 0;
    qint64 cpuSeconds = 0;
    // The child runs confined (readOnly), and under the filter (filtered:
    // off only where the kernel refuses filters).
    qint32 readOnly = 1;
    qint32 filtered = 1;
};
struct ChildEnd {
    qint32 waitStatus = 0;
    // Ended at its processor-time limit.
    qint32 atProcessorLimit = 0;
};
inline constexpr char kReady[] = "r";
inline constexpr char kForked[] = "p";
inline constexpr char kRefused[] = "x";
inline constexpr char kUnfiltered[] = "f";
inline constexpr qsizetype kMaxMessage = 16 * 1024;
inline constexpr int kRequestDescriptors = 3;

bool sendMessage(int socket, QByteArrayView payload, const std::vector<int>& fds = {});
// One message and the descriptors that came with it (close-on-exec): its
// size, 0 when the other end closed, -1 on failure.
qsizetype receiveMessage(int socket, QByteArray* payload, std::vector<UniqueFd>* fds);

}  // namespace sorvane::ChildProcess::Setup
