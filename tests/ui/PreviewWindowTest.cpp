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

// Turns the bare name of a document among the test fixtures into the local file address that the
// preview takes.
QUrl fixture(const char* name) {
    return QUrl::fromLocalFile(test::fixturePath(QStringLiteral("docs/") + QLatin1String(name)));
}

// Shows the file and waits up to 15 seconds for it to load. A timeout is recorded as a failure but
// does not stop the test, so the window is returned either way. The last turn of the event loop
// lets work queued by the loading, such as layout, finish before the caller looks at the widgets.
PreviewWindow* presentAndWait(const QUrl& url, std::function<void()> onDismiss = {}) {
    PreviewWindow* window = PreviewWindow::present(url, std::move(onDismiss));
    EXPECT_TRUE(waitUntil([&] { return window->isLoaded(); }, 15000)) << url.toString().toStdString();
    QCoreApplication::processEvents();
    return window;
}

// Matches the whole text of a visible label. Visibility matters because the one window is reused,
// and a label of another kind of content may still exist while hidden.
bool showsLabel(QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    return false;
}

// Gives the text of the first visible text area. An empty result means either that no area is
// visible or that the visible one holds no text.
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
    // Objects are numbered from 1 in the order of the list: the catalog is 1 and the page tree 2.
    // Pages start at 3, or at 5 when the picture and its contents take 3 and 4. Two pages with a
    // picture give the kids "5 0 R 6 0 R ". Any change to the order in which objects are appended
    // has to keep these numbers true.
    const int firstPage = image.isEmpty() ? 3 : 5;
    QByteArray kids;
    for (int i = 0; i < count; ++i) kids += QByteArray::number(firstPage + i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox;
    // The picture decides alone: contents given without one are not used.
    if (!image.isEmpty()) {
        objects << image << contents;
        page += " /Resources << /XObject << /Im0 3 0 R >> >> /Contents 4 0 R";
    }
    page += " >>";
    // The page objects are identical and refer to the same picture and contents, so even thousands
    // of pages make a small file.
    for (int i = 0; i < count; ++i) objects << page;
    return test::pdfOf(objects);
}

// What one watched load measured. The flag stays false when the time ran out, and the other
// figures then cover the wait up to that point.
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
    // Closes the gap since the last turn and starts the next one, for the clock and for the
    // thread's processor time alike. Runs at each timeout of the timer and once more at the end.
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
    // Ends the wait when the file never loads, so the caller gets an unset flag and the test does
    // not hang. The loop is the receiver, so a shot still pending when this function returns goes
    // away with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    total.start();
    sinceTurn.start();
    turn.start();
    // Called after the clocks are started, so that work done inside this call itself counts
    // towards the first gap.
    PreviewWindow* window = PreviewWindow::present(url);
    QObject::connect(window, &PreviewWindow::loaded, &loop, &QEventLoop::quit);
    // The signal is connected only after the call above, so a load that finished within it would
    // go unnoticed and the loop would run until the timeout. Asking first avoids that.
    if (!window->isLoaded()) loop.exec();
    // Counts the last stretch as well: the work since the latest turn of the timer, or the whole
    // load if the loop never ran.
    turned();
    loading.milliseconds = total.elapsed();
    loading.loaded = window->isLoaded();
    return loading;
}

// Sets up the theme and the translations before each test, since the tests compare translated
// messages and take screenshots. Files written by a test go into the temporary folder, which is
// removed with the fixture. The preview window is not a member: tests reach it through the static
// functions of its class.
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

    // The expected number of pages is read from the file by Poppler itself, so it stays right if
    // the fixture changes.
    auto document = Poppler::Document::load(fixture("report.pdf").toLocalFile());
    ASSERT_TRUE(document);
    EXPECT_EQ(presentAndWait(fixture("report.pdf")), window);  // the one window, reused
    EXPECT_EQ(window->content(), PreviewWindow::Content::pdf);
    EXPECT_EQ(window->pageCount(), document->numPages());
    saveScreenshot(window, QStringLiteral("preview-pdf"));

    presentAndWait(fixture("broken.pdf"));
    // A document that cannot be opened keeps the kind that its name suggests, but has no pages and
    // shows a message in their place.
    EXPECT_EQ(window->pageCount(), 0);
    EXPECT_TRUE(showsLabel(window, QStringLiteral("This PDF document cannot be shown.")));
}

TEST_F(PreviewTest, APdfOfManyPagesShowsTheFirstOnesAndSaysHowManyAreLeftOut) {
    // The number goes through the locale so that its digit grouping matches the label. With the
    // limit of 200 that the label about pages 1 to 200 below implies, 19800 pages are left out.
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
        // Measured during the load, because a preview that read all 20000 pages, or drew on the
        // GUI thread, would give the right labels too and differ only in time.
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
        // Uses the GUI thread's own processor time, so a busy machine does not fail it, while
        // reading or drawing pages on this thread would.
        EXPECT_LT(loading.longestBusy, 100);
        EXPECT_EQ(window->pageCount(), c.drawn);
        EXPECT_TRUE(showsLabel(window, leftOut));
        // The pages that cannot be drawn, one after another, are named in one line.
        EXPECT_EQ(showsLabel(window, QStringLiteral("Pages 1 to 200 cannot be shown.")), c.drawn == 0);

        auto* scroll = window->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        // The scroll bar's maximum is right only once the pages are laid out, so the layout gets
        // some time first. The end of the list is where the screenshot finds the notice.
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
    // Scales the unit square in which a PDF picture is drawn to the full page of 612 by 792, so
    // each page has to decode and paint all of it.
    const QByteArray draw = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    const QByteArray contents =
        "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
    const QUrl url =
        makeFile(dir.filePath(QStringLiteral("slow.pdf")), pdfOfPages(1000, "[0 0 612 792]", image, contents));
    PreviewWindow* window = PreviewWindow::present(url);
    // Waits for the first page so that Escape arrives in the middle of the drawing, with nearly
    // all of the 1000 pages still to come.
    ASSERT_TRUE(waitUntil([&] { return window->pageCount() >= 1; }, 10000));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Read right after closing. The comparison further down shows that no page was added to the
    // closed window later.
    const int shown = window->pageCount();
    QElapsedTimer timer;
    timer.start();
    // The drawing runs on the thumbnail decoding pool. An idle pool shows that the work itself has
    // ended, not merely that its results are ignored.
    EXPECT_TRUE(waitUntil([] { return ui::ThumbnailSources::decodePool()->activeThreadCount() == 0; }, 5000));
    EXPECT_LT(timer.elapsed(), 1500);
    // Leaves time for a page that was finished just before the stop and may still be queued for
    // the window.
    QTest::qWait(300);
    EXPECT_EQ(window->pageCount(), shown);
    EXPECT_LT(shown, 20);
    // A request ended part-way does not count as loaded, so waiting on that flag for it would run
    // into the timeout.
    EXPECT_FALSE(window->isLoaded());

    // Another file asked for mid-way takes the window over, shown whole.
    PreviewWindow::present(url);
    ASSERT_TRUE(waitUntil([&] { return window->pageCount() >= 1; }, 10000));
    auto document = Poppler::Document::load(fixture("report.pdf").toLocalFile());
    ASSERT_TRUE(document);
    EXPECT_EQ(presentAndWait(fixture("report.pdf")), window);
    // Exactly the new document's pages: a late page of the long one would raise the count.
    EXPECT_EQ(window->pageCount(), document->numPages());
    EXPECT_EQ(shownMessage(window), QString());
}

TEST_F(PreviewTest, TextKindsShowTheirFirstMegabyteWithoutACutCharacter) {
    // "é" is two bytes: the first megabyte ends inside one.
    QByteArray body;
    while (body.size() < PreviewWindow::kTextBytes - 100) body += QByteArray(79, 'a') + '\n';
    // Fills up to one byte before the limit. The next character takes two bytes, so its first is
    // the last one inside the limit and its second the first one outside.
    body += QByteArray(PreviewWindow::kTextBytes - 1 - body.size(), 'b');
    body += "\xC3\xA9 and more after the limit";
    const QUrl big = makeFile(dir.filePath(QStringLiteral("big.log")), body);
    PreviewWindow* window = presentAndWait(big);
    EXPECT_EQ(window->content(), PreviewWindow::Content::text);
    const QString text = shownText(window);
    const QString notice = QLatin1String(kPreviewBeginningNotice);
    // The notice is a line of its own under the text.
    EXPECT_TRUE(text.endsWith(QChar(0x2026)));
    EXPECT_TRUE(showsLabel(window, notice));
    // Without the closing ellipsis the text is one character short of the limit. Everything before
    // the cut is ASCII, one character per byte, and the half character is dropped whole.
    EXPECT_EQ(text.size() - 1, PreviewWindow::kTextBytes - 1);
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));

    // One very long line (a minified file) is shown unwrapped, at once; all
    // of it, so without the notice.
    presentAndWait(
        makeFile(dir.filePath(QStringLiteral("min.json")), QByteArray(PreviewWindow::kTextBytes, '1')));
    // The file is exactly as long as the limit, so nothing is cut; one byte more would bring the
    // notice.
    EXPECT_EQ(shownText(window).size(), PreviewWindow::kTextBytes);
    EXPECT_FALSE(showsLabel(window, notice));

    const QUrl notes = makeFile(dir.filePath(QStringLiteral("notes.md")), "# Crème brûlée\nThree eggs.\n");
    presentAndWait(notes);
    // Accented letters come through unchanged and the final line break is kept, with no ellipsis
    // added to a text shown whole.
    EXPECT_EQ(shownText(window), QStringLiteral("# Crème brûlée\nThree eggs.\n"));
    saveScreenshot(window, QStringLiteral("preview-text"));
}

// Each kind of preview that a limit, a bound or a stop cuts short says so in
// a line of its own under the content, apart from the document's text (which
// is what is copied and read aloud); the text ends at a word with "…". A
// book shows its beginning: its chapters in reading order, headings and all.
TEST_F(PreviewTest, EveryCutPreviewSaysSoUnderItsText) {
    const QString notice = QLatin1String(kPreviewBeginningNotice);
    const QString ellipsis(QChar(0x2026));
    struct Row {
        QString name;
        std::function<bool(const QString& path)> write;
        QString whole;  // the document's text as the preview lays it out; empty: pages
        bool cut;
    };
    // Makes a writer that holds its own copy of the content, so it can run later in the loop over
    // the rows. It reports success only when every byte was written.
    const auto bytes = [](const QByteArray& content) {
        return [content](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
    };
    const auto zip = [](const QList<QPair<QString, QByteArray>>& entries) {
        return [entries](const QString& path) { return test::writeZip(path, entries); };
    };
    // Builds a book from its chapters. The package file lists the chapter names, which are known
    // only after the loop, so it is inserted afterwards at index 1, behind the container file. The
    // archive then holds the container, the package, c1.xhtml, c2.xhtml and so on.
    const auto epub = [&](const QList<QByteArray>& chapters) {
        QList<QPair<QString, QByteArray>> entries{
            {QStringLiteral("META-INF/container.xml"), test::containerXml(QStringLiteral("content.opf"))}};
        QStringList hrefs;
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            hrefs << QStringLiteral("c%1.xhtml").arg(i + 1);
            entries << qMakePair(hrefs.last(), chapters[i]);
        }
        entries.insert(1, {QStringLiteral("content.opf"), test::packageXml(hrefs)});
        return zip(entries);
    };
    // The heading appears both as the page title and as the first heading, but the expected texts
    // contain it once: the title element is not part of what the preview shows.
    const auto chapter = [](const QString& heading, const QString& paragraph) {
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><title>") + heading +
                QStringLiteral("</title></head><body><h1>") + heading + QStringLiteral("</h1><p>") + paragraph +
                QStringLiteral("</p></body></html>"))
            .toUtf8();
    };
    // Numbers the sentences from 1, so that each one differs and a gap or a wrong order shows up
    // in the comparison with the whole text.
    const auto sentences = [](const QString& sentence, int count) {
        QStringList all;
        for (int i = 1; i <= count; ++i) all << sentence.arg(i);
        return all;
    };

    // Lines are added until the log is longer than the limit. It is plain ASCII, so its characters
    // and its bytes are equal in number.
    QString log;
    for (int i = 1; log.size() <= PreviewWindow::kTextBytes; ++i)
        log += QStringLiteral("Line %1 of the server log records a routine check.\n").arg(i);

    const QStringList paragraphs = sentences(
        QStringLiteral("Paragraph %1 sets out the schedule of the maintenance of the building."), 100);
    QString docx;
    for (const QString& paragraph : paragraphs)
        docx += QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r></w:p>").arg(paragraph);

    const QStringList cells = sentences(QStringLiteral("Invoice %1 total due"), 400);
    QString strings;
    for (const QString& cell : cells) strings += QStringLiteral("<si><t>%1</t></si>").arg(cell);

    const QStringList slideLines =
        sentences(QStringLiteral("Slide %1 explains the quarterly results of the northern region."), 100);
    // One slide file for each line, numbered from 1. The expected text has them in numeric order,
    // so sorting the names as plain text, with slide10 before slide2, would fail the comparison.
    QList<QPair<QString, QByteArray>> slides;
    for (qsizetype i = 0; i < slideLines.size(); ++i) {
        slides << qMakePair(QStringLiteral("ppt/slides/slide%1.xml").arg(i + 1),
                            QStringLiteral("<?xml version=\"1.0\"?><p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld>"
                                           "<p:spTree><p:sp><p:txBody><a:p><a:r><a:t>%1</a:t></a:r></a:p>"
                                           "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>")
                                .arg(slideLines[i])
                                .toUtf8());
    }

    // One chapter of 12,000 characters, over the preview's limit.
    const QString walk =
        sentences(QStringLiteral("On day %1 she walked past the theatre and the old market before the rain."),
                  160)
            .join(QLatin1Char(' '));
    // Twelve chapters: the book's beginning is its first chapters, in order.
    QList<QByteArray> twelve;
    QStringList twelveTexts;
    for (int n = 1; n <= 12; ++n) {
        const QString heading = QStringLiteral("Chapter %1").arg(n);
        // Two placeholders are filled in two steps. The chapter number replaces the lowest one,
        // %1, which leaves %2 for the numbering of the sentences: chapter 3 has "Chapter 3, part
        // 5, follows the family to the coast." as its fifth sentence.
        const QString paragraph =
            sentences(QStringLiteral("Chapter %1, part %2, follows the family to the coast.").arg(n), 12)
                .join(QLatin1Char(' '));
        twelve << chapter(heading, paragraph);
        // Kept in step with the chapters: the heading on a line of its own, then the paragraph, as
        // the preview lays a chapter out.
        twelveTexts << heading + QLatin1Char('\n') + paragraph;
    }

    // A letter with a 70 MB picture between its paragraphs (a hole on disk):
    // its reading stops at the bound of the bytes passed over.
    const auto letter = [](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(
            "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\f0 Dear Anna,\\par\n"
            "Thank you for your letter of May.\\par\n{\\pict\\pngblip ");
        // Seeking past the end and then writing leaves a gap that reads as zero bytes, and file
        // systems with sparse files give it no disk space. The gap lies inside the picture group,
        // which the next write closes.
        if (!file.seek(file.pos() + qint64(70) * 1024 * 1024)) return false;
        file.write("}\\par\nThe plans are enclosed.\\par\n}");
        return true;
    };

    // Each row gives a file, its writer, the text that a preview without limits would show, and
    // whether this one is cut. The letter's whole text includes the paragraph after the picture,
    // which the cut must leave out. The last row is the counterpart: a book of one short chapter,
    // shown whole and without a notice.
    const Row rows[] = {
        {QStringLiteral("server.log"), bytes(log.toUtf8()), log, true},
        {QStringLiteral("schedule.docx"),
         zip({{QStringLiteral("word/document.xml"),
               (QStringLiteral("<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>") + docx +
                QStringLiteral("</w:body></w:document>"))
                   .toUtf8()}}),
         paragraphs.join(QLatin1Char('\n')), true},
        {QStringLiteral("invoices.xlsx"),
         zip({{QStringLiteral("xl/sharedStrings.xml"),
               (QStringLiteral("<?xml version=\"1.0\"?><sst>") + strings + QStringLiteral("</sst>"))
                   .toUtf8()}}),
         cells.join(QLatin1Char('\n')), true},
        {QStringLiteral("results.pptx"), zip(slides), slideLines.join(QStringLiteral("\n\n")), true},
        {QStringLiteral("pages.pdf"),
         bytes(pdfOfPages(PreviewWindow::kPdfPages + 50, "[0 0 612 2]")),
         {},
         true},
        {QStringLiteral("one chapter.epub"), epub({chapter(QStringLiteral("The Walk"), walk)}),
         QStringLiteral("The Walk\n") + walk, true},
        {QStringLiteral("twelve chapters.epub"), epub(twelve), twelveTexts.join(QStringLiteral("\n\n")), true},
        {QStringLiteral("letter.rtf"), letter,
         QStringLiteral("Dear Anna,\nThank you for your letter of May.\nThe plans are enclosed."), true},
        {QStringLiteral("short.epub"), epub({twelve.first()}), twelveTexts.first(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString path = dir.filePath(row.name);
        ASSERT_TRUE(row.write(path));
        PreviewWindow* window = presentAndWait(QUrl::fromLocalFile(path));
        // Compared with the flag and not just expected, so a notice under a preview shown whole
        // fails too.
        EXPECT_EQ(showsLabel(window, notice), row.cut);
        saveScreenshot(window, QStringLiteral("preview-cut-") + QFileInfo(row.name).completeBaseName().replace(
                                                                    QLatin1Char(' '), QLatin1Char('-')));
        // Pages have no text to compare. The file has 50 more than the limit, and the label has to
        // name just those.
        if (row.whole.isEmpty()) {
            EXPECT_TRUE(showsLabel(window, QStringLiteral("50 pages are not shown.")));
            continue;
        }
        QString text = shownText(window);
        EXPECT_FALSE(text.contains(notice));
        if (!row.cut) {
            EXPECT_EQ(text.toStdString(), row.whole.toStdString());
            continue;
        }
        // The notice stands under the text, not in it.
        QPlainTextEdit* area = nullptr;
        for (QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>())
            if (edit->isVisible()) area = edit;
        // Records the failure and goes on, so the remaining kinds are still checked.
        if (!area) {
            ADD_FAILURE() << "no text shown";
            continue;
        }
        // Both positions are mapped to the window's coordinates, because the label and the text
        // area may have different parents. The label's top edge must not be above the text's
        // bottom edge.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == notice) {
                EXPECT_GE(label->mapTo(window, QPoint(0, 0)).y(),
                          area->mapTo(window, QPoint(0, area->height())).y());
            }
        }
        EXPECT_TRUE(text.endsWith(ellipsis)) << text.right(80).toStdString();
        // The ellipsis is not part of the document, so it comes off before the comparison with the
        // whole text.
        if (text.endsWith(ellipsis)) text.chop(1);
        // Needed because any text starts with an empty one, so the next check would pass on
        // nothing.
        EXPECT_GT(text.size(), 0);
        EXPECT_TRUE(row.whole.startsWith(text)) << text.left(300).toStdString();
        // Cut at a word's end.
        EXPECT_TRUE(text.size() < row.whole.size() && row.whole.at(text.size()).isSpace())
            << text.right(80).toStdString();
    }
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
    // Of the hundreds of thousands of marks the letter keeps four.
    EXPECT_EQ(shownText(window), QStringLiteral("a") + QString(4, QChar(0x0301)));

    // The text around it is kept whole, with a few marks on each letter.
    presentAndWait(
        makeFile(dir.filePath(QStringLiteral("accents.txt")),
                 "Cre\xCC\x80me \xE1\xBB\x87 x\xCC\x81\xCC\x82\xCC\x83\xCC\x84\xCC\x85\xCC\x86 end"));
    EXPECT_EQ(shownText(window),
              QString::fromUtf8("Cre\xCC\x80me \xE1\xBB\x87 x\xCC\x81\xCC\x82\xCC\x83\xCC\x84 end"));

    // The test screen is 800 x 600: the window, frame included, stays on it.
    const QRect available = window->screen()->availableGeometry();
    // The check below says something only on a low screen; on a tall one even a window of
    // excessive height could fit.
    ASSERT_LE(available.height(), 800);
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    // Fitting the screen must not be reached by shrinking the window until it is of no use.
    EXPECT_GE(window->height(), 320);
}

TEST_F(PreviewTest, OtherDocumentsShowTheirExtractedTextAndMissingFilesSayNotFound) {
    PreviewWindow* window = presentAndWait(fixture("cover3.epub"));
    EXPECT_EQ(window->content(), PreviewWindow::Content::extractedText);
    EXPECT_TRUE(shownText(window).contains(QStringLiteral("apple tree")));
    saveScreenshot(window, QStringLiteral("preview-document"));

    // This name was never written to the folder. Its ending is that of a PDF, yet the file's
    // absence decides the kind of content.
    presentAndWait(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.pdf"))));
    EXPECT_EQ(window->content(), PreviewWindow::Content::notFound);
    EXPECT_TRUE(showsLabel(window, QStringLiteral("File not found")));
    // The book's text from the request before must not stay visible in the reused window.
    EXPECT_TRUE(shownText(window).isEmpty());
}

// Whatever the kind, each part of the preview that takes the keyboard has a
// name a screen reader can say.
TEST_F(PreviewTest, EveryControlOfThePreviewIsNamed) {
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Call the plumber on Monday.\n");
    // Closed before the preview opens it, so that the buffered text is on disk.
    file.close();
    for (const QUrl& url :
         {fixture("rotated.jpg"), fixture("report.pdf"), QUrl::fromLocalFile(text), fixture("cover3.epub")}) {
        SCOPED_TRACE(url.fileName().toStdString());
        PreviewWindow* window = presentAndWait(url);
        QList<QWidget*> controls;
        // Collects what the Tab key can reach: widgets whose focus policy includes tabbing and
        // which are visible now. Hidden parts of other kinds of content are left out.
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
    // Exactly two parts, so there is neither an empty line between the paragraphs nor a line break
    // after the last one.
    EXPECT_EQ(shownText(window).split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("Step 1 \u2013 Install the client"),
                           QStringLiteral("Open the Software Center.")}));
    saveScreenshot(window, QStringLiteral("preview-word-paragraphs"));
}

TEST_F(PreviewTest, EscapeAndClosingEndTheRequestAndANewRequestEndsTheOldOne) {
    // The callbacks refer to these counters, so each request has to be over before the test
    // returns. The second, by Escape, and the last, by closing the window, are ended here
    // explicitly.
    int first = 0, second = 0;
    PreviewWindow* window = presentAndWait(fixture("invoice.png"), [&] { ++first; });
    presentAndWait(fixture("invoice.jpg"), [&] { ++second; });
    // Asking for another file ends the running request and calls its callback, although the window
    // stays open.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(second, 1);

    presentAndWait(fixture("invoice.png"), [&] { ++first; });
    window->close();
    // The third request shares the first one's counter, so closing the window brings it to 2. The
    // second stays at 1: a request that has ended is not told again.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

TEST_F(PreviewTest, AMinimizedPreviewComesBackWhenAskedAgain) {
    PreviewWindow* window = presentAndWait(fixture("invoice.png"));
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    // The same window comes back restored, and with a different file, so the request does more
    // than raise what was there.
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
    // The expected kind follows from the file's type and not from whether it can be read: a broken
    // picture is still shown as a picture, with a message in its place.
    const Case cases[] = {{"pixelbomb.png", C::image},
                          {"notimage.png", C::image},
                          {"broken.pdf", C::pdf},
                          {"bomb.xlsx", C::extractedText},
                          {"zipslip.docx", C::extractedText},
                          {"entitybomb.docx", C::extractedText},
                          {"coverescape.epub", C::extractedText},
                          {"zeros.zip", C::extractedText}};
    for (const Case& c : cases) {
        // The helper's wait matters here as well: each of these files has to finish loading within
        // 15 seconds.
        PreviewWindow* window = presentAndWait(fixture(c.file));
        EXPECT_EQ(window->content(), c.content) << c.file;
        EXPECT_TRUE(window->isVisible()) << c.file;
    }
    // Refers to the last file of the list above, which is still on show, so the order of the cases
    // matters.
    EXPECT_TRUE(showsLabel(PreviewWindow::instance(), QStringLiteral("No text could be read from this file.")));
    presentAndWait(fixture("pixelbomb.png"));
    EXPECT_TRUE(showsLabel(PreviewWindow::instance(), QStringLiteral("This picture cannot be shown.")));
}

// Adds nothing to the main window's fixture; the separate name groups the tests in which a row of
// the list opens the real preview.
class RowPreviewTest : public WindowTest {};

TEST_F(RowPreviewTest, ThumbnailClickPreviewsTheFileWhereItIsNowAndClosingClearsTheRow) {
    ui::DesktopActions::setHandler({});  // the real preview window
    const QUrl source = file(QStringLiteral("invoice.png"));
    // Copying does not overwrite an existing file, so the one made by the helper is removed to let
    // the real picture take its place.
    QFile::remove(source.toLocalFile());
    ASSERT_TRUE(QFile::copy(fixture("invoice.png").toLocalFile(), source.toLocalFile()));
    listFiles({source});
    // Gives null when the list has no row, so the assertion below catches that before the row is
    // used.
    ui::SuggestionRowView* row = content()->fileList()->suggestionsView()->rows().value(0);
    ASSERT_TRUE(row);

    // Not moved: the file at its listed place.
    QTest::mouseClick(row->thumbnail(), Qt::LeftButton);
    ASSERT_TRUE(PreviewWindow::instance());
    EXPECT_EQ(PreviewWindow::instance()->fileURL(), source);
    // The row holds the address for as long as its preview is open. Escape ends the request, and
    // that has to clear it again.
    EXPECT_EQ(row->quickLookURL(), std::optional<QUrl>(source));
    QTest::keyClick(PreviewWindow::instance(), Qt::Key_Escape);
    EXPECT_FALSE(row->quickLookURL().has_value());

    // Moved: the file in its destination folder.
    state->moveSingleFile(state->filteredSuggestions().first());
    // The move finishes later, so the test waits for the flag on the suggestion before it looks at
    // the row.
    ASSERT_TRUE(waitUntil([&] { return state->filteredSuggestions().first().file.isMoved; }));
    QCoreApplication::processEvents();
    // Fetched again, as the list may have replaced its row widgets when the file's state changed;
    // the old pointer must not be used past this point.
    row = content()->fileList()->suggestionsView()->rows().value(0);
    ASSERT_TRUE(row);
    QTest::mouseClick(row->thumbnail(), Qt::LeftButton);
    PreviewWindow* preview = PreviewWindow::instance();
    ASSERT_TRUE(waitUntil([&] { return preview->isLoaded(); }));
    // The address has changed while the file name is the same and the file exists there: the
    // preview followed the file to its destination.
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
    // Thumbnails arrive at different times, so the wait ends only when no row is without one.
    // Otherwise the screenshot could show empty places.
    ASSERT_TRUE(waitUntil([&] {
        for (ui::SuggestionRowView* row : rows)
            if (row->thumbnail()->thumbnail().isNull()) return false;
        return true;
    }));
    screenshot(QStringLiteral("main-thumbnails"));
    // The palette applies to the whole application, so the second screenshot shows the same rows
    // in dark colours without loading them again.
    QApplication::setPalette(darkPalette());
    screenshot(QStringLiteral("main-thumbnails-dark"));
    window->close();
}

}  // namespace
}  // namespace sorvane::uitest
