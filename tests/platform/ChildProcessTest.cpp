// A helper program run on a stranger's input: its output, and each way it is
// ended (deadline, stop, too much output) within its bound, with its limits.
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

#include <csignal>
#include <thread>
#include <unistd.h>

using namespace sorvane;
using namespace std::chrono_literals;

namespace {

ChildProcess::Result shell(const QString& script, const ChildProcess::Limits& limits = {}, int input = -1,
                           const std::atomic_bool* stop = nullptr) {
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

    // Only its three standard descriptors reach it (ls adds its own 3).
    result = ChildProcess::run(QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")}, -1, {});
    EXPECT_EQ(result.output, QByteArray("0\n1\n2\n3\n"));

    // Its address space is limited and it may write no file.
    ChildProcess::Limits limits;
    limits.maxMemoryBytes = qint64(300) << 20;
    result = shell(QStringLiteral("ulimit -v; ulimit -f"), limits);
    EXPECT_EQ(result.output, QByteArray("307200\n0\n"));

    result = ChildProcess::run(QStringLiteral("/no/such/program"), {}, -1, {});
    EXPECT_EQ(result.status, ChildProcess::Status::notStarted);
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

// The processes this one started (every thread's children).
QList<int> childProcesses() {
    QList<int> pids;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& pid : children.readAll().split(' '))
            if (!pid.trimmed().isEmpty()) pids << pid.trimmed().toInt();
    }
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
        QList<int> started = childProcesses();
        for (int pid : before) started.removeAll(pid);
        ASSERT_EQ(started.size(), 1);
        ::kill(started.first(), SIGKILL);
        QTest::qWait(100);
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
    QList<int> helper = childProcesses();
    for (int pid : earlier) helper.removeAll(pid);
    ASSERT_EQ(helper.size(), 1);
    ::kill(helper.first(), SIGKILL);
    QTest::qWait(100);
    EXPECT_TRUE(serving.start(10s));
    EXPECT_FALSE(childProcesses().contains(helper.first()));
    QList<int> again = childProcesses();
    for (int pid : earlier) again.removeAll(pid);
    EXPECT_EQ(again.size(), 1);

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
    QList<int> left = childProcesses();
    for (int pid : before) left.removeAll(pid);
    EXPECT_TRUE(left.isEmpty()) << left.size();
}
