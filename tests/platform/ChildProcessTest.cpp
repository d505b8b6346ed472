// A helper program run on a stranger's input: its output, and each way it is
// ended (deadline, stop, too much output, crash, memory limit) within its
// bound, with its limits; what a child may do; the fork server's failures.
#include "platform/ChildProcess.h"
#include "platform/RegularFile.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <fcntl.h>
#include <pthread.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using namespace std::chrono_literals;

namespace {

// A shell script: shells fork, which the read-only filter refuses.
ChildProcess::Result shell(const QString& script, ChildProcess::Limits limits = {}, int input = -1,
                           const std::atomic_bool* stop = nullptr) {
    limits.readOnly = false;
    return ChildProcess::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, input, limits, {},
                             stop);
}

}  // namespace

TEST(ChildProcessTest, ReadsTheGivenDescriptorAndReturnsOutputAndExitCode) {
    const int input = ChildProcess::memoryFile("bytes in memory");
    ASSERT_GE(input, 0);
    ChildProcess::Result result = shell(QStringLiteral("cat; exit 3"), {}, input);
    ::close(input);
    EXPECT_EQ(result.status, ChildProcess::Status::exited);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, QByteArray("bytes in memory"));

    // Only its three standard descriptors reach it (ls adds its own 3); a
    // program that only reads runs under the filter.
    result = ChildProcess::run(QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")}, -1, {});
    EXPECT_EQ(result.output, QByteArray("0\n1\n2\n3\n"));
    EXPECT_EQ(result.status, ChildProcess::Status::exited);

    // Its address space is limited and it may write no file.
    ChildProcess::Limits limits;
    limits.maxMemoryBytes = qint64(300) << 20;
    result = shell(QStringLiteral("ulimit -v; ulimit -f"), limits);
    EXPECT_EQ(result.output, QByteArray("307200\n0\n"));

    result = ChildProcess::run(QStringLiteral("/no/such/program"), {}, -1, {});
    EXPECT_EQ(result.status, ChildProcess::Status::notStarted);

    result = shell(QStringLiteral("kill -SEGV $$"));
    EXPECT_EQ(result.status, ChildProcess::Status::crashed);
    EXPECT_EQ(result.signal, SIGSEGV);
}

TEST(ChildProcessTest, IsKilledAtTheDeadlineOnStopAndPastTheOutputCap) {
    struct Case {
        const char* name;
        QString script;
        qint64 maxOutput;
        bool stopSoon;
        ChildProcess::Status status;
    };
    const Case cases[] = {
        {"deadline", QStringLiteral("exec sleep 30"), 1 << 20, false, ChildProcess::Status::timedOut},
        {"deadline after closing its output", QStringLiteral("exec sleep 30 >&-"), 1 << 20, false,
         ChildProcess::Status::timedOut},
        {"stop", QStringLiteral("exec sleep 30"), 1 << 20, true, ChildProcess::Status::stopped},
        {"output", QStringLiteral("exec yes"), 1 << 20, false, ChildProcess::Status::tooMuchOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic_bool stop{false};
        std::thread stopper([&] {
            if (!c.stopSoon) return;
            std::this_thread::sleep_for(200ms);
            stop = true;
        });
        ChildProcess::Limits limits;
        limits.deadline = c.stopSoon ? 20s : 500ms;
        limits.maxOutputBytes = c.maxOutput;
        QElapsedTimer timer;
        timer.start();
        const ChildProcess::Result result = shell(c.script, limits, -1, &stop);
        stopper.join();
        EXPECT_EQ(result.status, c.status);
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

namespace {

// A process's state letter ('Z' for a zombie), 0 once it is gone. One that
// was reaped ('X') counts as gone: when two threads wait for it at once (the
// server and the reaper), the one that loses returns while the winner's
// kernel still lists it for a moment.
char stateOf(int pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    const char state = end > 0 && end + 2 < line.size() ? line[end + 2] : 0;
    return state == 'X' ? 0 : state;
}

// The children of a process (every thread's) that are not gone.
QList<int> childrenOf(int pid) {
    QList<int> pids;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks + QStringLiteral("/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            const int childPid = child.trimmed().toInt();
            if (childPid > 0 && stateOf(childPid) != 0) pids << childPid;
        }
    }
    return pids;
}

// Waits until a process that was sent SIGKILL has died (a zombie or gone).
void waitUntilDead(int pid) {
    QDeadlineTimer dead(10000);
    while (stateOf(pid) != 'Z' && stateOf(pid) != 0 && !dead.hasExpired()) QTest::qWait(10);
}

// The processes this one started.
QList<int> childProcesses() { return childrenOf(::getpid()); }

// The processes this one started that were not among `earlier`.
QList<int> startedSince(const QList<int>& earlier) {
    QList<int> pids = childProcesses();
    for (int pid : earlier) pids.removeAll(pid);
    return pids;
}

}  // namespace

TEST(ChildProcessTest, ForkServerGivesEachRequestAChildAndComesBackAfterItIsKilled) {
    const QString decoder = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane-decoder");
    ASSERT_TRUE(QFileInfo(decoder).isExecutable());
    const std::optional<RegularFile> picture =
        RegularFile::open(test::fixturePath(QStringLiteral("docs/invoice.png")));
    ASSERT_TRUE(picture);
    const QList<int> before = childProcesses();
    ChildProcess::ForkServer server(decoder, {QStringLiteral("serve")});
    const QStringList request{QStringLiteral("picture"), QStringLiteral("16"), QStringLiteral("16")};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ChildProcess::Result result = server.run(request, picture->descriptor(), {});
        EXPECT_EQ(result.status, ChildProcess::Status::exited);
        EXPECT_TRUE(result.output.startsWith("IMAG")) << result.output.left(40).toStdString();
        // One helper process, whatever the number of requests.
        const QList<int> started = startedSince(before);
        ASSERT_EQ(started.size(), 1);
        ::kill(started.first(), SIGKILL);
        waitUntilDead(started.first());
    }
}

// start() waits for a helper to serve, and tells why one never does; one
// still busy at the bound is killed, not left behind.
TEST(ChildProcessTest, ForkServerStartWaitsForTheHelperToServe) {
    const QString decoder = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane-decoder");
    ChildProcess::ForkServer serving(decoder, {QStringLiteral("serve")});
    const QList<int> earlier = childProcesses();
    ASSERT_TRUE(serving.start(10s));
    // One that went away since is started again.
    const QList<int> helper = startedSince(earlier);
    ASSERT_EQ(helper.size(), 1);
    ::kill(helper.first(), SIGKILL);
    waitUntilDead(helper.first());
    EXPECT_TRUE(serving.start(10s));
    EXPECT_FALSE(childProcesses().contains(helper.first()));
    EXPECT_EQ(startedSince(earlier).size(), 1);

    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        ChildProcess::Status status;
        int exitCode;
    };
    const QString sh = QStringLiteral("/bin/sh");
    const QString c = QStringLiteral("-c");
    const Case cases[] = {
        {"exits", sh, {c, QStringLiteral("exit 5")}, ChildProcess::Status::exited, 5},
        {"crashes", sh, {c, QStringLiteral("kill -SEGV $$")}, ChildProcess::Status::crashed, -1},
        {"hangs", sh, {c, QStringLiteral("exec sleep 30")}, ChildProcess::Status::timedOut, -1},
        {"missing", QStringLiteral("/no/such/program"), {}, ChildProcess::Status::notStarted, -1},
    };
    const QList<int> before = childProcesses();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ChildProcess::ForkServer server(test.program, test.arguments);
        ChildProcess::Result failure;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(server.start(300ms, &failure));
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(failure.status, test.status);
        EXPECT_EQ(failure.exitCode, test.exitCode);
        EXPECT_FALSE(failure.error.isEmpty());
    }
    const QList<int> left = startedSince(before);
    EXPECT_TRUE(left.isEmpty()) << left.size();
}

namespace {

QString testChild() { return QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane-test-child"); }

// Whether a case spins until its processor-time limit ends it.
bool spins(const QStringList& request) { return request.first() == QLatin1String("spin"); }

// A spinning child gets a wall deadline far beyond its second of processor
// time, so that only that limit can end it while a test runs.
constexpr auto kSpinDeadline = 60s;

// A user's file in a folder of its own, open for reading as a child's input
// while this lives.
class Victim {
public:
    explicit Victim(const QByteArray& contents) : m_path(m_folder.filePath(QStringLiteral("victim.txt"))) {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) return;
        file.close();
        m_input = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    }
    ~Victim() {
        if (m_input >= 0) ::close(m_input);
    }

    // Its descriptor, -1 when it could not be made.
    int input() const { return m_input; }
    const QString& path() const { return m_path; }
    // The test child's request to try `what` on it (TestChild.cpp).
    QStringList request(const char* what) const {
        return {QStringLiteral("try"), QString::fromLatin1(what), m_path, QString::number(::getpid()),
                QString::number(m_input)};
    }
    // The files in its folder: itself alone unless a child made another.
    QStringList files() const { return QDir(m_folder.path()).entryList(QDir::Files); }

private:
    QTemporaryDir m_folder;
    QString m_path;
    int m_input = -1;
};

}  // namespace

// A stand-in for a decoder that was taken over tries, through the fork
// server and through run(), what a child must not do; each is refused, the
// application lives on and the user's file stays as it was. Reading and
// threads still work. (That the /proc rows would otherwise be done: see
// AChildWithoutItsDomainReachesTheApplication.)
TEST(ChildProcessTest, AChildCanOnlyRead) {
    ASSERT_TRUE(QFileInfo(testChild()).isExecutable());
    struct Attempt {
        const char* what;
        bool allowed;
    };
    const Attempt attempts[] = {
        {"read", true},
        {"start a thread", true},
        {"truncate", false},
        {"truncate input", false},
        {"rename", false},
        {"unlink", false},
        {"open for writing", false},
        {"reopen input for writing", false},
        {"create", false},
        {"map input shared and writable", false},
        {"kill the application", false},
        {"signal the process group", false},
        {"connect a socket", false},
        {"make a socket pair", false},
        {"fork", false},
        {"exec", false},
        // Through /proc, with the rights of the same user: Landlock's domain
        // keeps it from the processes outside.
        {"open the application's descriptor", false},
        {"read the application's memory", false},
        {"open the parent's descriptor", false},
        {"read the parent's memory", false},
    };
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    for (const bool served : {true, false}) {
        for (const Attempt& attempt : attempts) {
            // run() loads the filter before it starts the program, so the
            // program's exec goes through (it stays under the filter after).
            if (!served && QByteArrayView(attempt.what) == "exec") continue;
            SCOPED_TRACE(std::string(attempt.what) + (served ? " (served)" : " (run)"));
            const Victim victim(QByteArray(8192, 'a'));
            ASSERT_GE(victim.input(), 0);
            const QStringList request = victim.request(attempt.what);
            const ChildProcess::Result result =
                served ? server.run(request, victim.input(), {})
                       : ChildProcess::run(testChild(), request, victim.input(), {});
            EXPECT_EQ(result.status, ChildProcess::Status::exited);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_TRUE(result.output.startsWith(attempt.allowed ? "done" : "refused"))
                << result.output.toStdString();
            EXPECT_EQ(victim.files(), QStringList{QStringLiteral("victim.txt")});
            QFile file(victim.path());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray(8192, 'a'));
        }
    }
}

// Each way a served child or its helper fails gives its own status, and
// leaves neither a zombie (here or in the helper, which reaps its children
// the moment they end) nor a second helper. A helper that dies between
// requests is reaped at once, not when the next request finds it.
TEST(ChildProcessTest, ForkServerFailuresGiveTheirStatusAndLeaveNoZombie) {
    enum class Meanwhile { nothing, stopHelper, killHelper, killIdleHelper };
    struct Case {
        const char* name;
        QStringList request;
        Meanwhile meanwhile;
        ChildProcess::Status status;
        int code;  // the exit code, or the signal of a crash
    };
    const QString sleep = QStringLiteral("sleep");
    const Case cases[] = {
        {"exits with its code",
         {QStringLiteral("exit"), QStringLiteral("7")},
         Meanwhile::nothing,
         ChildProcess::Status::exited,
         7},
        {"crashes", {QStringLiteral("crash")}, Meanwhile::nothing, ChildProcess::Status::crashed, SIGSEGV},
        {"at its memory limit",
         {QStringLiteral("allocate"), QStringLiteral("512")},
         Meanwhile::nothing,
         ChildProcess::Status::memoryLimit,
         ChildProcess::kMemoryLimitExit},
        {"past its deadline",
         {sleep, QStringLiteral("30000")},
         Meanwhile::nothing,
         ChildProcess::Status::timedOut,
         -1},
        {"at its processor-time limit",
         {QStringLiteral("spin")},
         Meanwhile::nothing,
         ChildProcess::Status::timedOut,
         -1},
        {"slow helper",
         {QStringLiteral("exit"), QStringLiteral("0")},
         Meanwhile::stopHelper,
         ChildProcess::Status::exited,
         0},
        {"killed helper",
         {sleep, QStringLiteral("30000")},
         Meanwhile::killHelper,
         ChildProcess::Status::crashed,
         0},
        {"helper killed while idle",
         {QStringLiteral("exit"), QStringLiteral("0")},
         Meanwhile::killIdleHelper,
         ChildProcess::Status::exited,
         0},
    };
    const int input = ChildProcess::memoryFile("input");
    ASSERT_GE(input, 0);
    const QList<int> before = childProcesses();
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.start(10s));
        const pid_t helper = server.helperProcess();
        ChildProcess::Limits limits;
        limits.maxMemoryBytes = qint64(256) << 20;
        limits.deadline = c.request.first() == sleep && c.status == ChildProcess::Status::timedOut ? 500ms
                          : spins(c.request) ? kSpinDeadline
                                             : 10s;
        if (c.meanwhile == Meanwhile::stopHelper) ::kill(helper, SIGSTOP);
        if (c.meanwhile == Meanwhile::killIdleHelper) {
            ::kill(helper, SIGKILL);
            // No request comes, yet it is reaped (within about a second on
            // an idle machine).
            QDeadlineTimer reaped(10000);
            while (stateOf(helper) != 0 && !reaped.hasExpired()) QTest::qWait(10);
            EXPECT_EQ(stateOf(helper), 0);
            EXPECT_EQ(server.helperProcess(), -1);
        }
        std::thread killer([&] {
            if (c.meanwhile != Meanwhile::killHelper) return;
            std::this_thread::sleep_for(300ms);
            ::kill(helper, SIGKILL);
        });
        const double reapedBefore = test::reapedChildrenSeconds(helper);
        QElapsedTimer timer;
        timer.start();
        const ChildProcess::Result result = server.run(c.request, input, limits);
        killer.join();
        if (spins(c.request)) {
            // Ended at its second of processor time (the hard limit is two);
            // the reaped time is counted in clock ticks, so the bound below
            // only tells a child that spun from one ended early.
            const double spun = test::reapedChildrenSeconds(helper) - reapedBefore;
            EXPECT_GE(spun, 0.5);
            EXPECT_LT(spun, 3.0);
        } else {
            EXPECT_LT(timer.elapsed(), 5000);
        }
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.atProcessorLimit, std::string_view(c.name) == "at its processor-time limit");
        if (c.status == ChildProcess::Status::crashed) {
            EXPECT_EQ(result.signal, c.code);
        } else if (c.code >= 0) {
            EXPECT_EQ(result.exitCode, c.code);
        }

        // A helper that stopped answering or was killed is gone, not a
        // zombie; at most one serves.
        if (c.meanwhile != Meanwhile::nothing) {
            EXPECT_EQ(stateOf(helper), 0);
            EXPECT_NE(server.helperProcess(), helper);
            if (c.meanwhile == Meanwhile::killHelper) {
                EXPECT_EQ(server.run(c.request, input, {500ms}).status, ChildProcess::Status::timedOut);
            }
        }
        const QList<int> ours = startedSince(before);
        EXPECT_LE(ours.size(), 1);
        // The next request started a new helper.
        if (c.meanwhile == Meanwhile::killIdleHelper) {
            EXPECT_EQ(ours.size(), 1);
        }
        for (int pid : ours) EXPECT_NE(stateOf(pid), 'Z') << pid;
        // The helper reaps its child without waiting for the next request.
        const pid_t current = server.helperProcess();
        QDeadlineTimer reaped(10000);
        while (current > 0 && !childrenOf(current).isEmpty() && !reaped.hasExpired()) QTest::qWait(10);
        EXPECT_TRUE(current <= 0 || childrenOf(current).isEmpty());
    }
    ::close(input);
}

// A child's environment is only what its libraries read, with the helper's
// own settings, on the fork server's fallback too.
TEST(ChildProcessTest, AChildGetsOnlyTheEnvironmentItNeeds) {
    ASSERT_FALSE(qgetenv("PATH").isEmpty());
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")},
                                    {QStringLiteral("SORVANE_HELPER_SETTING=1")});
    const int input = ChildProcess::memoryFile("input");
    ASSERT_GE(input, 0);
    const QStringList request{QStringLiteral("environment")};
    struct Way {
        const char* name;
        ChildProcess::Result result;
        bool helperSettings;
    };
    const Way ways[] = {
        {"served", server.run(request, input, {}), true},
        {"fallback", server.run(request, -1, {}), true},
        {"run", ChildProcess::run(testChild(), request, -1, {}), false},
    };
    ::close(input);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(way.result.status, ChildProcess::Status::exited);
        const QList<QByteArray> lines = way.result.output.split('\n');
        EXPECT_EQ(lines.contains("SORVANE_HELPER_SETTING=1"), way.helperSettings);
        for (const QByteArray& line : lines) {
            EXPECT_FALSE(line.startsWith("PATH=")) << line.toStdString();
            EXPECT_FALSE(line.startsWith("DBUS_SESSION_BUS_ADDRESS=")) << line.toStdString();
        }
    }
}

// Bytes handed over in memory cannot be changed, by the child or anyone.
TEST(ChildProcessTest, MemoryFilesAreSealed) {
    const int fd = ChildProcess::memoryFile("sealed");
    ASSERT_GE(fd, 0);
    EXPECT_LT(::write(fd, "x", 1), 0);
    EXPECT_NE(::ftruncate(fd, 0), 0);
    EXPECT_EQ(::mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    char bytes[7] = {};
    EXPECT_EQ(::pread(fd, bytes, 6, 0), 6);
    EXPECT_STREQ(bytes, "sealed");
    ::close(fd);
}

namespace {

// Refuses the filter to this process's children, then runs served and
// run() children twice each; ends with 0 when each ended as asked and the
// log holds one line about the filter.
[[noreturn]] void runChildrenWithoutTheFilter() {
    scmp_filter_ctx refusing = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(refusing, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 0);
    seccomp_rule_add(refusing, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    const bool loaded = seccomp_load(refusing) == 0;
    test::LogCapture log;
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    const int input = ChildProcess::memoryFile("input");
    const QStringList request{QStringLiteral("exit"), QStringLiteral("4")};
    int ended = 0;
    for (int round = 0; round < 2; ++round) {
        for (const ChildProcess::Result& result :
             {server.run(request, input, {}), ChildProcess::run(testChild(), request, -1, {})})
            ended += result.status == ChildProcess::Status::exited && result.exitCode == 4;
    }
    const qsizetype lines = log.lines().filter(QStringLiteral("without their system-call filter")).size();
    std::fprintf(stderr, "refusing filter loaded %d, children ended as asked %d, log lines %d\n", loaded, ended,
                 int(lines));
    std::_Exit(loaded && ended == 4 && lines == 1 ? 0 : 1);
}

}  // namespace

// Where no filter can be loaded (here one of our own refuses it), children
// go on under their limits and one log line says so, not one a child.
TEST(ChildProcessTest, WithoutTheFilterChildrenGoOnAndOneLineSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runChildrenWithoutTheFilter(), ::testing::ExitedWithCode(0), "");
}

// The fork server's fallback (no descriptor to hand over, or no helper)
// runs the helper on one request: each way its child ends keeps its own
// status there too.
TEST(ChildProcessTest, TheFallbackTellsEachEndApart) {
    struct Case {
        const char* name;
        QStringList request;
        ChildProcess::Status status;
        int code;  // the exit code, or the signal of a crash
    };
    const Case cases[] = {
        {"exits with its code", {QStringLiteral("exit"), QStringLiteral("7")}, ChildProcess::Status::exited, 7},
        {"crashes", {QStringLiteral("crash")}, ChildProcess::Status::crashed, SIGSEGV},
        {"at its memory limit",
         {QStringLiteral("allocate"), QStringLiteral("512")},
         ChildProcess::Status::memoryLimit,
         ChildProcess::kMemoryLimitExit},
        {"at its processor-time limit", {QStringLiteral("spin")}, ChildProcess::Status::timedOut, -1},
    };
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Limits limits;
        limits.maxMemoryBytes = qint64(256) << 20;
        limits.deadline = spins(c.request) ? kSpinDeadline : 10s;
        // The helper runs as this process's child and is reaped here.
        const double reapedBefore = test::reapedChildrenSeconds(::getpid());
        QElapsedTimer timer;
        timer.start();
        const ChildProcess::Result result = server.run(c.request, -1, limits);
        if (spins(c.request)) {
            const double spun = test::reapedChildrenSeconds(::getpid()) - reapedBefore;
            EXPECT_GE(spun, 0.5);
            EXPECT_LT(spun, 3.0);
        } else {
            EXPECT_LT(timer.elapsed(), 5000);
        }
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.atProcessorLimit, std::string_view(c.name) == "at its processor-time limit");
        if (c.status == ChildProcess::Status::crashed) {
            EXPECT_EQ(result.signal, c.code);
        } else if (c.code >= 0) {
            EXPECT_EQ(result.exitCode, c.code);
        }
    }
}

// A helper that takes a request and says it started a child only after its
// second is up is not asked again, and nothing the child it started wrote
// reaches the caller; the next request gets a new helper and hears only its
// own child.
TEST(ChildProcessTest, ARequestHearsNoChildOfAHelperThatAnsweredLate) {
    QTemporaryDir folder;
    ChildProcess::ForkServer server(
        testChild(), {QStringLiteral("serve-late-once"), folder.filePath(QStringLiteral("served"))});
    const int input = ChildProcess::memoryFile("input");
    ASSERT_GE(input, 0);
    const QList<int> before = childProcesses();
    const QStringList request{QStringLiteral("sleep"), QStringLiteral("0")};
    QElapsedTimer timer;
    timer.start();
    const ChildProcess::Result late = server.run(request, input, {});
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(late.status, ChildProcess::Status::crashed);
    EXPECT_TRUE(late.output.isEmpty()) << late.output.toStdString();
    EXPECT_TRUE(startedSince(before).isEmpty());

    const ChildProcess::Result next = server.run(request, input, {});
    ::close(input);
    EXPECT_EQ(next.status, ChildProcess::Status::exited);
    EXPECT_EQ(next.output, QByteArray("slept\n"));
    EXPECT_EQ(startedSince(before).size(), 1);
}

// A signal caught while a request waits for its helper's answer (the
// application catches the quit signals) neither loses the request nor the
// helper.
TEST(ChildProcessTest, ASignalCaughtMeanwhileLosesNoRequest) {
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    caught.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &caught, &previous), 0);
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    ASSERT_TRUE(server.start(10s));
    const pid_t helper = server.helperProcess();
    const int input = ChildProcess::memoryFile("input");
    ASSERT_GE(input, 0);
    std::atomic_bool done{false};
    const pthread_t requester = ::pthread_self();
    std::thread signaller([&] {
        while (!done) {
            ::pthread_kill(requester, SIGUSR1);
            std::this_thread::sleep_for(100us);
        }
    });
    int exited = 0;
    constexpr int kRequests = 50;
    for (int i = 0; i < kRequests; ++i) {
        const ChildProcess::Result result =
            server.run({QStringLiteral("exit"), QStringLiteral("4")}, input, {});
        exited += result.status == ChildProcess::Status::exited && result.exitCode == 4;
    }
    done = true;
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::close(input);
    EXPECT_EQ(exited, kRequests);
    EXPECT_EQ(server.helperProcess(), helper);
}

namespace {

// The test child's try of `what` on a file of its own, through the fork
// server or run(): its output.
QByteArray tryInChild(ChildProcess::ForkServer* server, const char* what) {
    const Victim victim("victim");
    if (victim.input() < 0) return "no file";
    const QStringList request = victim.request(what);
    return (server ? server->run(request, victim.input(), {})
                   : ChildProcess::run(testChild(), request, victim.input(), {}))
        .output;
}

// Lets this process's children through the filter's hand-over but keeps them
// out of any Landlock domain (Landlock's calls fail with `refusal`), then
// checks that the filter still refuses, that the /proc rows of
// AChildCanOnlyRead are then done (so that there it is the domain that
// refuses them), and that one log line tells of it: why (`reason`) and
// what the children can reach without it.
[[noreturn]] void runChildrenWithoutLandlock(int refusal, const char* reason) {
    scmp_filter_ctx refusing = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(refusing, SCMP_ACT_ERRNO(refusal), SCMP_SYS(landlock_create_ruleset), 0);
    const bool loaded = seccomp_load(refusing) == 0;
    test::LogCapture log;
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    int asExpected = 0;
    for (ChildProcess::ForkServer* way : {&server, static_cast<ChildProcess::ForkServer*>(nullptr)}) {
        asExpected += tryInChild(way, "create").startsWith("refused");
        asExpected += tryInChild(way, "open the application's descriptor").startsWith("done");
        asExpected += tryInChild(way, "read the application's memory").startsWith("done");
        asExpected += tryInChild(way, "open the parent's descriptor").startsWith("done");
        asExpected += tryInChild(way, "read the parent's memory").startsWith("done");
    }
    const QStringList lines = log.lines().filter(QStringLiteral("Landlock"));
    const bool told = lines.size() == 1 && lines[0].contains(QLatin1String(reason)) &&
                      lines[0].contains(QLatin1String("can read other processes' /proc files")) &&
                      lines[0].contains(QLatin1String("filter still bounds"));
    std::fprintf(stderr, "refusing Landlock %d, tries as expected %d, log lines [%s]\n", loaded, asExpected,
                 qPrintable(lines.join(QLatin1Char('|'))));
    std::_Exit(loaded && asExpected == 10 && told ? 0 : 1);
}

// Keeps this process's children from both their filter (seccomp fails) and
// any Landlock domain (refused as a sandbox does), runs one, and checks that
// each log line leaves out the layer the other one lacks.
[[noreturn]] void runChildrenWithoutFilterOrLandlock() {
    scmp_filter_ctx refusing = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(refusing, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(landlock_create_ruleset), 0);
    seccomp_rule_add(refusing, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(seccomp), 0);
    const bool loaded = seccomp_load(refusing) == 0;
    test::LogCapture log;
    const ChildProcess::Result result =
        ChildProcess::run(testChild(), {QStringLiteral("exit"), QStringLiteral("0")}, -1, {});
    const QStringList lines = log.lines();
    const QStringList expected = {
        QStringLiteral("Helper processes run without their system-call filter (the kernel refused it): only "
                       "their limits bound what they may do"),
        QStringLiteral("Helper processes run without a Landlock domain (a sandbox around the application "
                       "refused it): they can read other processes' /proc files (fd/N, mem), the "
                       "application's included"),
    };
    const bool told = lines.size() == 2 && lines[0].endsWith(expected[0]) && lines[1].endsWith(expected[1]);
    std::fprintf(stderr, "refusing %d, ran %d, log lines [%s]\n", loaded,
                 result.status == ChildProcess::Status::exited, qPrintable(lines.join(QLatin1Char('|'))));
    std::_Exit(loaded && result.status == ChildProcess::Status::exited && told ? 0 : 1);
}

}  // namespace

TEST(ChildProcessTest, AChildWithoutItsDomainReachesTheApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A kernel without Landlock (or with it turned off), and one whose
    // Landlock a sandbox around the application refuses (as container
    // runtimes' filters do with EPERM).
    const struct {
        int refusal;
        const char* reason;
    } cases[] = {
        {ENOSYS, "(the kernel offers none)"},
        {EOPNOTSUPP, "(the kernel offers none)"},
        {EPERM, "(a sandbox around the application refused it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EXIT(runChildrenWithoutLandlock(c.refusal, c.reason), ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EXIT(runChildrenWithoutFilterOrLandlock(), ::testing::ExitedWithCode(0), "");
}

namespace {

// Fills this process's descriptor table but for 0 to 9 descriptors, and
// starts a child that tries to create a file with each. None may run
// unfiltered: it is refused, or does not start; where the filter could not
// be built it does not start and the log says why.
[[noreturn]] void runChildrenWithAFullDescriptorTable() {
    test::LogCapture log;
    // The start check is made while descriptors are free.
    const bool checked =
        ChildProcess::run(testChild(), {QStringLiteral("exit"), QStringLiteral("0")}, -1, {}).status ==
        ChildProcess::Status::exited;
    const Victim victim({});
    if (victim.input() < 0) std::_Exit(2);
    const int input = victim.input();
    const QStringList request = victim.request("create");
    rlimit open{};
    ::getrlimit(RLIMIT_NOFILE, &open);
    open.rlim_cur = std::min<rlim_t>(open.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &open);
    std::vector<int> fillers;
    for (int fd; (fd = ::fcntl(input, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
    int unfiltered = 0;
    int refused = 0;
    int ran = 0;
    for (int free = 0; free <= 9; ++free) {
        const ChildProcess::Result result = ChildProcess::run(testChild(), request, input, {});
        if (result.status == ChildProcess::Status::notStarted && result.error.contains("could not be given"))
            ++unfiltered;
        else if (result.output.startsWith("refused")) ++refused;
        else if (result.status != ChildProcess::Status::notStarted) ++ran;
        ::close(fillers.back());
        fillers.pop_back();
    }
    const bool untouched = victim.files() == QStringList{QStringLiteral("victim.txt")};
    const qsizetype lines = log.lines().filter(QStringLiteral("could not be given")).size();
    std::fprintf(stderr, "checked %d, not started unfiltered %d, refused %d, ran otherwise %d, log lines %d\n",
                 checked, unfiltered, refused, int(ran), int(lines));
    std::_Exit(checked && unfiltered > 0 && refused > 0 && ran == 0 && untouched && lines == unfiltered ? 0
                                                                                                        : 1);
}

// Takes close_range away from this process and its children, then lists a
// served child's and a run() child's descriptors.
[[noreturn]] void listDescriptorsWithoutCloseRange() {
    scmp_filter_ctx refusing = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(refusing, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(close_range), 0);
    const bool loaded = seccomp_load(refusing) == 0;
    // One a child must not get, kept across exec too.
    const int kept = ::open("/dev/null", O_RDONLY);
    ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve")});
    const int input = ChildProcess::memoryFile("input");
    const QStringList request{QStringLiteral("descriptors")};
    const QByteArray served = server.run(request, input, {}).output;
    const QByteArray ran = ChildProcess::run(testChild(), request, -1, {}).output;
    std::fprintf(stderr, "refusing close_range %d, kept %d, served child has [%s], run() child has [%s]\n",
                 loaded, kept, served.constData(), ran.constData());
    std::_Exit(loaded && kept >= 0 && served == "0\n1\n2\n" && ran == "0\n1\n2\n" ? 0 : 1);
}

}  // namespace

TEST(ChildProcessTest, AChildWhoseFilterCannotBeBuiltDoesNotRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runChildrenWithAFullDescriptorTable(), ::testing::ExitedWithCode(0), "");
}

// A helper short of descriptors starts no child it cannot give its filter,
// and says why, which the log tells.
TEST(ChildProcessTest, AHelperStartsNoChildItCannotGiveItsFilter) {
    test::LogCapture log;
    int unfiltered = 0;
    int refused = 0;
    for (int room = 5; room <= 12; ++room) {
        SCOPED_TRACE(room);
        ChildProcess::ForkServer server(testChild(), {QStringLiteral("serve-short"), QString::number(room)});
        const Victim victim({});
        ASSERT_GE(victim.input(), 0);
        const ChildProcess::Result result = server.run(victim.request("create"), victim.input(), {});
        EXPECT_FALSE(result.output.startsWith("done"));
        EXPECT_EQ(victim.files(), QStringList{QStringLiteral("victim.txt")});
        if (result.status == ChildProcess::Status::notStarted && result.error.contains("could not be given"))
            ++unfiltered;
        if (result.output.startsWith("refused")) ++refused;
    }
    EXPECT_GT(unfiltered, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(log.lines().filter(QStringLiteral("could not be given")).size(), unfiltered);
}

// Without close_range (older kernels) a child still gets only its three
// standard descriptors: the others are closed one by one.
TEST(ChildProcessTest, WithoutCloseRangeAChildStillGetsOnlyItsOwnDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(listDescriptorsWithoutCloseRange(), ::testing::ExitedWithCode(0), "");
}
