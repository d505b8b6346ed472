// The in-app preview: each kind of content, a missing file, reuse of the one
// window, and the row's preview of a moved file.
#include "UiTestSupport.h"
#include "extraction/DocumentTestSupport.h"
#include "extraction/TextQuality.h"

#include "ui/main/FileListView.h"
#include "ui/main/FileThumbnailView.h"
#include "ui/main/PreviewWindow.h"
#include "ui/main/ThumbnailSources.h"
#include "ui/main/SuggestionRowView.h"
#include "ui/main/SuggestionsView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#include <poppler/qt6/poppler-qt6.h>

namespace sorvane::uitest {
namespace {

using ui::PreviewWindow;

QUrl fixture(const char* name) {
    return QUrl::fromLocalFile(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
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

// A PDF of `count` pages, each with this media box and these resources and
// contents (objects 3 and 4 when given).
QByteArray pdfOfPages(int count, const QByteArray& mediaBox, const QByteArray& image = {},
                      const QByteArray& contents = {}) {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    const int firstPage = image.isEmpty() ? 3 : 5;
    QByteArray kids;
    for (int i = 0; i < count; ++i) kids += QByteArray::number(firstPage + i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox;
    if (!image.isEmpty()) {
        objects << image << contents;
        page += " /Resources << /XObject << /Im0 3 0 R >> >> /Contents 4 0 R";
    }
    page += " >>";
    for (int i = 0; i < count; ++i) objects << page;
    return test::pdfOf(objects);
}

struct Loading {
    bool loaded = false;
    qint64 milliseconds = 0;
    // The longest the GUI thread kept from its event loop: as the clock
    // runs, and in its own processor time (what it did, whatever the
    // machine's load).
    qint64 longestStall = 0;
    qint64 longestBusy = 0;
};

// Presents the file and runs the event loop until it is loaded, a
// zero-interval timer noting the largest gap between two of its turns.
Loading loadWatchingTheEventLoop(const QUrl& url, int timeoutMs = 10000) {
    Loading loading;
    QElapsedTimer total;
    QElapsedTimer sinceTurn;
    qint64 busySince = test::threadMilliseconds();
    const auto turned = [&] {
        loading.longestStall = std::max(loading.longestStall, sinceTurn.restart());
        const qint64 busy = test::threadMilliseconds();
        loading.longestBusy = std::max(loading.longestBusy, busy - busySince);
        busySince = busy;
    };
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, turned);
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    total.start();
    sinceTurn.start();
    turn.start();
    PreviewWindow* window = PreviewWindow::present(url);
    QObject::connect(window, &PreviewWindow::loaded, &loop, &QEventLoop::quit);
    if (!window->isLoaded()) loop.exec();
    turned();
    loading.milliseconds = total.elapsed();
    loading.loaded = window->isLoaded();
    return loading;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Theme::install();
        ui::installTranslations();
    }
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

TEST_F(PreviewTest, APdfOfManyPagesShowsTheFirstOnesAndSaysHowManyAreLeftOut) {
    const QString leftOut =
        QLocale().toString(20000 - PreviewWindow::kPdfPages) + QStringLiteral(" pages are not shown.");
    struct Case {
        const char* name;
        QByteArray mediaBox;
        int drawn;  // pages shown as pictures
    };
    // Pages that cannot be drawn (larger than any page may be) count as
    // pages shown, as do thin ones that can.
    const Case cases[] = {{"undrawable.pdf", "[0 0 90000 90000]", 0},
                          {"thin.pdf", "[0 0 612 2]", PreviewWindow::kPdfPages}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = makeFile(dir.filePath(QLatin1String(c.name)), pdfOfPages(20000, c.mediaBox));
        const Loading loading = loadWatchingTheEventLoop(url);
        ASSERT_TRUE(loading.loaded);
        PreviewWindow* window = PreviewWindow::instance();
        QCoreApplication::processEvents();
        std::printf("%s: shown in %lld ms; the event loop's longest stall %lld ms, %lld ms of work\n", c.name,
                    static_cast<long long>(loading.milliseconds), static_cast<long long>(loading.longestStall),
                    static_cast<long long>(loading.longestBusy));
        // The clock counts the time others' processes take too: on a loaded
        // machine only a bound with room says that the pages left out were
        // not read. What holds the event loop is the work between two turns.
        EXPECT_LT(loading.milliseconds, 5000);
        EXPECT_LT(loading.longestBusy, 100);
        EXPECT_EQ(window->pageCount(), c.drawn);
        EXPECT_TRUE(showsLabel(window, leftOut));
        // The pages that cannot be drawn, one after another, are named in one line.
        EXPECT_EQ(showsLabel(window, QStringLiteral("Pages 1 to 200 cannot be shown.")), c.drawn == 0);

        auto* scroll = window->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        QTest::qWait(50);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        saveScreenshot(window,
                       QStringLiteral("preview-pages-left-out-") + QFileInfo(QLatin1String(c.name)).baseName());
    }
}

TEST_F(PreviewTest, ClosingThePreviewOfALongPdfOrAskingForAnotherFileEndsItsDrawing) {
    // Each page draws a 2500 x 2500 picture: a fraction of a second apiece.
    const QByteArray pixels = qCompress(QByteArray(2500 * 2500 * 3, '\0'), 1).mid(4);
    const QByteArray image =
        "<< /Type /XObject /Subtype /Image /Width 2500 /Height 2500 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /FlateDecode /Length " +
        QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream";
    const QByteArray draw = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    const QByteArray contents =
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
    const QUrl url =
        makeFile(dir.filePath(QStringLiteral("slow.pdf")), pdfOfPages(1000, "[0 0 612 792]", image, contents));
    PreviewWindow* window = PreviewWindow::present(url);
    ASSERT_TRUE(waitUntil([&] { return window->pageCount() >= 1; }, 10000));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    const int shown = window->pageCount();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(waitUntil([] { return ui::ThumbnailSources::decodePool()->activeThreadCount() == 0; }, 5000));
    EXPECT_LT(timer.elapsed(), 1500);
    QTest::qWait(300);
    EXPECT_EQ(window->pageCount(), shown);
    EXPECT_LT(shown, 20);
    EXPECT_FALSE(window->isLoaded());

    // Another file asked for mid-way takes the window over, shown whole.
    PreviewWindow::present(url);
    ASSERT_TRUE(waitUntil([&] { return window->pageCount() >= 1; }, 10000));
    auto document = Poppler::Document::load(fixture("report.pdf").toLocalFile());
    ASSERT_TRUE(document);
    EXPECT_EQ(presentAndWait(fixture("report.pdf")), window);
    EXPECT_EQ(window->pageCount(), document->numPages());
    EXPECT_EQ(shownMessage(window), QString());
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
    const QString ending = QStringLiteral("\u2026\n\n") + QLatin1String(kPreviewBeginningNotice);
    EXPECT_TRUE(text.endsWith(ending));
    EXPECT_EQ(text.size() - ending.size(), PreviewWindow::kTextBytes - 1);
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
    // The main thread's processor time: what showing it cost, whatever the
    // machine's load.
    const qint64 before = test::threadMilliseconds();
    PreviewWindow* window = presentAndWait(marks);
    window->grab();  // lays the text out and draws it
    EXPECT_LT(test::threadMilliseconds() - before, 500);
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

// Whatever the kind, each part of the preview that takes the keyboard has a
// name a screen reader can say.
TEST_F(PreviewTest, EveryControlOfThePreviewIsNamed) {
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Call the plumber on Monday.\n");
    file.close();
    for (const QUrl& url :
         {fixture("rotated.jpg"), fixture("report.pdf"), QUrl::fromLocalFile(text), fixture("cover3.epub")}) {
        SCOPED_TRACE(url.fileName().toStdString());
        PreviewWindow* window = presentAndWait(url);
        QList<QWidget*> controls;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) controls << widget;
        }
        // A picture is only looked at; the other kinds scroll.
        EXPECT_EQ(controls.isEmpty(), window->content() == PreviewWindow::Content::image);
        expectEveryControlNamed(controls);
    }
}

// A Word document's paragraphs are shown on lines of their own, not run
// together as the classification reads them.
TEST_F(PreviewTest, AWordDocumentShowsItsParagraphsApart) {
    const QString path = dir.filePath(QStringLiteral("guide.docx"));
    ASSERT_TRUE(test::writeZip(
        path, {{QStringLiteral("word/document.xml"),
                QByteArrayLiteral("<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>"
                                  "<w:p><w:r><w:t>Step 1 \xe2\x80\x93 Install the client</w:t></w:r></w:p>"
                                  "<w:p><w:r><w:t>Open the Software Center.</w:t></w:r></w:p>"
                                  "</w:body></w:document>")}}));
    PreviewWindow* window = presentAndWait(QUrl::fromLocalFile(path));
    EXPECT_EQ(window->content(), PreviewWindow::Content::extractedText);
    EXPECT_EQ(shownText(window).split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("Step 1 \u2013 Install the client"),
                           QStringLiteral("Open the Software Center.")}));
    saveScreenshot(window, QStringLiteral("preview-word-paragraphs"));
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

TEST_F(PreviewTest, AMinimizedPreviewComesBackWhenAskedAgain) {
    PreviewWindow* window = presentAndWait(fixture("invoice.png"));
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    EXPECT_EQ(presentAndWait(fixture("invoice.jpg")), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    window->close();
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
