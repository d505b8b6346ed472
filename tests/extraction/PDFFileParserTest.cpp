#include "extraction/DocumentTestSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/PDFFileParser.h"
#include "ui/main/ThumbnailSources.h"

#include <QCoroTask>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace std::chrono_literals;

namespace {

QString readPdf(const QUrl& url, std::chrono::milliseconds limit = PDFFileParser::kDefaultTimeLimit) {
    return PdfText::extractPDFContent(url, ExtractionConfiguration::defaults(), limit);
}

}  // namespace

TEST(PDFFileParserTest, PageChoiceFollowsDocumentLength) {
    struct Case {
        int pages, skip;
        QList<int> indices;
    };
    const Case cases[] = {
        {6, 0, {0, 2, 3, 4}},        {6, 4, {4, 5, 3, 4}},         {11, 2, {2, 4, 5, 9}}, {10, 0, {0, 2, 5, 8}},
        {21, 0, {0, 3, 10, 15, 18}}, {100, 2, {2, 5, 50, 75, 90}}, {3, 1, {1, 2}},        {1, 0, {0}},
        {5, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdfText::sampleIndices(c.pages, c.skip), c.indices) << c.pages << "/" << c.skip;
}

TEST(PDFFileParserTest, FrontMatterPages) {
    const QString prose = QStringLiteral("word ").repeated(10) +
                          QStringLiteral("Sentences of ordinary length make up this page here. ").repeated(8);
    EXPECT_FALSE(PdfText::isFrontMatterPage(prose));
    // Fewer than 50 words, however good.
    EXPECT_TRUE(PdfText::isFrontMatterPage(QStringLiteral("A short but perfectly good page of prose.")));
    // Two phrase hits through "table of contents" alone.
    EXPECT_TRUE(PdfText::isFrontMatterPage(QStringLiteral("Table of contents ") + prose));
    EXPECT_TRUE(PdfText::isFrontMatterPage(QString()));
    // Words of fewer than 4 characters on average.
    EXPECT_TRUE(PdfText::isFrontMatterPage(QStringLiteral("a b c ").repeated(30)));
}

TEST(PDFFileParserTest, ReadsChosenPagesOfADocument) {
    test::LogCapture log;
    const QString text = readPdf(test::docUrl(QStringLiteral("report.pdf")));
    EXPECT_TRUE(text.contains(QStringLiteral("quarterly budget review"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("garden club")));
    EXPECT_LE(text.size(), 4000);
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST(PDFFileParserTest, ExtensionAndUnreadableDocuments) {
    QTemporaryDir dir;
    const QString upper = dir.filePath(QStringLiteral("REPORT.PDF"));
    const QString other = dir.filePath(QStringLiteral("report.pdfx"));
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("report.pdf")), upper));
    ASSERT_TRUE(QFile::copy(test::doc(QStringLiteral("report.pdf")), other));

    EXPECT_FALSE(readPdf(QUrl::fromLocalFile(upper)).isEmpty());
    {
        test::LogCapture log;
        EXPECT_EQ(readPdf(QUrl::fromLocalFile(other)), QString());
        EXPECT_TRUE(log.lines().isEmpty());
    }
    for (const QString& name : {QStringLiteral("broken.pdf"), QStringLiteral("missing.pdf")}) {
        test::LogCapture log;
        EXPECT_EQ(readPdf(test::docUrl(name)), QString()) << name.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("PDF extraction failed: Failed to load PDF")));
    }
}

TEST(PDFFileParserTest, DocumentWithoutTextLayerGivesTheLastResortSentence) {
    EXPECT_EQ(readPdf(test::docUrl(QStringLiteral("scan.pdf"))),
              QStringLiteral("Document content could not be extracted"));
}

TEST(PDFFileParserTest, ReadingLongerThanTheLimitGivesEmptyTextAfterItEnds) {
    test::LogCapture log;
    EXPECT_EQ(readPdf(test::docUrl(QStringLiteral("report.pdf")), 0ms), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("PDF extraction timed out after 5 seconds")));
}

// Waiting behind another file's reading is not reading: only the PDF
// reading itself is timed.
TEST(PDFFileParserTest, WaitingForTheExtractorDoesNotCountAgainstTheLimit) {
    test::LogCapture log;
    FileContentExtractor extractor;
    auto slow = extractor.runOnActor([] {
        QThread::msleep(3000);
        return QString();
    });
    // The reading itself has most of the limit, on a busy machine too.
    const PDFFileParser parser(2500ms);
    const FileItem file(test::docUrl(QStringLiteral("report.pdf")));
    const QString text = QCoro::waitFor(parser.parse(file, false, TextLayout::flowing, extractor));
    EXPECT_TRUE(slow.isFinished());
    EXPECT_TRUE(text.contains(QStringLiteral("quarterly budget review")));
    EXPECT_FALSE(log.contains(QStringLiteral("timed out")));
}

// The PDF library's complaints reach the log, a few per document.
TEST(PDFFileParserTest, LibraryMessagesReachTheLogCapped) {
    test::LogCapture log;
    (void)readPdf(test::docUrl(QStringLiteral("noisy.pdf")));
    const QStringList library = log.lines().filter(QStringLiteral("PDF library: "));
    EXPECT_EQ(library.size(), 6) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("more messages for this document dropped")));
}

namespace {

// A one-page document whose page tree holds 100,000 stray ')' characters:
// the PDF library complains twice about each when it counts the pages.
QByteArray pageTreeFullOfStrayCharacters() {
    const QByteArray content = "BT 72 720 Td (Hello) Tj ET";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 " + QByteArray(100000, ')') + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return test::pdfOf(objects);
}

}  // namespace

// However the library's complaints arrive, a document writes at most five of
// them and one line with the count of the rest: through extraction, also
// while a thumbnail or the preview draws a PDF at the same time, and a drawn
// PDF adds no uncapped lines of its own.
TEST(PDFFileParserTest, ADocumentWritesAtMostSixLibraryLinesWhateverElseHoldsAPdf) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crafted.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_GT(file.write(pageTreeFullOfStrayCharacters()), 0);
    file.close();

    enum class Route { extraction, extractionWhileAPdfIsDrawn, thumbnail };
    for (const Route route : {Route::extraction, Route::extractionWhileAPdfIsDrawn, Route::thumbnail}) {
        test::LogCapture log;
        if (route == Route::thumbnail) {
            (void)ui::ThumbnailSources::thumbnail(path, FileType::pdf);
            for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QLatin1String("PDF library: ")));
            continue;
        }
        std::unique_ptr<QThread> drawing;
        if (route == Route::extractionWhileAPdfIsDrawn) {
            drawing.reset(QThread::create([] {
                for (int i = 0; i < 3; ++i)
                    (void)ui::ThumbnailSources::thumbnail(test::doc(QStringLiteral("report.pdf")),
                                                          FileType::pdf);
            }));
            drawing->start();
        }
        // The time limit is not under test: a busy machine takes its time.
        EXPECT_EQ(readPdf(QUrl::fromLocalFile(path), 60s),
                  QStringLiteral("Document content could not be extracted"));
        if (drawing) drawing->wait();
        QStringList lines;
        for (const QString& line : log.lines())
            if (line.contains(QLatin1String("PDF library: "))) lines.append(line);
        ASSERT_EQ(lines.size(), 6) << "route " << int(route) << "\n"
                                   << lines.mid(0, 10).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.last().contains(
            QRegularExpression(QStringLiteral("PDF library: \\d+ more messages for this document dropped$"))))
            << lines.last().toStdString();
    }
}
