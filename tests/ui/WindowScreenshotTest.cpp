#include "UiTestSupport.h"

#include "ui/Theme.h"

using namespace sorvane;
using namespace sorvane::uitest;

namespace {

TEST_F(WindowTest, ScreenshotsOfTheEmptyWindowAndOfSuggestions) {
    screenshot(QStringLiteral("main-empty"));

    fake->categories[QStringLiteral("invoice-march.pdf")] = QStringLiteral("Finance & Invoices");
    listFiles({file("invoice-march.pdf"), file("notes.txt"), file("holiday.png"), file("budget.xlsx")});
    const auto rows = state->suggestions();
    state->selectAlternativeCategory(rows[1].id, QStringLiteral("Work & Projects"));
    // One moved row and one whose file went missing.
    state->moveSingleFile(rows[0]);
    QFile::remove(rows[3].file.url.toLocalFile());
    state->moveSingleFile(rows[3]);
    ASSERT_TRUE(waitUntil([&] { return state->recentMoves().size() == 1 && !state->suggestions()[3].fileExists; }));
    screenshot(QStringLiteral("main-suggestions"));
}

TEST_F(WindowTest, ScreenshotOfSuggestionsInTheDarkAppearance) {
    QApplication::setPalette(darkPalette());
    listFiles({file("invoice-march.pdf"), file("notes.txt"), file("holiday.png")});
    screenshot(QStringLiteral("main-suggestions-dark"));
    window->close();
}

}  // namespace
