/*
 * Opens PDF fixtures and checks page text, refusals with their reasons, and how many library
 * messages reach a sink. Failure shows as an empty result from open() or pageText(), not as an
 * exception. The message sink is set on the class, not on a document, so the test that sets it
 * also has to clear it.
 */
#include "platform/PdfDocument.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace sorvane;

TEST(PdfDocumentTest, PagesAndTextInReadingOrder) {
    const auto document = PdfDocument::open(test::fixturePath(QStringLiteral("docs/report.pdf")));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 3);
    EXPECT_TRUE(document->pageText(0)->contains(QStringLiteral("The quarterly budget review")));
    EXPECT_TRUE(document->pageText(2)->contains(QStringLiteral("railways")));
    // Pages count from 0, so with three pages 3 is the first index past the end.
    EXPECT_FALSE(document->pageText(3).has_value());
    EXPECT_FALSE(document->pageText(-1).has_value());
}

TEST(PdfDocumentTest, UnreadableFilesDoNotOpen) {
    test::LogCapture log;
    EXPECT_FALSE(PdfDocument::open(test::fixturePath(QStringLiteral("docs/broken.pdf"))));
    EXPECT_FALSE(PdfDocument::open(test::fixturePath(QStringLiteral("docs/runs.docx"))));
    EXPECT_FALSE(PdfDocument::open(QStringLiteral("/nonexistent/file.pdf")));
}

// A damaged document says a few lines through the sink, then one line with
// the count of the rest; the next document has its own allowance.
TEST(PdfDocumentTest, LibraryMessagesAreCappedPerDocument) {
    QStringList lines;
    PdfDocument::setMessageSink([&lines](const QString& line) { lines.append(line); });
    for (int round = 0; round < 2; ++round) {
        lines.clear();
        {
            // The inner scope ends the document before the lines are counted, so the closing line
            // with the number dropped is already among them.
            const auto document = PdfDocument::open(test::fixturePath(QStringLiteral("docs/noisy.pdf")));
            ASSERT_TRUE(document);
            ASSERT_TRUE(document->pageText(0).has_value());
        }
        ASSERT_EQ(lines.size(), PdfDocument::kMaxLibraryMessagesPerDocument + 1) << lines.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < PdfDocument::kMaxLibraryMessagesPerDocument; ++i)
            EXPECT_TRUE(lines[i].startsWith(QLatin1String("PDF library: "))) << lines[i].toStdString();
        EXPECT_TRUE(lines.last().contains(QRegularExpression(QStringLiteral("^PDF library: \\d+ more messages for this document dropped$"))))
            << lines.last().toStdString();
    }
    // The sink refers to the local list and would outlive it if it stayed set.
    PdfDocument::setMessageSink({});
}

TEST(PdfDocumentTest, NoRegularFileIsRefusedWithItsReason) {
    QString error;
    // This device never reaches an end of file, so it has to be refused by its type before its
    // content is read.
    EXPECT_FALSE(PdfDocument::open(QStringLiteral("/dev/zero"), &error));
    EXPECT_EQ(error, QStringLiteral("Not a regular file (a device)"));
    EXPECT_FALSE(PdfDocument::open(test::fixturePath(QStringLiteral("docs/broken.pdf")), &error));
    EXPECT_EQ(error, QStringLiteral("Failed to load PDF"));
}
