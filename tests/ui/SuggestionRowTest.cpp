#include "UiTestSupport.h"

#include "model/CategoryManager.h"
#include "ui/main/FileListView.h"
#include "ui/main/FileThumbnailView.h"
#include "ui/main/RowControls.h"
#include "ui/main/SuggestionRowView.h"
#include "ui/main/SuggestionsView.h"

#include <QAccessible>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

using namespace sorvane;
using namespace sorvane::uitest;
using ui::BadgeSpec;
using ui::Colour;
using ui::TextStyle;
using ui::DesktopActions::Kind;

namespace {

class RowTest : public WindowTest {
protected:
    ui::SuggestionsView* list() const { return content()->fileList()->suggestionsView(); }

    ui::SuggestionRowView* row(const QString& name) const {
        for (ui::SuggestionRowView* r : list()->rows()) {
            if (r->suggestion().file.name == name) return r;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return nullptr;
    }

    QStringList rowNames() const {
        QStringList names;
        for (ui::SuggestionRowView* r : list()->rows()) names << r->suggestion().file.name;
        return names;
    }

    // Changes one suggestion in the state, as an action would, and waits for
    // the row to show it.
    template <typename Fn>
    void edit(const QString& name, Fn change) {
        QList<FileSuggestion> all = state->suggestions();
        for (FileSuggestion& s : all) {
            if (s.file.name == name) change(s);
        }
        state->setSuggestions(all);
        settle();
    }

    // Lets the state's immediate filter run and the rows follow it, then
    // waits until the window's layout is at rest. A new width reaches a row's
    // folder line over several turns of the event loop (the row's widths
    // follow its own width, which they held until then), and a busy machine
    // stretches those turns past any fixed wait. A layout that never comes to
    // rest is a fault of its own: the bound on the wait is far past what any
    // load makes of a few turns.
    void settle() {
        QTest::qWait(30);
        const auto geometries = [this] {
            QList<QPair<const QWidget*, QRect>> all;
            for (const QWidget* widget : window->findChildren<QWidget*>())
                all.append({widget, widget->geometry()});
            return all;
        };
        auto last = geometries();
        QStringList moving;
        QElapsedTimer clock;
        clock.start();
        int still = 0;
        while (still < 3 && clock.elapsed() < 30000) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            auto now = geometries();
            moving.clear();
            for (qsizetype i = 0; i < now.size(); ++i) {
                if (i >= last.size() || now[i] != last[i]) {
                    moving << QString::fromLatin1(now[i].first->metaObject()->className()) + QLatin1Char(' ') +
                                  now[i].first->objectName();
                }
            }
            still = now == last ? still + 1 : 0;
            last = std::move(now);
        }
        if (still < 3) {
            ADD_FAILURE() << "the layout did not come to rest within 30 s; still moving: "
                          << moving.join(QStringLiteral(", ")).toStdString();
        }
    }

    // Runs a click whose work the state starts later, and waits until the
    // history has been published.
    void clickAndWait(QAbstractButton* button) {
        QSignalSpy moves(state.get(), &AppState::recentMovesChanged);
        button->click();
        ASSERT_TRUE(moves.wait(5000));
        settle();
    }

    QString categoryFolder(const QString& name) const {
        return state->settingsManager().getBaseDirectory(name).toLocalFile();
    }
};

// ---- Badge --------------------------------------------------------------------

TEST(BadgeSpecTest, FirstMatchingRuleWithBoundaries) {
    struct Case {
        const char* label;
        bool exists = true, atDestination = false, readable = true, english = true, custom = false;
        double confidence = 0.8;
        bool visible = true;
        std::optional<Colour> dot;
        const char* text = "";
        TextStyle style = TextStyle::Caption2;
    };
    const Case cases[] = {
        {"missing wins", false, true, false, false, false, 0.2, true, Colour::Red, "Not found"},
        {"at destination", true, true, true, true, false, 0.2, true, Colour::Red,
         "Already exists\nat destination"},
        {"unreadable", true, false, false, true, false, 0.9, true, Colour::Yellow, "Unreadable",
         TextStyle::Footnote},
        {"not English beats custom", true, false, true, false, true, 0.2, true, Colour::Yellow, "Lang limited"},
        {"custom hides confidence", true, false, true, true, true, 0.2, false, std::nullopt, ""},
        {"0.0", true, false, true, true, false, 0.0, true, Colour::Orange, "0% conf."},
        {"0.29", true, false, true, true, false, 0.29, true, Colour::Orange, "28% conf."},
        {"0.5", true, false, true, true, false, 0.5, true, Colour::Orange, "50% conf."},
        {"just above 0.5", true, false, true, true, false, 0.5000001, true, Colour::Yellow, "50% conf."},
        {"0.55", true, false, true, true, false, 0.55, true, Colour::Yellow, "55% conf."},
        {"0.57", true, false, true, true, false, 0.57, true, Colour::Yellow, "56% conf."},
        {"0.58", true, false, true, true, false, 0.58, true, Colour::Yellow, "57% conf."},
        {"0.63", true, false, true, true, false, 0.63, true, Colour::Yellow, "63% conf."},
        {"just above 0.63", true, false, true, true, false, 0.6300001, true, std::nullopt, "63% conf."},
        {"0.64", true, false, true, true, false, 0.64, true, std::nullopt, "64% conf."},
        {"1.0", true, false, true, true, false, 1.0, true, std::nullopt, "100% conf."},
    };
    for (const Case& c : cases) {
        FileSuggestion s;
        s.fileExists = c.exists;
        s.fileExistsAtDestination = c.atDestination;
        s.isContentReadable = c.readable;
        s.isEnglish = c.english;
        s.confidence = c.confidence;
        if (c.custom) {
            s.customDestination = QUrl::fromLocalFile(QStringLiteral("/srv/a/Invoices"));
            s.customDestinationName = QStringLiteral("Invoices");
            s.activeDestinationName = QStringLiteral("Custom:Invoices");
        }
        const BadgeSpec shown = BadgeSpec::of(s);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(shown.visible, c.visible);
        if (!c.visible) continue;
        EXPECT_EQ(shown.dot, c.dot);
        EXPECT_EQ(shown.text, QString::fromUtf8(c.text));
        EXPECT_EQ(shown.style, c.style);
        EXPECT_EQ(shown.spacing, c.style == TextStyle::Footnote ? 4 : (c.dot ? 3 : 0));
    }
}

TEST_F(RowTest, BadgeAndButtonFollowTheRowsFlags) {
    listFiles({file("a.txt")});
    edit("a.txt", [](FileSuggestion& s) { s.confidence = 0.57; });
    ui::SuggestionRowView* r = row("a.txt");
    EXPECT_EQ(r->badge()->textLabel()->text(), QStringLiteral("56% conf."));
    EXPECT_TRUE(r->badge()->dotLabel()->isVisibleTo(r));
    EXPECT_EQ(r->actionButton()->text(), QStringLiteral("Move"));
    EXPECT_TRUE(r->actionButton()->isEnabled());

    edit("a.txt", [](FileSuggestion& s) { s.isContentReadable = false; });
    r = row("a.txt");
    EXPECT_EQ(r->badge()->textLabel()->text(), QStringLiteral("Unreadable"));
    EXPECT_EQ(r->badge()->textLabel()->font().pixelSize(), ui::Theme::font(TextStyle::Footnote).pixelSize());

    edit("a.txt", [](FileSuggestion& s) { s.fileExistsAtDestination = true; });
    EXPECT_EQ(row("a.txt")->badge()->textLabel()->text(), QStringLiteral("Already exists\nat destination"));
    EXPECT_FALSE(row("a.txt")->actionButton()->isEnabled());

    edit("a.txt", [](FileSuggestion& s) { s.fileExists = false; });
    r = row("a.txt");
    EXPECT_EQ(r->badge()->textLabel()->text(), QStringLiteral("Not found"));
    EXPECT_FALSE(r->actionButton()->isEnabled());
    EXPECT_TRUE(r->thumbnail()->isMissing());
    EXPECT_EQ(r->nameButton()->textColour(), ui::Theme::textColour(Colour::Gray));
    EXPECT_EQ(r->destinationButton()->textColour(), ui::Theme::textColour(Colour::Gray));
    EXPECT_EQ(r->categoryChips().first()->dot(), ui::Theme::colour(Colour::Gray));

    // A moved file whose copy went missing: Revert, disabled.
    edit("a.txt", [](FileSuggestion& s) { s.file.isMoved = true; });
    EXPECT_EQ(row("a.txt")->actionButton()->text(), QStringLiteral("Revert"));
    EXPECT_FALSE(row("a.txt")->actionButton()->isEnabled());
}

// A file named while it is not there gets its row, "Not found"; a moved file
// that an editor saved by renaming a new file over it keeps its row as it was:
// its Revert is refused, and a file is there, so it is not "Not found".
TEST_F(RowTest, RowsSayNotFoundOnlyWhenNoFileIsThere) {
    listFiles({QUrl::fromLocalFile(inbox.filePath("gone.pdf")), file("a.txt")});
    ui::SuggestionRowView* missing = row("gone.pdf");
    EXPECT_EQ(missing->badge()->textLabel()->text(), QStringLiteral("Not found"));
    EXPECT_EQ(missing->actionButton()->text(), QStringLiteral("Move"));
    EXPECT_FALSE(missing->actionButton()->isEnabled());
    EXPECT_TRUE(missing->thumbnail()->isMissing());
    EXPECT_EQ(missing->nameButton()->textColour(), ui::Theme::textColour(Colour::Gray));

    clickAndWait(row("a.txt")->actionButton());
    const QString moved = categoryFolder("Documents") + QStringLiteral("/a.txt");
    makeFile(moved + QStringLiteral(".tmp"), "edited");
    ASSERT_EQ(::rename(QFile::encodeName(moved + QStringLiteral(".tmp")).constData(),
                       QFile::encodeName(moved).constData()),
              0);
    clickAndWait(row("a.txt")->actionButton());

    ui::SuggestionRowView* replaced = row("a.txt");
    EXPECT_EQ(replaced->actionButton()->text(), QStringLiteral("Revert"));
    EXPECT_TRUE(replaced->actionButton()->isEnabled());
    EXPECT_EQ(replaced->badge()->textLabel()->text(), QStringLiteral("80% conf."));
    EXPECT_FALSE(replaced->thumbnail()->isMissing());
    EXPECT_EQ(state->recentMoves().size(), 1);
    EXPECT_FALSE(QFile::exists(inbox.filePath("a.txt")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Destination file is no longer the moved file, not reverted: ") + moved));
}

// ---- Chips and destinations -----------------------------------------------------

TEST_F(RowTest, ChipsNameTheTopCategoriesAndMarkTheActiveOne) {
    listFiles({file("a.txt"), file("b.txt")});
    const QStringList seven = {"Documents", "Work & Projects", "Finance & Invoices", "Travel", "Health", "Home",
                               "Fun"};
    edit("a.txt", [&](FileSuggestion& s) {
        s.topCategories.clear();
        for (const QString& name : seven) s.topCategories << FakeClassifier::result(name, 0.3);
    });
    edit("b.txt", [](FileSuggestion& s) { s.topCategories = s.topCategories.mid(0, 1); });

    QStringList shown;
    QList<bool> dots;
    for (ui::ChipButton* chip : row("a.txt")->categoryChips()) {
        shown << chip->text();
        dots << chip->dot().has_value();
    }
    EXPECT_EQ(shown, seven.mid(0, 5));
    EXPECT_EQ(dots, (QList<bool>{true, false, false, false, false}));
    EXPECT_TRUE(row("a.txt")->chipLine()->isVisibleTo(row("a.txt")));
    EXPECT_FALSE(row("b.txt")->chipLine()->isVisibleTo(row("b.txt")));  // custom button included
    EXPECT_FALSE(row("a.txt")->customChip()->isVisibleTo(row("a.txt")));

    // Without an active name no chip has a dot and the folder follows the category.
    edit("a.txt", [](FileSuggestion& s) {
        s.activeDestinationName.reset();
        s.categoryName = QStringLiteral("Travel");
    });
    for (ui::ChipButton* chip : row("a.txt")->categoryChips()) EXPECT_FALSE(chip->dot().has_value());
    EXPECT_EQ(row("a.txt")->destinationButton()->text(), categoryFolder("Travel"));

    // A chip click takes that category.
    row("a.txt")->categoryChips()[1]->click();
    settle();
    EXPECT_EQ(state->suggestions().first().activeDestinationName, QStringLiteral("Work & Projects"));
    EXPECT_EQ(row("a.txt")->destinationButton()->text(), categoryFolder("Work & Projects"));
    EXPECT_TRUE(row("a.txt")->categoryChips()[1]->dot().has_value());
    EXPECT_TRUE(row("a.txt")->categoryChips()[1]->isChecked());
}

// Assistive technologies reach a chip through its actions: each of them
// chooses the chip's category, and exactly one chip reports checked.
TEST_F(RowTest, EveryAccessibleActionOfAChipChoosesItsCategory) {
    listFiles({file("a.txt")});
    const QStringList three = {"Documents", "Travel", "Finance & Invoices"};
    edit("a.txt", [&](FileSuggestion& s) {
        s.topCategories.clear();
        for (const QString& name : three) s.topCategories << FakeClassifier::result(name, 0.3);
    });
    const auto checkedChips = [&] {
        QStringList checked;
        for (ui::ChipButton* chip : row("a.txt")->categoryChips()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chip);
            if (face->state().checkable && face->state().checked) checked << face->text(QAccessible::Name);
        }
        return checked;
    };
    EXPECT_EQ(checkedChips(), QStringList{"Documents"});

    for (const auto& [action, index] : {std::pair{QAccessibleActionInterface::toggleAction(), 1},
                                        std::pair{QAccessibleActionInterface::pressAction(), 2}}) {
        SCOPED_TRACE(action.toStdString());
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(row("a.txt")->categoryChips()[index]);
        ASSERT_NE(face->actionInterface(), nullptr);
        EXPECT_TRUE(face->actionInterface()->actionNames().contains(action));
        face->actionInterface()->doAction(action);
        ASSERT_TRUE(
            waitUntil([&] { return state->suggestions().first().activeDestinationName == three[index]; }));
        settle();
        EXPECT_EQ(checkedChips(), QStringList{three[index]});
        EXPECT_EQ(row("a.txt")->destinationButton()->text(), categoryFolder(three[index]));
    }
}

TEST_F(RowTest, CustomFolderChipAndButton) {
    listFiles({file("a.txt")});
    const QString folder = home.home() + QStringLiteral("/Archive/Invoices");
    panels.nextFolder = QList<QUrl>{QUrl::fromLocalFile(folder)};
    ui::SuggestionRowView* r = row("a.txt");
    EXPECT_EQ(r->customFolderButton()->accessibleName(), QStringLiteral("Choose Custom Folder"));
    r->customFolderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return row("a.txt")->customChip()->isVisibleTo(row("a.txt")); }));
    QCoreApplication::processEvents();

    r = row("a.txt");
    EXPECT_EQ(r->customChip()->text(), QStringLiteral("Invoices"));
    EXPECT_EQ(r->customChip()->dot(), ui::Theme::colour(Colour::Blue));
    EXPECT_EQ(r->destinationButton()->text(), folder);
    EXPECT_FALSE(r->badge()->isVisibleTo(r));  // no confidence for a custom folder
    for (ui::ChipButton* chip : r->categoryChips()) EXPECT_FALSE(chip->dot().has_value());

    // Back to a category: the custom chip stays, without its dot.
    r->categoryChips()[2]->click();
    settle();
    r = row("a.txt");
    EXPECT_TRUE(r->customChip()->isVisibleTo(r));
    EXPECT_FALSE(r->customChip()->dot().has_value());
    EXPECT_TRUE(r->categoryChips()[2]->dot().has_value());
    EXPECT_EQ(r->destinationButton()->text(), categoryFolder("Finance & Invoices"));
    EXPECT_TRUE(r->badge()->isVisibleTo(r));

    r->customChip()->click();
    settle();
    EXPECT_EQ(row("a.txt")->destinationButton()->text(), folder);

    // A move goes into the custom folder.
    clickAndWait(row("a.txt")->actionButton());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/a.txt")));
}

// A category's folder changed on the category page (or by anything else that
// writes the categories file) shows on the rows without the main window being
// activated again, and Move files into the folder the row shows.
TEST_F(RowTest, RowsFollowTheCategoriesFileAndMoveWhereTheyShow) {
    listFiles({file("a.txt")});
    const QString before = row("a.txt")->destinationButton()->text();
    CategoryManager manager;
    QCoro::waitFor(manager.loadCategories());
    const QString changed = home.home() + QStringLiteral("/Filed/Papers");
    ASSERT_NE(before, changed);
    QCoro::waitFor(manager.updateCategory(QStringLiteral("Documents"), std::nullopt, changed));
    ASSERT_TRUE(waitUntil([&] { return row("a.txt")->destinationButton()->text() == changed; }))
        << row("a.txt")->destinationButton()->text().toStdString();

    clickAndWait(row("a.txt")->actionButton());
    EXPECT_TRUE(QFile::exists(changed + QStringLiteral("/a.txt")));
    EXPECT_EQ(row("a.txt")->destinationButton()->text(), changed);
}

// ---- Move and Revert -------------------------------------------------------------

TEST_F(RowTest, MoveThenRevertOnARow) {
    const QUrl source = file("a.txt");
    listFiles({source});
    const QString target = categoryFolder("Documents") + QStringLiteral("/a.txt");

    clickAndWait(row("a.txt")->actionButton());
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(source.toLocalFile()));
    ui::SuggestionRowView* r = row("a.txt");
    EXPECT_EQ(r->actionButton()->text(), QStringLiteral("Revert"));
    EXPECT_TRUE(r->thumbnail()->isMoved());
    EXPECT_EQ(ui::FileThumbnailView::badgeSymbol(true, true), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(findButton(QStringLiteral("Revert All Files")) != nullptr);
    EXPECT_TRUE(findButton(QStringLiteral("Move All Files")) == nullptr);

    clickAndWait(row("a.txt")->actionButton());
    EXPECT_TRUE(QFile::exists(source.toLocalFile()));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(row("a.txt")->actionButton()->text(), QStringLiteral("Move"));
    EXPECT_FALSE(row("a.txt")->thumbnail()->isMoved());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(RowTest, TwoQuickClicksMoveOrRevertOnce) {
    const QUrl source = file("a.txt", "original");
    listFiles({source, file("b.txt")});
    const QString target = categoryFolder("Documents") + QStringLiteral("/a.txt");

    // The button stays enabled while its task runs: the second click comes
    // before the first has done anything.
    QPushButton* move = row("a.txt")->actionButton();
    QSignalSpy history(state.get(), &AppState::recentMovesChanged);
    move->click();
    move->click();
    ASSERT_TRUE(waitUntil([&] { return history.count() >= 1; }));
    QTest::qWait(50);
    ASSERT_EQ(state->recentMoves().size(), 1);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(row("a.txt")->suggestion().fileExistsAtDestination);
    EXPECT_TRUE(row("a.txt")->suggestion().fileExists);

    QPushButton* revert = row("a.txt")->actionButton();
    ASSERT_EQ(revert->text(), QStringLiteral("Revert"));
    revert->click();
    revert->click();
    ASSERT_TRUE(waitUntil([&] { return state->recentMoves().isEmpty(); }));
    QTest::qWait(50);
    QFile back(source.toLocalFile());
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "original");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(row("a.txt")->actionButton()->text(), QStringLiteral("Move"));
    EXPECT_TRUE(row("a.txt")->suggestion().fileExists);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// ---- Clicks on the row's texts --------------------------------------------------

TEST_F(RowTest, NameFolderAndThumbnailClicksAskTheDesktop) {
    const QUrl source = file("a.txt");
    listFiles({source});
    const QUrl destination = QUrl::fromLocalFile(categoryFolder("Documents") + QStringLiteral("/a.txt"));
    const QUrl sourceFolder = QUrl::fromLocalFile(inbox.path());
    const QUrl destinationFolder = QUrl::fromLocalFile(categoryFolder("Documents"));

    auto clicks = [&] {
        desktopCalls.clear();
        ui::SuggestionRowView* r = row("a.txt");
        r->thumbnail()->click();
        r->nameButton()->click();
        r->sourceButton()->click();
        r->destinationButton()->click();
        std::vector<std::pair<Kind, QUrl>> calls;
        for (const auto& call : desktopCalls) calls.emplace_back(call.kind, call.url);
        return calls;
    };
    using Calls = std::vector<std::pair<Kind, QUrl>>;
    EXPECT_EQ(clicks(), (Calls{{Kind::Preview, source},
                               {Kind::Preview, source},
                               {Kind::Reveal, source},
                               {Kind::OpenFolder, destinationFolder}}));

    clickAndWait(row("a.txt")->actionButton());
    EXPECT_EQ(clicks(), (Calls{{Kind::Preview, destination},
                               {Kind::Preview, destination},
                               {Kind::Reveal, source},
                               {Kind::Reveal, destination}}));

    edit("a.txt", [](FileSuggestion& s) { s.fileExists = false; });
    EXPECT_EQ(clicks()[2], std::make_pair(Kind::OpenFolder, sourceFolder));
}

// ---- The list ----------------------------------------------------------------------

TEST_F(RowTest, SearchFieldFiltersTheRowsAndLeavesTheBarAlone) {
    listFiles({file("invoice.txt"), file("notes.txt"), file("report.txt")});
    QLineEdit* search = list()->searchField();
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search files..."));
    EXPECT_EQ(search->accessibleName(), QStringLiteral("Search files"));

    QTest::keyClicks(search, QStringLiteral("inv"));
    EXPECT_EQ(state->searchText(), QStringLiteral("inv"));
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{"invoice.txt"}; }));

    search->setText(QStringLiteral("zzz"));
    ASSERT_TRUE(waitUntil([&] { return rowNames().isEmpty(); }));
    EXPECT_TRUE(search->isVisible());
    EXPECT_TRUE(findButton(QStringLiteral("Move All Files"))->isEnabled());

    search->clear();
    ASSERT_TRUE(waitUntil([&] { return rowNames().size() == 3; }));
    EXPECT_EQ(rowNames(), apptest::names(state->suggestions()));
}

TEST_F(RowTest, BottomBarOffersMoveAllOrRevertAll) {
    listFiles({file("a.txt"), file("b.txt")});
    QAbstractButton* moveAll = findButton(QStringLiteral("Move All Files"));
    ASSERT_NE(moveAll, nullptr);
    EXPECT_TRUE(moveAll->isEnabled());
    for (const char* name : {"Add More Files", "Manage Categories", "Clear All"})
        EXPECT_NE(findButton(QString::fromLatin1(name)), nullptr) << name;

    // No row with its file in place and its target free: shown, disabled.
    QList<FileSuggestion> all = state->suggestions();
    all[0].fileExists = false;
    all[1].fileExistsAtDestination = true;
    state->setSuggestions(all);
    EXPECT_FALSE(moveAll->isEnabled());
    all[1].fileExistsAtDestination = false;
    state->setSuggestions(all);
    EXPECT_TRUE(moveAll->isEnabled());

    // A search hides a row; Move All still moves every movable one.
    list()->searchField()->setText(QStringLiteral("b.txt"));
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{"b.txt"}; }));
    QFile::remove(inbox.filePath("a.txt"));
    clickAndWait(moveAll);
    EXPECT_EQ(state->recentMoves().size(), 1);
    // a.txt is gone from its folder, so not every listed file is moved.
    EXPECT_NE(findButton(QStringLiteral("Move All Files")), nullptr);

    // Every listed file moved: Revert All, which brings them back.
    file("a.txt");
    all = state->suggestions();
    all[0].fileExists = true;
    state->setSuggestions(all);
    clickAndWait(findButton(QStringLiteral("Move All Files")));
    QAbstractButton* revertAll = findButton(QStringLiteral("Revert All Files"));
    ASSERT_NE(revertAll, nullptr);
    EXPECT_TRUE(revertAll->isEnabled());
    clickAndWait(revertAll);
    EXPECT_TRUE(QFile::exists(inbox.filePath("a.txt")) && QFile::exists(inbox.filePath("b.txt")));
    EXPECT_NE(findButton(QStringLiteral("Move All Files")), nullptr);
}

TEST_F(RowTest, RemoveByKeyAndByContextMenu) {
    listFiles({file("a.txt"), file("b.txt"), file("c.txt")});

    row("b.txt")->nameButton()->setFocus();
    QTest::keyClick(row("b.txt")->nameButton(), Qt::Key_Delete);
    EXPECT_EQ(apptest::names(state->selectedFiles()), (QStringList{"a.txt", "c.txt"}));
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{"a.txt", "c.txt"}; }));

    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Remove"));
        menu->actions().first()->trigger();
        menu->close();
    });
    ui::SuggestionRowView* a = row("a.txt");
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, a->rect().center(),
                                a->mapToGlobal(a->rect().center()));
    QCoreApplication::sendEvent(a, &menuEvent);
    EXPECT_EQ(apptest::names(state->selectedFiles()), (QStringList{"c.txt"}));
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{"c.txt"}; }));
    EXPECT_TRUE(QFile::exists(inbox.filePath("a.txt")));  // removed from the list, not from disk
}

TEST_F(RowTest, ReaddedFileTintsItsRowForAWhile) {
    const QUrl a = file("a.txt");
    listFiles({a, file("b.txt")});
    state->handleAdditionalFiles({a});
    EXPECT_TRUE(row("a.txt")->isHighlighted());
    EXPECT_FALSE(row("b.txt")->isHighlighted());
    ASSERT_TRUE(waitUntil([&] { return !row("a.txt")->isHighlighted(); }, 4000));
}

TEST_F(RowTest, RowsAreNamedGroupsWithNamedButtons) {
    listFiles({file("report.pdf")});
    ui::SuggestionRowView* r = row("report.pdf");
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(r);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("report.pdf"));

    QAccessibleInterface* thumb = QAccessible::queryAccessibleInterface(r->thumbnail());
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->role(), QAccessible::Button);
    EXPECT_FALSE(thumb->text(QAccessible::Name).isEmpty());
    ASSERT_NE(thumb->actionInterface(), nullptr);
    desktopCalls.clear();
    thumb->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(desktopCalls.size(), 1u);
    EXPECT_EQ(desktopCalls[0].kind, Kind::Preview);

    // Buttons and labels are known by their visible texts.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(r->nameButton())->text(QAccessible::Name),
              QStringLiteral("report.pdf"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(r->actionButton())->text(QAccessible::Name),
              QStringLiteral("Move"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(r->badge()->textLabel())->text(QAccessible::Name),
              QStringLiteral("80% conf."));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(r->customFolderButton())->text(QAccessible::Name),
              QStringLiteral("Choose Custom Folder"));
    EXPECT_EQ(ui::FileThumbnailView::symbolName(FileType::pdf), QStringLiteral("doc.richtext"));
}

// "&" in a file or category name is text: assistive technologies hear it, and
// it makes no Alt shortcut.
TEST_F(RowTest, AmpersandsInNamesAreReadAsWritten) {
    listFiles({file("Q&A notes.txt")});
    edit("Q&A notes.txt", [](FileSuggestion& s) {
        s.topCategories = {FakeClassifier::result(QStringLiteral("Finance & Invoices"), 0.6)};
        s.activeDestinationName = QStringLiteral("Finance & Invoices");
    });
    ui::SuggestionRowView* r = row("Q&A notes.txt");
    const auto nameOf = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    EXPECT_EQ(r->nameButton()->text(), QStringLiteral("Q&A notes.txt"));
    EXPECT_EQ(nameOf(r->nameButton()), QStringLiteral("Q&A notes.txt"));
    ui::ChipButton* finance = nullptr;
    for (ui::ChipButton* chip : r->categoryChips()) {
        if (chip->text() == QStringLiteral("Finance & Invoices")) finance = chip;
    }
    ASSERT_NE(finance, nullptr);
    EXPECT_EQ(nameOf(finance), QStringLiteral("Finance & Invoices"));
    EXPECT_EQ(nameOf(r->destinationButton()), categoryFolder("Finance & Invoices"));
    EXPECT_TRUE(r->nameButton()->shortcut().isEmpty());
    EXPECT_TRUE(finance->shortcut().isEmpty());
}

// A deep source folder gives way first: it wraps onto a second line, which is
// cut in the middle so that its own name stays; the destination stays whole,
// and a destination too long for its share of the line wraps onto its second
// line before it is cut.
TEST_F(RowTest, DeepSourceGivesWayAndTheDestinationStaysReadable) {
    const QString deep = QStringLiteral(
        "a-rather-long-folder-name/another-long-folder-name/and-one-more-level/"
        "and-yet-another-level/the-inbox");
    ASSERT_TRUE(QDir().mkpath(inbox.filePath(deep)));
    listFiles({file(deep + QStringLiteral("/a.txt"))});
    window->resize(1280, 700);
    settle();
    ui::PlainButton* source = row("a.txt")->sourceButton();
    ui::PlainButton* destination = row("a.txt")->destinationButton();
    // Two lines, both drawn: the first from the path's start, the second cut
    // in the middle and ending with the folder's own name.
    const auto checkSource = [&](int windowWidth, bool cut) {
        SCOPED_TRACE(windowWidth);
        const QStringList lines = source->visibleLines(source->width());
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(source->text().startsWith(lines[0])) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains(QChar(0x2026))) << lines[0].toStdString();
        EXPECT_EQ(lines[1].contains(QChar(0x2026)), cut) << lines[1].toStdString();
        if (!cut) {
            EXPECT_EQ(lines.join(QString()), source->text());
        }
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("the-inbox"))) << lines[1].toStdString();
        EXPECT_GE(source->height(), source->heightForWidth(source->width()));
        EXPECT_GT(source->heightForWidth(source->width()), source->sizeHint().height());
    };
    checkSource(1280, false);
    EXPECT_EQ(destination->visibleLines(destination->width()), QStringList{destination->text()});
    EXPECT_GE(destination->width(), destination->sizeHint().width());

    // A destination longer than its two thirds: two lines, all of them shown.
    const QString far = home.home() + QStringLiteral(
                                          "/an-archive-folder-with-a-long-name/filed-by-category/"
                                          "by-year/twenty-twenty-four/Documents");
    CategoryManager manager;
    QCoro::waitFor(manager.loadCategories());
    QCoro::waitFor(manager.updateCategory(QStringLiteral("Documents"), std::nullopt, far));
    ASSERT_TRUE(waitUntil([&] { return row("a.txt")->destinationButton()->text() == far; }));
    settle();
    EXPECT_EQ(destination->visibleLines(destination->width()).size(), 2);
    EXPECT_GE(destination->height(), destination->heightForWidth(destination->width()));
    EXPECT_GT(source->width(), 40) << "the source keeps a third of the line";
    screenshot(QStringLiteral("main-deep-source-folder"));

    // At 800 px the source keeps its two lines within its third of the line.
    window->resize(800, 700);
    settle();
    checkSource(800, true);
    EXPECT_LE(source->width(), (row("a.txt")->nameButton()->width() + 2) / 3 + 1);
    EXPECT_EQ(destination->visibleLines(destination->width()).size(), 2);
    screenshot(QStringLiteral("main-deep-source-folder-800"));
    QApplication::setPalette(darkPalette());
    settle();
    screenshot(QStringLiteral("main-deep-source-folder-800-dark"));
    window->resize(1280, 700);
    settle();
    screenshot(QStringLiteral("main-deep-source-folder-dark"));
}

// A destination wraps only when it does not fit on its line: short folders
// stay on one line in a wide window, however the rows were shown before.
TEST_F(RowTest, DestinationThatFitsStaysOnOneLine) {
    window->resize(1920, 1000);
    fake->categories = {{QStringLiteral("a.txt"), QStringLiteral("WorkStuff")},
                        {QStringLiteral("b.txt"), QStringLiteral("Money")},
                        {QStringLiteral("c.txt"), QStringLiteral("Coursework2024")}};
    listFiles({file("a.txt"), file("b.txt"), file("c.txt")});
    // A badge that widens the trailing column, then the usual one again.
    edit("a.txt", [](FileSuggestion& s) { s.fileExistsAtDestination = true; });
    edit("a.txt", [](FileSuggestion& s) { s.fileExistsAtDestination = false; });
    settle();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        ui::PlainButton* destination = row(QLatin1String(name))->destinationButton();
        SCOPED_TRACE(destination->text().toStdString());
        ASSERT_TRUE(destination->text().endsWith(QStringLiteral("/Documents/") +
                                                 fake->categories.value(QLatin1String(name))));
        EXPECT_EQ(destination->visibleLines(destination->width()), QStringList{destination->text()});
        EXPECT_GE(destination->width(), destination->sizeHint().width());
    }
    screenshot(QStringLiteral("main-short-destinations-1920"));

    // Narrower, a destination wraps only when it does not fit beside the
    // source (the name spans the column the folder line has).
    for (const int width : {1000, 800}) {
        window->resize(width, 1000);
        settle();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            ui::SuggestionRowView* r = row(QLatin1String(name));
            const ui::PlainButton* destination = r->destinationButton();
            if (destination->visibleLines(destination->width()).size() == 1) continue;
            const int oneLine =
                r->sourceButton()->width() + r->arrow()->width() + 2 * 4 + destination->sizeHint().width();
            EXPECT_GT(oneLine, r->nameButton()->width()) << width << " " << name;
        }
    }
}

// Files handed over while the user types, or while a row's Move has the
// keyboard focus, leave the focus where it was, however many come: a Space
// meant for the field or the row must not reach "Move All Files".
TEST_F(RowTest, HandedOverRowsLeaveTheKeyboardFocusWhereItWas) {
    QList<QWidget*> focusedOnTheWay;
    const QObject watch;
    QObject::connect(qApp, &QApplication::focusChanged, &watch,
                     [&](QWidget*, QWidget* now) { focusedOnTheWay << now; });
    int made = 0;
    const auto handOver = [&](int count) {
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i)
            urls << file(QStringLiteral("handed-%1.txt").arg(made++, 3, 10, QChar('0')));
        const qsizetype expected = list()->rows().size() + count;
        focusedOnTheWay.clear();
        state->handleAdditionalFiles(urls);
        ASSERT_TRUE(waitUntil([&] { return idle() && list()->rows().size() == expected; }));
        settle();
    };
    listFiles({file("a.txt"), file("b.txt"), file("c.txt")});
    for (const int count : {3, 9, 20}) {
        SCOPED_TRACE(count);
        QLineEdit* search = list()->searchField();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral(".txt"));
        search->setCursorPosition(2);
        handOver(count);
        EXPECT_EQ(window->focusWidget(), static_cast<QWidget*>(search));
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(search));
        EXPECT_EQ(search->text(), QStringLiteral(".txt"));
        EXPECT_EQ(search->cursorPosition(), 2);
        EXPECT_TRUE(focusedOnTheWay.isEmpty());
        QTest::keyClick(search, Qt::Key_Space);
        EXPECT_EQ(search->text(), QStringLiteral(".t xt"));
        search->clear();

        QPushButton* move = row(QStringLiteral("b.txt"))->actionButton();
        move->setFocus();
        handOver(count);
        EXPECT_EQ(window->focusWidget(), static_cast<QWidget*>(move));
        EXPECT_TRUE(focusedOnTheWay.isEmpty());
    }
    EXPECT_TRUE(state->recentMoves().isEmpty());
}

// A row that leaves the list while one of its controls has the keyboard focus
// hands it to the same control of the row that takes its place, else of the
// row before it, else to the search field: never to an action on many files.
TEST_F(RowTest, AFocusedRowThatLeavesHandsTheFocusToANeighbour) {
    using Part = QWidget* (*)(ui::SuggestionRowView*);
    const Part move = [](ui::SuggestionRowView* r) -> QWidget* { return r->actionButton(); };
    const Part name = [](ui::SuggestionRowView* r) -> QWidget* { return r->nameButton(); };
    struct Case {
        const char* label;
        const char* focusedRow;
        Part part;
        const char* search;     // the search that filters the row out; none: Delete removes it
        const char* neighbour;  // none: the search field
        QStringList left;
    };
    const QList<Case> cases = {
        {"removed, in the middle", "b.txt", move, nullptr, "c.txt", {"a.txt", "c.txt"}},
        {"removed, the last", "c.txt", name, nullptr, "b.txt", {"a.txt", "b.txt"}},
        {"filtered out, a row before it stays", "b.txt", move, "a.txt", "a.txt", {"a.txt"}},
        {"filtered out with every row", "a.txt", name, "zzz", nullptr, {}},
    };
    const QList<QWidget*> bulk{list()->moveAllButton(), list()->revertAllButton(), list()->clearAllButton()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        state->clearAll();
        list()->searchField()->clear();
        listFiles({file("a.txt"), file("b.txt"), file("c.txt")});
        QWidget* focused = c.part(row(QString::fromLatin1(c.focusedRow)));
        focused->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focused);
        QWidget* expected = c.neighbour != nullptr ? c.part(row(QString::fromLatin1(c.neighbour)))
                                                   : static_cast<QWidget*>(list()->searchField());
        QList<QWidget*> focusedOnTheWay;
        QObject watch;
        QObject::connect(qApp, &QApplication::focusChanged, &watch,
                         [&](QWidget*, QWidget* now) { focusedOnTheWay << now; });

        if (c.search == nullptr) {
            QTest::keyClick(focused, Qt::Key_Delete);
        } else {
            state->setSearchText(QString::fromLatin1(c.search));
        }
        ASSERT_TRUE(waitUntil([&] { return rowNames() == c.left; }));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), expected);
        EXPECT_EQ(focusedOnTheWay, QList<QWidget*>{expected});
        for (QWidget* action : bulk) EXPECT_FALSE(focusedOnTheWay.contains(action));
    }
}

// A Space on a row's Move or Revert that the state then refuses (the file
// vanished, its target is taken, the moved file is gone from the folder)
// disables the button under the focus; a change of the suggestion can hide a
// focused chip too. The focus goes to the nearest control of the same row,
// never down the chain to the next row or, after the last row, to "Move All
// Files", where a second Space would move every file. A button that stays
// enabled (Move turned Revert) keeps it.
TEST_F(RowTest, AFocusedButtonTheRowDisablesLeavesTheFocusInTheRow) {
    enum class Change { Vanished, TargetTaken, MovedFileGone, Moved, ChipsGoneAndMissing };
    struct Case {
        const char* label;
        const char* focusedRow;
        Change change;
        const char* text;  // the row's button's text after the change
        bool enabled;      // and whether it is enabled
    };
    const QList<Case> cases = {
        {"file vanished, the last row", "c.txt", Change::Vanished, "Move", false},
        {"file vanished, a middle row", "b.txt", Change::Vanished, "Move", false},
        {"target taken, the last row", "c.txt", Change::TargetTaken, "Move", false},
        {"target taken, a middle row", "b.txt", Change::TargetTaken, "Move", false},
        {"moved file gone, Revert, the last row", "c.txt", Change::MovedFileGone, "Revert", false},
        {"moved file gone, Revert, a middle row", "b.txt", Change::MovedFileGone, "Revert", false},
        {"moved: Revert in Move's place, the last row", "c.txt", Change::Moved, "Revert", true},
        {"moved: Revert in Move's place, a middle row", "b.txt", Change::Moved, "Revert", true},
        // The chip line goes while the focus is on a chip, and Move, the
        // next control, is disabled in the same change.
        {"chips gone, file missing, the last row", "c.txt", Change::ChipsGoneAndMissing, "Move", false},
        {"chips gone, file missing, a middle row", "b.txt", Change::ChipsGoneAndMissing, "Move", false},
    };
    const QList<QWidget*> bulk{list()->moveAllButton(), list()->revertAllButton(), list()->addMoreButton(),
                               list()->manageCategoriesButton(), list()->clearAllButton()};
    const auto target = [this](ui::SuggestionRowView* r) {
        return ui::SuggestionRowView::destinationFileURL(r->suggestion(), state->baseDirectoryLookup())
            .toLocalFile();
    };
    const auto space = [](QPushButton* button, const QString& text, bool enabled) {
        QTest::keyClick(button, Qt::Key_Space);
        return waitUntil([&] { return button->text() == text && button->isEnabled() == enabled; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // What the case before left at the targets.
        for (ui::SuggestionRowView* listed : list()->rows()) QFile::remove(target(listed));
        state->clearAll();
        const QStringList names{"a.txt", "b.txt", "c.txt"};
        QList<QUrl> urls;
        for (const QString& name : names) urls << file(name);
        listFiles(urls);
        const QString name = QString::fromLatin1(c.focusedRow);
        ui::SuggestionRowView* r = row(name);
        QPushButton* action = r->actionButton();
        QWidget* start = action;
        if (c.change == Change::ChipsGoneAndMissing) {
            ASSERT_GE(r->categoryChips().size(), 2);
            start = r->categoryChips().last();
        }
        start->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), start);
        switch (c.change) {
        case Change::Vanished: ASSERT_TRUE(QFile::remove(inbox.filePath(name))); break;
        case Change::TargetTaken: makeFile(target(r)); break;
        case Change::MovedFileGone:
            ASSERT_TRUE(space(action, QStringLiteral("Revert"), true));
            settle();
            ASSERT_EQ(QApplication::focusWidget(), action);
            ASSERT_TRUE(QFile::remove(target(r)));
            break;
        case Change::Moved:
        case Change::ChipsGoneAndMissing: break;
        }
        const qsizetype moves = state->recentMoves().size();
        QList<QWidget*> focusedOnTheWay;
        QObject watch;
        QObject::connect(qApp, &QApplication::focusChanged, &watch,
                         [&](QWidget*, QWidget* now) { focusedOnTheWay << now; });

        if (c.change == Change::ChipsGoneAndMissing) {
            edit(name, [](FileSuggestion& s) {
                s.topCategories.resize(1);
                s.fileExists = false;
            });
            ASSERT_TRUE(r->chipLine()->isHidden());
            ASSERT_FALSE(action->isEnabled());
        } else {
            ASSERT_TRUE(space(action, QString::fromLatin1(c.text), c.enabled));
        }
        settle();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        for (QWidget* control : bulk) EXPECT_FALSE(focusedOnTheWay.contains(control));
        EXPECT_TRUE(r->isAncestorOf(focused)) << focused->metaObject()->className();
        EXPECT_TRUE(focused->isVisible() && focused->isEnabled());
        if (c.enabled) {
            EXPECT_EQ(focused, static_cast<QWidget*>(action));
            EXPECT_TRUE(focusedOnTheWay.isEmpty());
        }
        // A second Space acts on the row's focused control only.
        const qsizetype after = state->recentMoves().size();
        EXPECT_EQ(after, moves + (c.change == Change::Moved ? 1 : 0));
        QTest::keyClick(focused, Qt::Key_Space);
        settle();
        EXPECT_LE(state->recentMoves().size(), after);
        for (const QString& other : names) {
            if (other != name) {
                EXPECT_TRUE(QFile::exists(inbox.filePath(other))) << other.toStdString();
            }
        }
    }
}

TEST_F(RowTest, ListIsNoTallerThanItsLimitAndScrolls) {
    QList<QUrl> many;
    for (int i = 0; i < 12; ++i) many << file(QStringLiteral("file-%1.txt").arg(i, 2, 10, QChar('0')));
    window->resize(1000, 1400);
    listFiles(many);
    QTest::qWait(20);
    EXPECT_LE(list()->list()->height(), ui::SuggestionsView::maxListHeight);
    EXPECT_GT(list()->list()->verticalScrollBar()->maximum(), 0);
}

// The list's rounded plate (the control background) shows behind the rows,
// not the window colour of the scroll area's content.
TEST_F(RowTest, ListPlateShowsBehindTheRows) {
    window->resize(1000, 1000);
    listFiles({file("a.txt")});
    QWidget* plate = list()->list()->parentWidget();
    const QImage image = plate->grab().toImage();
    const QPoint belowTheRows(plate->width() / 2, plate->height() - 12);
    ASSERT_GT(belowTheRows.y(), row("a.txt")->mapTo(plate, QPoint(0, row("a.txt")->height())).y());
    EXPECT_EQ(QColor(image.pixel(belowTheRows)).name(), ui::Theme::colour(Colour::ControlBackground).name());
    EXPECT_NE(ui::Theme::colour(Colour::ControlBackground).name(),
              ui::Theme::colour(Colour::Background).name());
}

// Added files are listed first; assistive technologies read the rows in the
// order they are shown.
TEST_F(RowTest, AccessibleOrderOfTheRowsIsTheOrderOnScreen) {
    listFiles({file("a.txt"), file("b.txt")});
    state->handleAdditionalFiles({file("c.txt")});
    ASSERT_TRUE(waitUntil([&] { return idle() && list()->rows().size() == 3; }));
    settle();
    QStringList onScreen;
    QList<ui::SuggestionRowView*> byPosition = list()->rows();
    std::sort(byPosition.begin(), byPosition.end(),
              [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    for (const auto* r : byPosition) onScreen << r->suggestion().file.name;
    ASSERT_EQ(onScreen.first(), QStringLiteral("c.txt"));

    QAccessibleInterface* host = QAccessible::queryAccessibleInterface(list()->rows().first()->parentWidget());
    QStringList read;
    for (int i = 0; i < host->childCount(); ++i) {
        if (host->child(i)->role() == QAccessible::Grouping &&
            !host->child(i)->text(QAccessible::Name).isEmpty())
            read << host->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(read, onScreen);
}

}  // namespace
