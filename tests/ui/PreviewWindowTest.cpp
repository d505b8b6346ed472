// The in-app preview: each kind of content, a missing file, reuse of the one
// window, and the row's preview of a moved file.
#include "UiTestSupport.h"

#include "ui/main/FileListView.h"
#include "ui/main/FileThumbnailView.h"
#include "ui/main/PreviewWindow.h"
#include "ui/main/SuggestionRowView.h"
#include "ui/main/SuggestionsView.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <poppler/qt6/poppler-qt6.h>

namespace sorvane::uitest {
namespace {

using ui::PreviewWindow;

QUrl fixture(const char* name) {
    return QUrl::fromLocalFile(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
}

void saveScreenshot(QWidget* widget, const QString& name) {
    QTest::qWait(50);  // pending layouts
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

PreviewWindow* presentAndWait(const QUrl& url, std::function<void()> onDismiss = {}) {
    PreviewWindow* window = PreviewWindow::present(url, std::move(onDismiss));
    EXPECT_TRUE(waitUntil([&] { return window->isLoaded(); }, 15000)) << url.toString().toStdString();
    QCoreApplication::processEvents();
    return window;
}

bool showsLabel(QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    return false;
}

QString shownText(QWidget* window) {
    for (QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>())
        if (edit->isVisible()) return edit->toPlainText();
    return {};
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override { ui::Theme::install(); }
    test::TemporaryHome home;
    QTemporaryDir dir;
};

TEST_F(PreviewTest, PictureIsShownWholeAndPdfAsEveryPage) {
    PreviewWindow* window = presentAndWait(fixture("rotated.jpg"));
    EXPECT_EQ(window->content(), PreviewWindow::Content::image);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("rotated.jpg"));
    saveScreenshot(window, QStringLiteral("preview-image"));

    auto document = Poppler::Document::load(fixture("report.pdf").toLocalFile());
    ASSERT_TRUE(document);
    EXPECT_EQ(presentAndWait(fixture("report.pdf")), window);  // the one window, reused
    EXPECT_EQ(window->content(), PreviewWindow::Content::pdf);
    EXPECT_EQ(window->pageCount(), document->numPages());
    saveScreenshot(window, QStringLiteral("preview-pdf"));

    presentAndWait(fixture("broken.pdf"));
    EXPECT_EQ(window->pageCount(), 0);
    EXPECT_TRUE(showsLabel(window, QStringLiteral("This PDF document cannot be shown.")));
}

TEST_F(PreviewTest, TextKindsShowTheirFirstMegabyteWithoutACutCharacter) {
    // "é" is two bytes: the first megabyte ends inside one.
    QByteArray body;
    while (body.size() < PreviewWindow::kTextBytes - 100) body += QByteArray(79, 'a') + '\n';
    body += QByteArray(PreviewWindow::kTextBytes - 1 - body.size(), 'b');
    body += "\xC3\xA9 and more after the limit";
    const QUrl big = makeFile(dir.filePath(QStringLiteral("big.log")), body);
    PreviewWindow* window = presentAndWait(big);
    EXPECT_EQ(window->content(), PreviewWindow::Content::text);
    const QString text = shownText(window);
    EXPECT_EQ(text.size(), PreviewWindow::kTextBytes - 1);
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));

    // One very long line (a minified file) is shown unwrapped, at once.
    presentAndWait(
        makeFile(dir.filePath(QStringLiteral("min.json")), QByteArray(PreviewWindow::kTextBytes, '1')));
    EXPECT_EQ(shownText(window).size(), PreviewWindow::kTextBytes);

    const QUrl notes = makeFile(dir.filePath(QStringLiteral("notes.md")), "# Crème brûlée\nThree eggs.\n");
    presentAndWait(notes);
    EXPECT_EQ(shownText(window), QStringLiteral("# Crème brûlée\nThree eggs.\n"));
    saveScreenshot(window, QStringLiteral("preview-text"));
}

TEST_F(PreviewTest, StackedCombiningMarksAreShownAtOnceInAWindowThatFitsTheScreen) {
    // A megabyte of one letter and then only combining acute accents.
    QByteArray body("a");
    while (body.size() < PreviewWindow::kTextBytes - 1) body += "\xCC\x81";
    const QUrl marks = makeFile(dir.filePath(QStringLiteral("marks.txt")), body);
    QElapsedTimer timer;
    timer.start();
    PreviewWindow* window = presentAndWait(marks);
    window->grab();  // lays the text out and draws it
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_EQ(shownText(window), QStringLiteral("a") + QString(4, QChar(0x0301)));

    // The text around it is kept whole, with a few marks on each letter.
    presentAndWait(
        makeFile(dir.filePath(QStringLiteral("accents.txt")),
                 "Cre\xCC\x80me \xE1\xBB\x87 x\xCC\x81\xCC\x82\xCC\x83\xCC\x84\xCC\x85\xCC\x86 end"));
    EXPECT_EQ(shownText(window),
              QString::fromUtf8("Cre\xCC\x80me \xE1\xBB\x87 x\xCC\x81\xCC\x82\xCC\x83\xCC\x84 end"));

    // The test screen is 800 x 600: the window, frame included, stays on it.
    const QRect available = window->screen()->availableGeometry();
    ASSERT_LE(available.height(), 800);
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    EXPECT_GE(window->height(), 320);
}

TEST_F(PreviewTest, OtherDocumentsShowTheirExtractedTextAndMissingFilesSayNotFound) {
    PreviewWindow* window = presentAndWait(fixture("cover3.epub"));
    EXPECT_EQ(window->content(), PreviewWindow::Content::extractedText);
    EXPECT_TRUE(shownText(window).contains(QStringLiteral("apple tree")));
    saveScreenshot(window, QStringLiteral("preview-document"));

    presentAndWait(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.pdf"))));
    EXPECT_EQ(window->content(), PreviewWindow::Content::notFound);
    EXPECT_TRUE(showsLabel(window, QStringLiteral("File not found")));
    EXPECT_TRUE(shownText(window).isEmpty());
}

TEST_F(PreviewTest, EscapeAndClosingEndTheRequestAndANewRequestEndsTheOldOne) {
    int first = 0, second = 0;
    PreviewWindow* window = presentAndWait(fixture("invoice.png"), [&] { ++first; });
    presentAndWait(fixture("invoice.jpg"), [&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(second, 1);

    presentAndWait(fixture("invoice.png"), [&] { ++first; });
    window->close();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

TEST_F(PreviewTest, HostileFilesEndWithAMessageOrTheirIconAndText) {
    struct Case {
        const char* file;
        PreviewWindow::Content content;
    };
    using C = PreviewWindow::Content;
    const Case cases[] = {{"pixelbomb.png", C::image},
                          {"notimage.png", C::image},
                          {"broken.pdf", C::pdf},
                          {"bomb.xlsx", C::extractedText},
                          {"zipslip.docx", C::extractedText},
                          {"entitybomb.docx", C::extractedText},
                          {"coverescape.epub", C::extractedText},
                          {"zeros.zip", C::extractedText}};
    for (const Case& c : cases) {
        PreviewWindow* window = presentAndWait(fixture(c.file));
        EXPECT_EQ(window->content(), c.content) << c.file;
        EXPECT_TRUE(window->isVisible()) << c.file;
    }
    EXPECT_TRUE(showsLabel(PreviewWindow::instance(), QStringLiteral("No text could be read from this file.")));
    presentAndWait(fixture("pixelbomb.png"));
    EXPECT_TRUE(showsLabel(PreviewWindow::instance(), QStringLiteral("This picture cannot be shown.")));
}

class RowPreviewTest : public WindowTest {};

TEST_F(RowPreviewTest, ThumbnailClickPreviewsTheFileWhereItIsNowAndClosingClearsTheRow) {
    ui::DesktopActions::setHandler({});  // the real preview window
    const QUrl source = file(QStringLiteral("invoice.png"));
    QFile::remove(source.toLocalFile());
    ASSERT_TRUE(QFile::copy(fixture("invoice.png").toLocalFile(), source.toLocalFile()));
    listFiles({source});
    ui::SuggestionRowView* row = content()->fileList()->suggestionsView()->rows().value(0);
    ASSERT_TRUE(row);

    // Not moved: the file at its listed place.
    QTest::mouseClick(row->thumbnail(), Qt::LeftButton);
    ASSERT_TRUE(PreviewWindow::instance());
    EXPECT_EQ(PreviewWindow::instance()->fileURL(), source);
    EXPECT_EQ(row->quickLookURL(), std::optional<QUrl>(source));
    QTest::keyClick(PreviewWindow::instance(), Qt::Key_Escape);
    EXPECT_FALSE(row->quickLookURL().has_value());

    // Moved: the file in its destination folder.
    state->moveSingleFile(state->filteredSuggestions().first());
    ASSERT_TRUE(waitUntil([&] { return state->filteredSuggestions().first().file.isMoved; }));
    QCoreApplication::processEvents();
    row = content()->fileList()->suggestionsView()->rows().value(0);
    ASSERT_TRUE(row);
    QTest::mouseClick(row->thumbnail(), Qt::LeftButton);
    PreviewWindow* preview = PreviewWindow::instance();
    ASSERT_TRUE(waitUntil([&] { return preview->isLoaded(); }));
    EXPECT_NE(preview->fileURL(), source);
    EXPECT_EQ(preview->fileURL().fileName(), QStringLiteral("invoice.png"));
    EXPECT_TRUE(QFileInfo::exists(preview->fileURL().toLocalFile()));
    EXPECT_EQ(preview->content(), PreviewWindow::Content::image);
    preview->close();
    EXPECT_FALSE(row->quickLookURL().has_value());
}

TEST_F(RowPreviewTest, ScreenshotOfRowsWithRealThumbnails) {
    QList<QUrl> urls;
    for (const char* name : {"report.pdf", "invoice.jpg", "cover3.epub", "thumbed.pptx", "report.docx"}) {
        const QString target = inbox.filePath(QLatin1String(name));
        ASSERT_TRUE(QFile::copy(fixture(name).toLocalFile(), target));
        urls << QUrl::fromLocalFile(target);
    }
    urls << file(QStringLiteral("notes.txt"), "Some notes");
    listFiles(urls);
    const auto rows = content()->fileList()->suggestionsView()->rows();
    ASSERT_EQ(rows.size(), urls.size());
    ASSERT_TRUE(waitUntil([&] {
        for (ui::SuggestionRowView* row : rows)
            if (row->thumbnail()->thumbnail().isNull()) return false;
        return true;
    }));
    screenshot(QStringLiteral("main-thumbnails"));
    QApplication::setPalette(darkPalette());
    screenshot(QStringLiteral("main-thumbnails-dark"));
    window->close();
}

}  // namespace
}  // namespace sorvane::uitest
