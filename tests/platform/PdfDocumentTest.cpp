#include "platform/PdfDocument.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvane;

TEST(PdfDocumentTest, PagesAndTextInReadingOrder) {
    const auto document = PdfDocument::open(test::fixturePath(QStringLiteral("docs/report.pdf")));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 3);
    EXPECT_TRUE(document->pageText(0)->contains(QStringLiteral("The quarterly budget review")));
    EXPECT_TRUE(document->pageText(2)->contains(QStringLiteral("railways")));
    EXPECT_FALSE(document->pageText(3).has_value());
    EXPECT_FALSE(document->pageText(-1).has_value());
}

TEST(PdfDocumentTest, UnreadableFilesDoNotOpen) {
    test::LogCapture log;
    EXPECT_FALSE(PdfDocument::open(test::fixturePath(QStringLiteral("docs/broken.pdf"))));
    EXPECT_FALSE(PdfDocument::open(test::fixturePath(QStringLiteral("docs/runs.docx"))));
    EXPECT_FALSE(PdfDocument::open(QStringLiteral("/nonexistent/file.pdf")));
}
