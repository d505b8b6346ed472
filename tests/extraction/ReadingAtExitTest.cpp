// A quit while a document is read, with the exit handlers held open: the
// program ends with status 0 and says nothing, so no reading went on into the
// exit. The same program runs in the AddressSanitizer build (scripts/fuzz.sh),
// where a reader running into what the exit destroyed is also reported.
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct ReadingKind {
    const char* name;
    const char* how;      // what the program reads the file for
    const char* fixture;  // in the document fixtures; empty: the program writes its own
};

void PrintTo(const ReadingKind& kind, std::ostream* out) { *out << kind.name; }

class ReadingAtExitTest : public ::testing::TestWithParam<ReadingKind> {};

TEST_P(ReadingAtExitTest, QuitWhileReadingEndsCleanly) {
    sorvane::test::TemporaryHome home;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ReadingKind& kind = GetParam();
    const QString file = *kind.fixture ? QStringLiteral(SORVANE_TEST_FIXTURES "/docs/") + kind.fixture
                                       : folder.filePath(QStringLiteral("long.rtf"));
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane-test-reading-at-exit"),
                  {QString::fromLatin1(kind.how), file, QStringLiteral("1000")});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_TRUE(said.isEmpty()) << said.left(2000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadingAtExitTest,
                         ::testing::Values(ReadingKind{"pdf", "classification", "report.pdf"},
                                           ReadingKind{"wordPreview", "preview", "report.docx"},
                                           ReadingKind{"epubPreview", "preview", "book.epub"},
                                           ReadingKind{"picture", "classification", "invoice.png"},
                                           ReadingKind{"rtfPreview", "rtf-preview", ""},
                                           ReadingKind{"pdfOutlastingTheLimit", "outlasting", "report.pdf"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
