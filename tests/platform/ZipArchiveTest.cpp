/*
 * Unpacks fixture archives into temporary folders and checks what lands on disk, then reads single
 * entries into memory under the same rules. The unpack calls return an optional error, so having
 * no value means success, whereas ZipEntryReader gives a null pointer or no value on failure and
 * fills in an error string. Bad names and links must be refused before anything is written, and
 * limits on entries and bytes hold for both ways in.
 */
#include "platform/ZipArchive.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace sorvane;

namespace {

QString fixture(const char* name) { return test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)); }

// Lists paths relative to root, folders as well as files, each nested path built up as the
// recursion returns. Hidden entries are included so that nothing unpacked goes unnoticed, and
// links to folders are listed but not entered, which keeps the walk inside root.
QStringList filesBelow(const QString& root) {
    QStringList result;
    QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        result.append(info.fileName());
        if (info.isDir() && !info.isSymLink())
            for (const QString& inner : filesBelow(info.filePath()))
                result.append(info.fileName() + QLatin1Char('/') + inner);
    }
    return result;
}

}  // namespace

TEST(ZipArchiveTest, TemporaryFolderIsPrivateAndRemovedWithItsContents) {
    QString path;
    {
        TemporaryFolder folder;
        ASSERT_TRUE(folder.isValid());
        path = folder.path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::cleanPath(QDir::tempPath()));
        // Read with stat and masked to the permission bits, which must allow the owner everything
        // and nobody else anything.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Leaves nested content behind, so the folder's destructor at the end of this block has to
        // remove a whole tree and not just an empty directory.
        ASSERT_FALSE(ZipReader::unpack(fixture("runs.docx"), path).has_value());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(ZipArchiveTest, UnpacksEveryEntry) {
    TemporaryFolder folder;
    ASSERT_FALSE(ZipReader::unpack(fixture("book.epub"), folder.path()).has_value());
    const QStringList files = filesBelow(folder.path());
    EXPECT_TRUE(files.contains(QStringLiteral("META-INF/container.xml")));
    EXPECT_TRUE(files.contains(QStringLiteral("OEBPS/ch2.XHTML")));
    EXPECT_EQ(files.size(), 11);  // 9 files and 2 folders
}

TEST(ZipArchiveTest, HostileArchivesAreRefusedAsAWhole) {
    struct Case {
        const char* fixture;
        const char* error;
    };
    // Each error is a fragment looked for inside the returned message. Those beginning with
    // "Refused" also mean that the folder must still be empty; the CRC and size errors make no
    // such claim.
    const Case cases[] = {
        {"zipslip.docx", "Refused entry name"},           {"absolute.docx", "Refused entry name"},
        {"symlink.docx", "Refused symbolic link entry"},  {"badcrc.docx", "CRC error"},
        {"truncated.docx", "Not a readable ZIP archive"}, {"bomb.xlsx", "Archive unpacks to too many bytes"},
        {"report.pdf", "Not a readable ZIP archive"},     {"nothing-here.zip", "Not a readable ZIP archive"},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        const auto error = ZipReader::unpack(fixture(c.fixture), folder.path());
        ASSERT_TRUE(error.has_value()) << c.fixture;
        EXPECT_TRUE(error->contains(QLatin1String(c.error))) << c.fixture << ": " << error->toStdString();
        // Name and link checks run before anything is written.
        if (QByteArray(c.error).startsWith("Refused")) {
            EXPECT_TRUE(filesBelow(folder.path()).isEmpty()) << c.fixture;
        }
    }
    // Outside the temporary folders, so filesBelow would not see a file that escaped to either
    // path.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-zipslip.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-absolute.txt")));
}

TEST(ZipArchiveTest, CapsOnEntriesAndUnpackedBytes) {
    TemporaryFolder folder;
    // Unpacks under the default limits, which shows that the failure with the same archive below
    // comes from the smaller cap.
    EXPECT_FALSE(ZipReader::unpack(fixture("zeros.zip"), folder.path()).has_value());
    TemporaryFolder second;
    // The limits are the number of entries, then the total unpacked bytes: here 20000 and 1 MiB.
    // The epub below gets 5 entries, fewer than the 9 files it holds, with the same byte limit.
    const auto bytes = ZipReader::unpack(fixture("zeros.zip"), second.path(), {20000, 1024 * 1024});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->contains(QLatin1String("too many bytes")));
    TemporaryFolder third;
    const auto entries = ZipReader::unpack(fixture("book.epub"), third.path(), {5, 1 << 20});
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->contains(QLatin1String("too many entries")));
}

TEST(ZipArchiveTest, BufferAndEmptyInput) {
    QFile file(fixture("runs.docx"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TemporaryFolder folder;
    EXPECT_FALSE(ZipReader::unpackBuffer(file.readAll(), folder.path()).has_value());
    EXPECT_TRUE(QFileInfo::exists(folder.path() + QStringLiteral("/word/document.xml")));
    TemporaryFolder empty;
    // An empty buffer is an error, not an archive without entries.
    EXPECT_TRUE(ZipReader::unpackBuffer(QByteArray(), empty.path()).has_value());
}

TEST(ZipArchiveTest, Crc32) {
    const QByteArray data("123456789");
    // CBF43926 is the standard check value of CRC-32 for these nine digits, with 0 as the starting
    // value.
    EXPECT_EQ(ZipReader::crc32(0, data.constData(), data.size()), 0xCBF43926u);
}

// Single entries read into memory: the same refusals as unpacking, the same
// bytes, and each entry checked on its own.
TEST(ZipArchiveTest, EntryReaderReadsSingleEntriesUnderTheSameRules) {
    // badcrc.docx is left out because it opens normally: its checksum is compared only when an
    // entry is read, as the end of this test shows.
    for (const char* hostile :
         {"zipslip.docx", "absolute.docx", "symlink.docx", "truncated.docx", "bomb.xlsx", "report.pdf"}) {
        QString error;
        EXPECT_EQ(ZipEntryReader::open(fixture(hostile), &error), nullptr) << hostile;
        EXPECT_FALSE(error.isEmpty()) << hostile;
    }

    QString error;
    const std::unique_ptr<ZipEntryReader> archive = ZipEntryReader::open(fixture("runs.docx"), &error);
    ASSERT_NE(archive, nullptr) << error.toStdString();
    EXPECT_TRUE(archive->fileNames().contains(QStringLiteral("word/document.xml")));
    TemporaryFolder folder;
    ASSERT_FALSE(ZipReader::unpack(fixture("runs.docx"), folder.path()).has_value());
    QFile unpacked(folder.path() + QStringLiteral("/word/document.xml"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    const std::optional<QByteArray> document =
        archive->read(QStringLiteral("word/document.xml"), 1 << 20, &error);
    ASSERT_TRUE(document.has_value()) << error.toStdString();
    // The unpacked copy serves as the reference, so both ways of reading must agree byte for byte.
    EXPECT_EQ(*document, unpacked.readAll());
    EXPECT_FALSE(archive->read(QStringLiteral("word/missing.xml"), 1 << 20, &error).has_value());
    // The limit applies to each read: the entry that fitted into 1 MiB above is refused at 10
    // bytes, and the archive stays usable after the failed reads.
    EXPECT_FALSE(archive->read(QStringLiteral("word/document.xml"), 10, &error).has_value());
    EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();

    // A damaged entry fails when it is read.
    const std::unique_ptr<ZipEntryReader> damaged = ZipEntryReader::open(fixture("badcrc.docx"), &error);
    ASSERT_NE(damaged, nullptr) << error.toStdString();
    bool crcRefused = false;
    for (const QString& name : damaged->fileNames()) {
        // The error is looked at only after a failed read, since the string may still hold the
        // message of an earlier one. One entry failing with a CRC error is enough; the others may
        // read normally.
        if (!damaged->read(name, 1 << 20, &error) && error.contains(QLatin1String("CRC error")))
            crcRefused = true;
    }
    EXPECT_TRUE(crcRefused);
}
