/*
 * Drives the main window the way a user does, through menus, buttons, drops and keyboard focus,
 * and checks both the visible widgets and the state behind them. The window tests share the
 * fixture's window, state, fake classifier and file panels, which Google Test makes anew for each
 * test. Drops and classification finish in later turns of the event loop, so a test triggers an
 * action, waits for a condition on the state and only then compares; a short delay set on the fake
 * keeps the in-between states observable. The two picker tests at the end need no main window and
 * work on real file dialogs.
 */
#include "UiTestSupport.h"

#include "ui/main/DropZoneView.h"
#include "ui/main/FilePanels.h"
#include "ui/main/FileListView.h"
#include "ui/main/SuggestionsView.h"
#include "ui/main/TitleBannerView.h"
#include "ui/settings/SettingsWindow.h"

#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace sorvane;
using namespace sorvane::uitest;

namespace {

// Finds a top-level menu by its title with the mnemonic marks taken out, so "&File" matches
// "File"; the removal works on a copy of the text. Separators are skipped, so an index counts
// commands only. An unknown title gives an empty list, which is why callers assert the size before
// they index.
QList<QAction*> menuActions(QMainWindow* window, const QString& title) {
    for (QAction* menu : window->menuBar()->actions()) {
        if (menu->text().remove(QLatin1Char('&')) == title && menu->menu() != nullptr) {
            QList<QAction*> items;
            for (QAction* item : menu->menu()->actions()) {
                if (!item->isSeparator()) items << item;
            }
            return items;
        }
    }
    return {};
}

TEST_F(WindowTest, WindowTitleSizeMenusAndShownSignal) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sorvane"));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));

    const auto file = menuActions(window.get(), QStringLiteral("File"));
    // An assertion that ends the test, since the lines below index the list.
    ASSERT_EQ(file.size(), 2);
    EXPECT_EQ(file[0]->text(), QStringLiteral("Settings..."));
    EXPECT_EQ(file[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(file[1]->text(), QStringLiteral("Quit"));
    EXPECT_EQ(file[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    const auto help = menuActions(window.get(), QStringLiteral("Help"));
    ASSERT_EQ(help.size(), 2);
    EXPECT_EQ(help[0]->text(), QStringLiteral("About Sorvane"));
    EXPECT_EQ(help[1]->text(), QStringLiteral("Check for Updates..."));

    int checks = 0;
    // The handler refers to a local counter, so it may run only while this test's body does. The
    // count is compared right after the trigger, so the call has to be direct, not queued.
    window->setUpdateCheckHandler([&] { ++checks; });
    help[1]->trigger();
    EXPECT_EQ(checks, 1);

    // The settings window must exist as soon as the trigger returns, as it is looked up without a
    // wait. It is reached through its class and not through the main window, so the test closes it
    // itself.
    file[0]->trigger();
    ASSERT_NE(ui::SettingsWindow::current(), nullptr);
    EXPECT_TRUE(ui::SettingsWindow::current()->isVisible());
    ui::SettingsWindow::current()->close();

    // Every appearance, not only the first.
    QSignalSpy shown(window.get(), &ui::MainWindow::shown);
    // The spy was attached just before this, so earlier appearances are not in its count: one hide
    // and one show give exactly 1.
    window->hide();
    window->show();
    EXPECT_EQ(shown.count(), 1);
}

// Each control that opens the settings window brings a minimized one back.
TEST_F(WindowTest, SettingsControlsBringAMinimizedSettingsWindowBack) {
    // Both ways in are kept as functions that look up their control at each call, so the loop
    // below can use either one twice.
    const QList<std::function<void()>> controls{
        [&] { menuActions(window.get(), QStringLiteral("File")).at(0)->trigger(); },
        [&] { findButton(QStringLiteral("Manage Categories"))->click(); },
    };
    // The first call makes sure the window is open, the second has to restore it. The window stays
    // open between the two rounds, so the second control also meets one that the first control
    // opened.
    for (const auto& open : controls) {
        open();
        ui::SettingsWindow* settings = ui::SettingsWindow::current();
        ASSERT_NE(settings, nullptr);
        settings->showMinimized();
        ASSERT_TRUE(settings->isMinimized());
        open();
        // The same pointer shows that the minimized window was brought back, not replaced by a new
        // one.
        EXPECT_EQ(ui::SettingsWindow::current(), settings);
        EXPECT_FALSE(settings->isMinimized());
        EXPECT_TRUE(settings->isVisible());
    }
    // A maximized window stays maximized when it comes back.
    ui::SettingsWindow::current()->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    controls[0]();
    // The active flag is masked out because it depends on whether the platform gave the window
    // activation. What remains must be the maximized flag alone, with the minimized one gone.
    EXPECT_EQ(ui::SettingsWindow::current()->windowState() & ~Qt::WindowActive, Qt::WindowMaximized);
    ui::SettingsWindow::current()->close();
}

// The keyboard keeps a visible place when the window changes its face: the
// search field once the list shows, "Select Files" when the list is cleared.
// Tab goes through named controls only; the list's scroll area is no stop.
TEST_F(WindowTest, KeyboardFocusStaysOnAVisibleNamedControl) {
    // The focus is put on a control of the empty face first. That face is hidden once files are
    // listed, so the focus has to move to a control that is still visible.
    QPushButton* select = content()->dropZone()->selectFilesButton();
    select->setFocus();
    listFiles({file("a.txt"), file("b.txt")});
    ui::SuggestionsView* list = content()->fileList()->suggestionsView();
    EXPECT_EQ(window->focusWidget(), static_cast<QWidget*>(list->searchField()));
    EXPECT_EQ(list->list()->focusPolicy(), Qt::NoFocus);

    const QList<QWidget*> tour = tabTour(window.get());
    EXPECT_TRUE(tour.contains(list->clearAllButton()));
    // Guards the name check that follows, which would pass without looking at anything if the tour
    // came back empty.
    EXPECT_GT(tour.size(), 10);
    expectEveryControlNamed(tour);

    // The button has the focus when its own click hides it with the list face, the case where the
    // focus could be lost.
    list->clearAllButton()->setFocus();
    list->clearAllButton()->click();
    EXPECT_EQ(window->focusWidget(), static_cast<QWidget*>(select));
}

TEST_F(WindowTest, UpdateCheckWithoutHandlerSaysItIsNotSetUp) {
    const auto help = menuActions(window.get(), QStringLiteral("Help"));
    ASSERT_EQ(help.size(), 2);
    QString message;
    // Has to be queued before the trigger: the message box runs its own event loop, and the
    // trigger returns only once the box is closed. The timer fires inside that loop, reads the
    // text and accepts the box. If no message box is up, the message stays empty and the
    // comparison below fails.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    help[1]->trigger();
    EXPECT_EQ(message, QStringLiteral("Update checks are not set up in this build."));
}

TEST_F(WindowTest, TheTwoFacesFollowTheListedFiles) {
    EXPECT_TRUE(content()->showsEmptyFace());
    EXPECT_TRUE(content()->banner()->isVisible());
    EXPECT_TRUE(content()->dropZone()->isVisible());
    EXPECT_FALSE(content()->fileList()->isVisible());
    ASSERT_NE(content()->banner()->logo(), nullptr);
    EXPECT_EQ(content()->banner()->logo()->size(), QSize(100, 100));
    // The logo is 100 pixels high, which leaves the banner at most 25 more for its margins.
    EXPECT_LE(content()->banner()->height(), 125);
    EXPECT_EQ(content()->banner()->width(), content()->dropZone()->width());
    EXPECT_NE(findButton(QStringLiteral("Select Files")), nullptr);
    EXPECT_NE(findButton(QStringLiteral("Manage Categories")), nullptr);

    // While the first file is still being classified the list face shows,
    // without the suggestions list.
    fake->defaultDelayMs = 200;
    // Goes straight to the state without a drop event. With 200 ms set for a classification, the
    // checks below run while the first one is still under way.
    state->handleDroppedFiles({file("a.txt")});
    QCoreApplication::processEvents();
    EXPECT_FALSE(content()->showsEmptyFace());
    EXPECT_TRUE(content()->fileList()->isVisible());
    EXPECT_FALSE(content()->fileList()->suggestionsView()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return content()->fileList()->suggestionsView()->isVisible(); }));

    findButton(QStringLiteral("Clear All"))->click();
    EXPECT_TRUE(content()->showsEmptyFace());
    EXPECT_TRUE(content()->banner()->isVisible());
}

TEST_F(WindowTest, BannerWithoutLogoShowsItsTextsAtTheLeft) {
    ui::TitleBannerView with(nullptr);
    // The resource path names no existing file, so this banner gets no logo, and a null pointer
    // reports that.
    ui::TitleBannerView without(nullptr, QStringLiteral(":/no-such-logo.svg"));
    for (auto* banner : {&with, &without}) {
        banner->resize(900, 125);
        banner->show();
    }
    // Lets the layouts settle at the same width of 900, so that the two title positions below can
    // be compared: under 40 without a logo, past 100 with one.
    QCoreApplication::processEvents();
    EXPECT_EQ(without.logo(), nullptr);
    EXPECT_EQ(without.titleLabel()->text(), QStringLiteral("Select, Move, and Organize Your Files"));
    EXPECT_EQ(without.subtitleLabel()->text().split(QLatin1Char('\n')).size(), 2);
    EXPECT_LT(without.titleLabel()->x(), 40);  // no gap kept for a logo
    EXPECT_GT(with.titleLabel()->x(), 100);
}

TEST_F(WindowTest, DropsOnTheThreeTargetsRouteByTheListedFiles) {
    // The empty window: the drop replaces the (empty) list and starts a run.
    const QList<QUrl> three = {file("a.txt"), file("b.txt"), file("c.txt")};
    fake->defaultDelayMs = 100;
    ASSERT_TRUE(drop(content()->dropZone(), three));
    // The drop only queues its routing, so nothing is listed yet when the handler returns.
    EXPECT_TRUE(state->selectedFiles().isEmpty()) << "routed after the drop handler returned";
    ASSERT_TRUE(waitUntil([&] { return state->selectedFiles().size() == 3; }));
    // The two flags tell the runs apart: a drop on the empty window starts a main run, while a
    // drop on a filled list sets the flag for new files and leaves this one clear.
    EXPECT_TRUE(state->isProcessing());
    EXPECT_FALSE(state->isProcessingNewFiles());
    ASSERT_TRUE(waitUntil([&] { return idle() && state->filteredSuggestions().size() == 3; }));

    // The file list and the suggestions list add to the run; a listed file
    // is highlighted instead of listed twice.
    ui::FileListView* list = content()->fileList();
    ASSERT_TRUE(drop(list, {file("d.txt")}));
    ASSERT_TRUE(waitUntil([&] { return state->selectedFiles().size() == 4; }));
    EXPECT_TRUE(state->isProcessingNewFiles());
    EXPECT_FALSE(state->isProcessing());
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // One new file and one already listed: the count goes from 4 to 5, not 6, and the known file
    // is highlighted.
    ASSERT_TRUE(drop(list->suggestionsView(), {file("e.txt"), three[0]}));
    ASSERT_TRUE(waitUntil([&] { return state->selectedFiles().size() == 5; }));
    EXPECT_TRUE(state->highlightedFileURLs().contains(three[0]));
    EXPECT_EQ(apptest::names(state->selectedFiles()).count(QStringLiteral("a.txt")), 1);
}

TEST_F(WindowTest, DropsKeepLocalFilesOnlyAndEachDropIsRoutedOnItsOwn) {
    // Nothing local: accepted, and nothing happens.
    ASSERT_TRUE(drop(content()->dropZone(), {QUrl(QStringLiteral("https://example.org/a.pdf")),
                                             QUrl(QStringLiteral("sftp://host/b.txt")),
                                             QUrl(QStringLiteral("file://otherhost/c.txt"))}));
    // Nothing is expected to happen, so there is no condition to wait for; a fixed wait gives a
    // queued routing time to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(state->selectedFiles().isEmpty());

    // Two drops before either is routed: the first starts the run, the second
    // finds files listed by then and adds its own.
    const QUrl a = file("a.txt"), b = file("b.txt");
    // The remote address is dropped from the mixed list and the local file is kept. The second
    // drop arrives before the event loop has run, so both routings are pending at once.
    ASSERT_TRUE(drop(content()->dropZone(), {QUrl(QStringLiteral("https://example.org/x.txt")), a}));
    ASSERT_TRUE(drop(content()->dropZone(), {b}));
    ASSERT_TRUE(waitUntil([&] { return state->selectedFiles().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return idle() && state->suggestions().size() == 2; }));
    // Added files go in front of those already listed, so the later drop comes first.
    EXPECT_EQ(apptest::names(state->selectedFiles()), (QStringList{"b.txt", "a.txt"}));
}

TEST_F(WindowTest, SelectFilesAndAddMoreFilesUseTheFilePanel) {
    // The answer has to be in place before the click, because the fake panel hands it out when the
    // button asks for files.
    panels.nextFiles = QList<QUrl>{file("a.txt"), file("b.txt")};
    findButton(QStringLiteral("Select Files"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && state->filteredSuggestions().size() == 2; }));

    panels.nextFiles = QList<QUrl>{file("c.txt")};
    findButton(QStringLiteral("Add More Files"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && state->suggestions().size() == 3; }));
    EXPECT_EQ(apptest::names(state->suggestions()).first(), QStringLiteral("c.txt"));

    findButton(QStringLiteral("Manage Categories"))->click();
    ASSERT_NE(ui::SettingsWindow::current(), nullptr);
    ui::SettingsWindow::current()->close();
}

TEST(FilePanelsTest, PickersAreConfiguredForFilesAndForOneFolder) {
    // Made without a parent, the dialogs have no other owner, so the smart pointers delete them.
    std::unique_ptr<QFileDialog> files(ui::FilePanels::createFilePickerPanel(nullptr));
    std::unique_ptr<QFileDialog> again(ui::FilePanels::createFilePickerPanel(nullptr));
    EXPECT_NE(files.get(), again.get());
    EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(files->labelText(QFileDialog::Accept), QStringLiteral("Add"));
    EXPECT_TRUE(files->testOption(QFileDialog::ReadOnly));
    // Exactly one filter, so the patterns checked below are looked for in the whole of what the
    // dialog offers.
    ASSERT_EQ(files->nameFilters().size(), 1);
    const QString filter = files->nameFilters().first();
    for (const char* pattern : {"*.pdf", "*.docx", "*.xlsx", "*.pptx", "*.epub", "*.md", "*.png", "*.heic"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
    EXPECT_FALSE(filter.contains(QLatin1String("*.exe")));

    std::unique_ptr<QFileDialog> folder(ui::FilePanels::createFolderPickerPanel(nullptr));
    EXPECT_EQ(folder->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folder->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(folder->testOption(QFileDialog::ReadOnly));  // new folders allowed
    EXPECT_EQ(folder->labelText(QFileDialog::Accept), QStringLiteral("Select"));
    EXPECT_EQ(folder->windowTitle(), QStringLiteral("Select a destination folder"));
    for (QFileDialog* dialog : {files.get(), folder.get()})
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));  // reachable by screen readers
}

// A picker leaves the window usable: it is shown without a modal state, each
// call makes a new one, the choice arrives with its answer, and Cancel
// answers nothing. Closed, it is gone.
TEST(FilePanelsTest, PickersDoNotBlockAndAnswerOnlyAChoice) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A real file is needed, since a dialog set to existing files does not accept a name that is
    // not on disk.
    const QUrl chosen = apptest::makeFile(folder.filePath(QStringLiteral("a.txt")), "content");
    QWidget window;
    window.show();
    ui::FilePanels panels(&window);
    QList<QList<QUrl>> answers;
    // Both pickers report to the same list, so an answer from the cancelled one would show up in
    // the final comparison.
    const auto record = [&](const QList<QUrl>& urls) { answers << urls; };

    panels.chooseFiles(record);
    panels.chooseFolder(record);
    // Children are listed in the order they were made: the file picker is first, the folder picker
    // second.
    const QList<QFileDialog*> open = window.findChildren<QFileDialog*>();
    ASSERT_EQ(open.size(), 2);
    for (QFileDialog* dialog : open) {
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window.isEnabled());

    // The guarded pointers become null when the dialogs are deleted, which is how the wait below
    // sees that both are gone.
    QPointer<QFileDialog> cancelled = open[1];
    cancelled->reject();
    QPointer<QFileDialog> files = open[0];
    files->setDirectory(folder.path());
    files->selectFile(chosen.toLocalFile());
    // The file dialog's own accept function is protected, while the base class has it public. The
    // call is virtual, so the file dialog's version still runs.
    static_cast<QDialog*>(files.data())->accept();  // the "Add" button
    ASSERT_TRUE(waitUntil([&] { return cancelled.isNull() && files.isNull(); }));
    EXPECT_EQ(answers, QList<QList<QUrl>>{{chosen}});
}

}  // namespace
