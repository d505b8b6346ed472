/*
 * Sends sample documents, damaged archives, empty files and named pipes through
 * FileContentExtractor and checks the text that comes back. Each test points TMPDIR at an empty
 * folder before it makes its extractor, so that what a reading leaves behind shows up there.
 * extract turns the coroutine into a plain call, and PipeWatchdog runs beside it on its own thread
 * to release a reading that hangs on a pipe. Captured log lines show why a file was refused or
 * what was cleaned up.
 */
#include "extraction/DocumentTestSupport.h"
#include "extraction/FileContentExtractor.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <thread>
#include <unistd.h>

using namespace sorvane;

namespace {

// Waits with QCoro::waitFor, which runs an event loop until the coroutine has its result, so the
// tests stay plain sequential code.
QString extract(FileContentExtractor& extractor, const QString& path) {
    const FileItem file(QUrl::fromLocalFile(path));
    return QCoro::waitFor(extractor.extractContentLegacy(file));
}

// Opens the pipe's writing end after a while, should a reader still wait
// for one, so that a blocking reader fails the test instead of hanging it.
class PipeWatchdog {
public:
    // The thread starts inside the initializer list and uses path_, done_ and fired_ at once. This
    // works because members are initialized in declaration order and thread_ is declared last;
    // moving it up would let the thread read members that do not exist yet.
    explicit PipeWatchdog(QString path)
        : path_(std::move(path)), thread_([this] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              // Polling every 20 ms lets finish() return soon after the reading ends, instead of
              // after the full five seconds.
              while (!done_ && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (done_) return;
              // With O_NONBLOCK, opening a pipe for writing fails at once unless its reading end
              // is open. So a valid descriptor shows that a reader is there, and closing it gives
              // that reader end of file.
              const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) {
                  fired_ = true;
                  ::close(fd);
              }
          }) {}
    ~PipeWatchdog() { finish(); }
    // Joins before reading fired_, so the answer is final. The joinable() check lets the
    // destructor call this again after a test already has.
    bool finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    QString path_;
    std::atomic<bool> done_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace

// Every document kind reaches its reader through the extraction service.
TEST(DocumentReadersTest, EveryKindIsRead) {
    test::ScopedTemporaryDirectory temp;
    FileContentExtractor extractor;
    const QList<QPair<const char*, const char*>> cases = {
        {"report.pdf", "quarterly budget review"}, {"book.epub", "garden club"},
        {"report.docx", "quarterly budget review"}, {"report.doc", "quarterly budget review"},
        {"sheet.xlsx", "Office supplies"},         {"slides.pptx", "planning meeting"},
        {"invoice.png", "Invoice number 4711"},
    };
    for (const auto& [fixture, expected] : cases) {
        const QString text = extract(extractor, test::doc(QLatin1String(fixture)));
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << fixture << ": " << text.toStdString();
    }
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

// Empty files and hostile archives under every document name: never a
// crash, never text, nothing left behind or written outside.
TEST(DocumentReadersTest, EmptyAndHostileFilesGiveEmptyText) {
    // Made before temp redirects TMPDIR, so these input files lie outside the folder that is
    // checked for leftovers.
    QTemporaryDir dir;
    QStringList paths;
    const QStringList extensions = {QStringLiteral("pdf"),  QStringLiteral("epub"), QStringLiteral("docx"),
                                    QStringLiteral("doc"),  QStringLiteral("xlsx"), QStringLiteral("pptx"),
                                    QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("heic"),
                                    QStringLiteral("tiff"), QStringLiteral("bmp")};
    const QStringList hostile = {QStringLiteral("zipslip.docx"), QStringLiteral("absolute.docx"),
                                 QStringLiteral("symlink.docx"), QStringLiteral("badcrc.docx"),
                                 QStringLiteral("truncated.docx"), QStringLiteral("bomb.xlsx"),
                                 QStringLiteral("entitybomb.docx")};
    // Each of the 11 extensions gets one empty file and a copy of the 7 hostile archives, 88 paths
    // in all, so readers also meet content that does not match the name.
    for (const QString& extension : extensions) {
        const QString empty = dir.filePath(QStringLiteral("empty.") + extension);
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        paths.append(empty);
        for (const QString& source : hostile) {
            // Only the extension is swapped: bomb.xlsx becomes bomb.pdf, for instance. The base
            // names must differ from each other and from "empty", because QFile::copy does not
            // overwrite an existing file.
            const QString target = dir.filePath(QFileInfo(source).completeBaseName() + QLatin1Char('.') + extension);
            ASSERT_TRUE(QFile::copy(test::doc(source), target));
            paths.append(target);
        }
    }
    test::ScopedTemporaryDirectory temp;
    FileContentExtractor extractor;
    for (const QString& path : paths) {
        const QString text = extract(extractor, path);
        // A PDF without pages of text would give the last-resort sentence;
        // none of these opens as a PDF at all.
        EXPECT_EQ(text, QString()) << path.toStdString();
    }
    EXPECT_TRUE(temp.leftovers().isEmpty()) << temp.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-zipslip.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-absolute.txt")));
}

// A named pipe under a document's name never blocks a reader: each refuses
// it as no regular file, and the serial reader goes on to the next file.
TEST(DocumentReadersTest, NamedPipesAreRefusedWithoutBlocking) {
    QTemporaryDir dir;
    test::ScopedTemporaryDirectory temp;
    FileContentExtractor extractor;
    for (const char* extension : {"txt", "html", "pdf", "docx", "doc", "xlsx", "pptx", "epub", "png", "bmp"}) {
        const QString path = dir.filePath(QStringLiteral("pipe.") + QLatin1String(extension));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        test::LogCapture log;
        PipeWatchdog watchdog(path);
        EXPECT_EQ(extract(extractor, path), QString()) << extension;
        EXPECT_FALSE(watchdog.finish()) << extension << ": the reader waited for a writer";
        EXPECT_TRUE(log.contains(QStringLiteral("Not a regular file (a named pipe)")))
            << extension << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(extract(extractor, test::doc(QStringLiteral("report.pdf"))).contains(QLatin1String("quarterly")));
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

// Unpack folders a killed process left behind go when extraction starts;
// fresh ones, other names and links under our name stay.
TEST(DocumentReadersTest, StaleUnpackFoldersAreRemovedAtStart) {
    test::ScopedTemporaryDirectory temp;
    QTemporaryDir outside;
    const auto makeFolder = [](const QString& path, qint64 ageSeconds) {
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/word")));
        QFile file(path + QStringLiteral("/word/document.xml"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The time is set last, since creating the word folder changes the modification time of
        // the outer one. Only the outer folder is aged; its contents stay new.
        const time_t when = ::time(nullptr) - time_t(ageSeconds);
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        EXPECT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    };
    const QString stale = temp.path() + QStringLiteral("/sorvane-unpack-stale");
    const QString fresh = temp.path() + QStringLiteral("/sorvane-unpack-fresh");
    const QString other = temp.path() + QStringLiteral("/other-program");
    const QString target = outside.filePath(QStringLiteral("kept"));
    // Two hours (7200 s) must count as stale and 60 s as fresh. Of the aged folders, only the real
    // one with the sorvane-unpack- prefix may go.
    makeFolder(stale, 2 * 3600);
    makeFolder(fresh, 60);
    makeFolder(other, 2 * 3600);
    makeFolder(target, 2 * 3600);
    ASSERT_TRUE(QFile::link(target, temp.path() + QStringLiteral("/sorvane-unpack-link")));

    test::LogCapture log;
    {
        // The folders and the log capture are in place before the extractor exists, and the block
        // destroys it before the checks.
        FileContentExtractor extractor;
        EXPECT_FALSE(extract(extractor, test::doc(QStringLiteral("report.docx"))).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh + QStringLiteral("/word/document.xml")));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/word/document.xml")));
    EXPECT_TRUE(log.contains(QStringLiteral("Removed 1 unpack folder left behind by an interrupted reading")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}
