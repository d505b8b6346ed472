/*
 * Gives tests a private home, captured log lines, processor times and small PDFs. TemporaryHome
 * changes the environment of the whole process and LogCapture replaces the logger's sink, each
 * putting back what it found, so overlapping objects of one kind must end in the reverse order of
 * their making. The child timings come from Linux's /proc, and helperReapedSeconds waits for a
 * helper's children to be reaped before it adds up their time.
 */
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace sorvane::test {

namespace {
// The destructor restores just these, so a variable newly set in the constructor must be listed
// here too.
const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
QMutex captureMutex;
}  // namespace


// Homes must not lie under a folder the path check refuses (a system folder
// such as /tmp or /var, or a hidden folder), wherever the checkout happens to be.
static QString testHomesBase() {
    const QStringList candidates = {
        QStringLiteral(SORVANE_SOURCE_DIR) + QStringLiteral("/build/test-homes"),
        QDir::homePath() + QStringLiteral("/sorvane-test-homes"),
    };
    const QStringList systemFolders = {
        QStringLiteral("/tmp"), QStringLiteral("/var"), QStringLiteral("/dev"), QStringLiteral("/proc"),
        QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/bin"), QStringLiteral("/private")};
    for (const QString& candidate : candidates) {
        const QString path = QDir::cleanPath(candidate);
        const bool underSystem =
            std::any_of(systemFolders.begin(), systemFolders.end(), [&](const QString& folder) {
                // The added slash keeps a sibling such as /tmpfiles from counting as under /tmp.
                return path == folder || path.startsWith(folder + QLatin1Char('/'));
            });
        const bool hidden = path.contains(QLatin1String("/."));
        // The folder is made only after both checks pass, so a refused candidate leaves nothing on
        // disk.
        if (!underSystem && !hidden && QDir().mkpath(path)) return path;
    }
    return candidates.constLast();
}

TemporaryHome::TemporaryHome() {
    // Worked out once, before the first object changes HOME, so the fallback under the home folder
    // means the user's own home and not an earlier temporary one.
    static const QString base = testHomesBase();
    root_ = base + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(root_ + QStringLiteral("/home"));
    // Must come before the first qputenv. qgetenv gives a null value for an unset variable and an
    // empty one for a variable set to nothing, which lets the destructor tell unset from empty.
    for (const char* name : kVariables) saved_.append({name, qgetenv(name)});
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root_ + QStringLiteral("/home/.cache")));
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
    // In test mode QStandardPaths would use its own test folders instead of the XDG variables set
    // above.
    QStandardPaths::setTestModeEnabled(false);
}

TemporaryHome::~TemporaryHome() {
    for (const auto& [name, value] : saved_) {
        if (value.isNull()) qunsetenv(name.constData());
        else qputenv(name.constData(), value);
    }
    QDir(root_).removeRecursively();
    QDir().rmdir(QFileInfo(root_).path());  // only when no other test uses it
}

QString TemporaryHome::home() const { return root_ + QStringLiteral("/home"); }
QString TemporaryHome::dataHome() const { return home() + QStringLiteral("/.local/share"); }
QString TemporaryHome::configHome() const { return home() + QStringLiteral("/.config"); }
QString TemporaryHome::appDataDir() const {
    return dataHome() + QLatin1Char('/') + StructuredLogger::subsystem();
}

LogCapture::LogCapture() : lines_(std::make_shared<QStringList>()) {
    // The sink holds its own reference to the list, so the list lives as long as any copy of the
    // sink does.
    auto lines = lines_;
    previous_ = StructuredLogger::setSink([lines](const LogEntry& entry) {
        QMutexLocker lock(&captureMutex);
        lines->append(entry.line);
    });
}

LogCapture::~LogCapture() { StructuredLogger::setSink(previous_); }

QStringList LogCapture::lines() const {
    QMutexLocker lock(&captureMutex);
    return *lines_;
}

bool LogCapture::contains(const QString& fragment) const {
    // lines() takes the lock and returns a copy; holding the lock here as well would deadlock, as
    // the mutex is not recursive.
    const QStringList all = lines();
    for (const QString& line : all) {
        if (line.contains(fragment)) return true;
    }
    return false;
}

QString fixturePath(const QString& relative) {
    return QStringLiteral(SORVANE_TEST_FIXTURES) + QLatin1Char('/') + relative;
}

qint64 threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

double reapedChildrenSeconds(int pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // After the command name: state is field 3, cutime and cstime 16 and 17.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The split starts at field 3, so field n is at index n - 3: cutime at 13 and cstime at 14.
    // Starting after the last ')' keeps spaces or brackets in the command name from shifting them.
    if (fields.size() < 15) return -1;
    // Both fields are in clock ticks: 150 ticks at 100 a second give 1.5.
    return double(fields[13].toLongLong() + fields[14].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double helperReapedSeconds(const QByteArray& name) {
    QByteArray children;
    // Each task's file lists only the children that thread started, so all threads are asked.
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (file.open(QIODevice::ReadOnly)) children += file.readAll() + ' ';
    }
    double seconds = -1;
    // With no children the split yields one empty entry, whose comm file does not open, so it is
    // skipped.
    for (const QByteArray& pid : children.simplified().split(' ')) {
        const QString process = QStringLiteral("/proc/") + QString::fromLatin1(pid);
        QFile comm(process + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(name)) continue;
        // A child is reaped soon after it answered.
        QDeadlineTimer reaped(10000);
        while (!reaped.hasExpired()) {
            QFile own(process + QStringLiteral("/task/") + QString::fromLatin1(pid) +
                      QStringLiteral("/children"));
            // A helper that has gone ends the wait too; after ten seconds the time is read even if
            // a child remains.
            if (!own.open(QIODevice::ReadOnly) || own.readAll().trimmed().isEmpty()) break;
            QThread::msleep(10);
        }
        const double spent = reapedChildrenSeconds(pid.toInt());
        // The first reading replaces the -1 instead of adding to it: -1 becomes 0, then 0 + 0.4 is
        // 0.4. A failed reading leaves the sum alone.
        if (spent >= 0) seconds = std::max(seconds, 0.0) + spent;
    }
    return seconds;
}

QByteArray pdfOf(const QList<QByteArray>& objects) {
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number; the first is
        // 9, the length of the header line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one more than the objects because entry 0 heads the free list.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, so the space before the newline counts: offset 9 gives
    // "0000000009 00000 n " and the newline.
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace sorvane::test
