/*
 * Puts the main window into its empty, suggesting and classifying states and saves a picture of
 * each, some in a dark palette. A fake classifier supplies the answers: tests set its categories
 * and delay before handing files to the state object, and a long delay holds the window in its
 * busy state. Tests that change the application palette put the standard one back, because it is
 * shared by the whole process.
 */
#include "UiTestSupport.h"

#include "ui/Theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QStyle>

#include <algorithm>

using namespace sorvane;
using namespace sorvane::uitest;

namespace {

TEST_F(WindowTest, ScreenshotsOfTheEmptyWindowAndOfSuggestions) {
    screenshot(QStringLiteral("main-empty"));

    fake->categories[QStringLiteral("invoice-march.pdf")] = QStringLiteral("Finance & Invoices");
    listFiles({file("invoice-march.pdf"), file("notes.txt"), file("holiday.png"), file("budget.xlsx")});
    // A copy from before the moves, so the wait below has to ask the state again to see the
    // changed flag.
    const auto rows = state->suggestions();
    state->selectAlternativeCategory(rows[1].id, QStringLiteral("Work & Projects"));
    // One moved row and one whose file went missing.
    state->moveSingleFile(rows[0]);
    // With its file gone the fourth row cannot be moved, hence one recent move for two requests.
    QFile::remove(rows[3].file.url.toLocalFile());
    state->moveSingleFile(rows[3]);
    ASSERT_TRUE(
        waitUntil([&] { return state->recentMoves().size() == 1 && !state->suggestions()[3].fileExists; }));
    screenshot(QStringLiteral("main-suggestions"));
}

// While the first files are classified the header, status and progress keep
// to the top of the window instead of spreading over it.
TEST_F(WindowTest, HeaderKeepsToTheTopWhileTheFirstFilesAreClassified) {
    // Far longer than the 400 ms wait, so the file is still in work when the picture is taken and
    // the positions are measured.
    fake->defaultDelayMs = 5000;
    state->handleDroppedFiles({file("slow.txt")});
    ASSERT_TRUE(waitUntil([&] { return state->isProcessing(); }));
    QTest::qWait(400);  // past the header's transition
    screenshot(QStringLiteral("main-classifying"));
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    const auto title = std::find_if(labels.begin(), labels.end(),
                                    [](QLabel* l) { return l->text() == QStringLiteral("Files to organize"); });
    ASSERT_NE(title, labels.end());
    EXPECT_LT((*title)->mapTo(window.get(), QPoint(0, 0)).y(), 120);
    const QList<QProgressBar*> bars = window->findChildren<QProgressBar*>();
    for (QProgressBar* bar : bars) {
        if (!bar->isVisible()) continue;
        EXPECT_LT(bar->mapTo(window.get(), QPoint(0, 0)).y(), 200);
    }
    state->clearAll();
}

TEST_F(WindowTest, ScreenshotOfARunningBatchInTheDarkAppearance) {
    QApplication::setPalette(darkPalette());
    listFiles({file("invoice-march.pdf"), file("notes.txt")});
    // Raised once two files are listed, so slow.txt alone is held back beside finished rows.
    fake->defaultDelayMs = 5000;
    state->handleAdditionalFiles({file("slow.txt")});
    ASSERT_TRUE(waitUntil([&] { return state->isProcessingNewFiles(); }));
    QTest::qWait(400);  // the spinner and the status line have faded in
    screenshot(QStringLiteral("main-classifying-dark"));
    state->clearAll();
    window->close();
    QApplication::setPalette(QApplication::style()->standardPalette());
}

TEST_F(WindowTest, ScreenshotOfSuggestionsInTheDarkAppearance) {
    QApplication::setPalette(darkPalette());
    listFiles({file("invoice-march.pdf"), file("notes.txt"), file("holiday.png")});
    screenshot(QStringLiteral("main-suggestions-dark"));
    window->close();
    QApplication::setPalette(QApplication::style()->standardPalette());
}

}  // namespace
