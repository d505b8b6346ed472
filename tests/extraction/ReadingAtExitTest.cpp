// A quit while a document is read, with the exit handlers held open: the
// program ends with status 0 and says nothing. The same program runs in the
// AddressSanitizer build (scripts/fuzz.sh), where a reader running into what
// the exit destroyed is reported.
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct ReadingKind {
    const char* kind;
    const char* fixture;  // in the document fixtures; empty: the program writes its own
};

void PrintTo(const ReadingKind& kind, std::ostream* out) { *out << kind.kind; }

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
                  {QString::fromLatin1(kind.kind), file, QStringLiteral("1000")});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_TRUE(said.isEmpty()) << said.left(2000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadingAtExitTest,
                         ::testing::Values(ReadingKind{"pdf", "report.pdf"}, ReadingKind{"word", "report.docx"},
                                           ReadingKind{"epub", "book.epub"},
                                           ReadingKind{"picture", "invoice.png"},
                                           ReadingKind{"rtf-preview", ""}),
                         [](const auto& info) {
                             std::string name = info.param.kind;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
