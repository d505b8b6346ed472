#include "platform/FileSizeSignal.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvane;

namespace {

// Past the file-size limit a write fails with EFBIG and the process goes on;
// a program started from here gets SIGXFSZ's default back, as exec gives it
// to a caught signal and not to an ignored one (the file manager a row opens
// would otherwise never end by it).
TEST(FileSizeSignal, AWriteFailsAndStartedProgramsKeepTheDefault) {
    catchFileSizeSignal();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("big")));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(3);
        const char block[4096] = {};
        if (::write(fd, block, sizeof block) != ssize_t(sizeof block)) ::_exit(4);
        ::_exit(::write(fd, block, sizeof block) < 0 && errno == EFBIG ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // SigIgn in /proc/<pid>/status: a mask in hexadecimal, bit N-1 for signal N.
    QProcess reader;
    reader.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("grep '^SigIgn:' /proc/self/status")});
    ASSERT_TRUE(reader.waitForFinished(10000));
    const QByteArray line = reader.readAllStandardOutput().trimmed();
    bool ok = false;
    const qulonglong ignored = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << line.toStdString();
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0ULL) << line.toStdString();
}

}  // namespace
