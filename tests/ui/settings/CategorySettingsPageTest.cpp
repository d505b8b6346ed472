/*
 * Checks the categories settings page against the file that holds its list: a test writes the
 * file, opens the page, presses its buttons and then compares rows, texts and file content. The
 * file has to be written before openPage, because the page reads it on opening; reopenPage makes
 * the same page load again. Delayed actions are collected in `scheduled` instead of being waited
 * for, so a test plays a timer by calling the stored action. The window tests at the end build
 * their own temporary home and application state and get the window from SettingsWindow::present.
 */
#include "SettingsTestSupport.h"

#include "app/AppState.h"
#include "model/CategoryManager.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsWindow.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QAccessible>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

using namespace sorvane;
using namespace sorvane::test;
using Status = Category::EmbeddingStatus;

namespace {

using SettingsPageTest = SettingsPageFixture;

// Builds a category with one description and a fixed UTC save time, so `seconds` alone decides its
// place in the newest-first list. A ready one is also given a single embedding of four values; for
// the other states none is added here.
Category categoryAt(const QString& name, qint64 seconds, Status status = Status::pending) {
    Category category = makeCategory(name, {QStringLiteral("About %1.").arg(name)}, status);
    category.updatedAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (status == Status::ready) category.embeddings = {std::vector<float>(4, 0.5f)};
    return category;
}

// Reads the middle pixel of the label's picture, where a dot has its full colour and no smoothed
// edge, so an exact comparison works. Image size and pixel position are both counted in device
// pixels, which keeps the centre right at any display scale.
QColor centreColour(const QLabel* label) {
    const QImage image = label->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

// No file is written beforehand, so opening the page has to produce the defaults and save them by
// itself.
TEST_F(SettingsPageTest, FirstStartListsTheDefaultsNewestFirstAndAllTemplates) {
    openPage();

    const QList<Category> saved = fileContent();
    ASSERT_EQ(namesOf(saved), coreNames());
    // The expected order is worked out from the saved times. The sort must be stable: defaults
    // with equal times have to stay in file order, as they do on the page.
    QList<Category> newestFirst = saved;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const Category& a, const Category& b) { return a.updatedAt > b.updatedAt; });
    EXPECT_EQ(categoryRowNames(), namesOf(newestFirst));
    EXPECT_EQ(templateRowNames(), templateNames());
    EXPECT_EQ(page->footerLabel()->text(), QStringLiteral("7 active, 8 templates"));
    EXPECT_EQ(page->resetButton()->text(), QStringLiteral("Reset to Default Categories"));
    EXPECT_EQ(page->addCategoryButton()->text(), QStringLiteral("Add New Category"));
    EXPECT_TRUE(page->errorMessage().isEmpty());
    EXPECT_FALSE(page->loadingIndicator()->isVisible());
    saveScreenshot(window.get(), QStringLiteral("settings-page"));
}

TEST_F(SettingsPageTest, LoadSortsNewestFirstKeepingEqualTimesInFileOrderWithoutWriting) {
    // B and D share the time 200, A and C share 100. Newest first gives B, D, A, C; a sort that is
    // not stable could swap either pair.
    writeFile({categoryAt(QStringLiteral("A"), 100), categoryAt(QStringLiteral("B"), 200),
               categoryAt(QStringLiteral("C"), 100), categoryAt(QStringLiteral("D"), 200)});
    // Kept as raw bytes, so a rewrite during loading would show even if it held the same
    // categories in another order.
    const QByteArray before = readBytes(cachePath());
    openPage();
    EXPECT_EQ(categoryRowNames(), (QStringList{"B", "D", "A", "C"}));
    EXPECT_EQ(readBytes(cachePath()), before);
    // The sorted order is the manager's own: its next save writes it.
    EXPECT_EQ(namesOf(page->categoryManager().categories()), (QStringList{"B", "D", "A", "C"}));
}

TEST_F(SettingsPageTest, WhileLoadingTheListAndFooterAreHidden) {
    openPage();
    // Both flags start with the value that fails the test, so a loading signal that does not
    // arrive is noticed as well.
    bool footerShownWhileLoading = true;
    bool indicatorShownWhileLoading = false;
    QObject::connect(&page->categoryManager(), &CategoryManager::isLoadingChanged, page, [&] {
        // The signal also reports the end of loading. Without this return that second call would
        // overwrite what was read while loading was under way.
        if (!page->categoryManager().isLoading()) return;
        footerShownWhileLoading = page->resetButton()->isVisible();
        indicatorShownWhileLoading = page->loadingIndicator()->isVisible();
    });
    reopenPage();
    EXPECT_FALSE(footerShownWhileLoading);
    EXPECT_TRUE(indicatorShownWhileLoading);
    EXPECT_TRUE(page->resetButton()->isVisible());
}

TEST_F(SettingsPageTest, ResetLabelAlertAndTemplatesFollowTheExactNames) {
    openPage();
    const QString shortMessage = QStringLiteral(
        "This will replace all custom categories with the default ones. Your current configuration will be "
        "backed up.");
    const QString longMessage = QStringLiteral(
        "This will reset to the new 7 core categories (Technology, Work, Finance, Travel, Education, Shopping, "
        "Documents). Template categories will be available to add back individually. Your current "
        "configuration "
        "will be backed up.");
    // Other orders and letter cases of the default names, to find out what the page treats as
    // being the defaults.
    QStringList reversed = coreNames();
    std::reverse(reversed.begin(), reversed.end());
    QStringList lowerCased = coreNames();
    lowerCased[0] = lowerCased[0].toLower();
    struct Case {
        const char* what;
        QStringList names;
        bool isDefault;
    };
    // The names are compared as a set. A list of eight with Technology twice still has exactly the
    // seven default names, so it counts as the defaults, while an extra name, a missing one,
    // another letter case or an empty list does not.
    const std::vector<Case> cases = {
        {"defaults in another order", reversed, true},
        {"a default twice", coreNames() << coreNames().first(), true},
        {"one extra", coreNames() << QStringLiteral("Mine"), false},
        {"one missing", coreNames().mid(1), false},
        {"other letter case", lowerCased, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        QList<Category> list;
        for (const QString& name : c.names) list.append(makeCategory(name));
        // Set directly on the manager, without a file or a reload: button label and alert text
        // have to follow the manager's list at once.
        page->categoryManager().setCategories(list);
        EXPECT_EQ(page->resetButton()->text(), c.isDefault ? QStringLiteral("Reset to Default Categories")
                                                           : QStringLiteral("Reset to 7 Core Categories"))
            << c.what;
        EXPECT_EQ(page->resetAlertMessage(), c.isDefault ? shortMessage : longMessage) << c.what;
    }

    // Only a category of exactly a template's name hides that template.
    page->categoryManager().setCategories(
        {makeCategory(QStringLiteral("personal")), makeCategory(QStringLiteral("Recipes & Cooking"))});
    // "personal" differs from the template "Personal" in its first letter and hides nothing, so of
    // eight templates just one goes. With two categories in the list the footer reads 2 and 7.
    QStringList expected = templateNames();
    expected.removeAll(QStringLiteral("Recipes & Cooking"));
    EXPECT_EQ(templateRowNames(), expected);
    EXPECT_EQ(page->footerLabel()->text(), QStringLiteral("2 active, 7 templates"));
}

TEST_F(SettingsPageTest, RowsShowStatusFirstSentenceAndExpandedFolder) {
    Category ready = categoryAt(QStringLiteral("Ready one"), 300, Status::ready);
    // 200 times five characters, 999 after trimming, is far more than two lines of a row can show.
    // The folder below gets 60 nested parts for the same reason, so both texts have to be cut.
    ready.descriptions = {QStringLiteral("word ").repeated(200).trimmed(), QStringLiteral("Second.")};
    ready.path = QStringLiteral("~/Reports/") + QStringLiteral("deep/").repeated(60);
    Category failed = categoryAt(QStringLiteral("Failed one"), 200, Status::failed);
    failed.descriptions = {};
    const Category pending = categoryAt(QStringLiteral("Pending one"), 100);
    // The times 300, 200 and 100 fall in file order, so the ready category is first both in the
    // file and on the page.
    writeFile({ready, failed, pending});
    openPage();

    struct Case {
        QString name;
        ui::Colour dot;
    };
    for (const Case& c : {Case{QStringLiteral("Ready one"), ui::Colour::Green},
                          Case{QStringLiteral("Failed one"), ui::Colour::Red},
                          Case{QStringLiteral("Pending one"), ui::Colour::Orange}}) {
        auto* row = categoryRow(c.name);
        ASSERT_NE(row, nullptr);
        // The dot is taken to be the first QLabel among the row's children. A label added ahead of
        // it would be measured in its place.
        const auto labels = row->findChildren<QLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(centreColour(labels.first()), ui::Theme::colour(c.dot)) << c.name.toStdString();
    }
    // No description line without descriptions; a long first one is cut to 2 lines.
    // (The first clamped text of a row is its name.)
    EXPECT_TRUE(categoryRow(QStringLiteral("Failed one"))->findChildren<ui::ClampedLabel*>().size() == 2);
    // Name, description and folder, in that order. The failed row above has two of these, because
    // its description line is left out altogether instead of being shown empty.
    const auto readyTexts = categoryRow(QStringLiteral("Ready one"))->findChildren<ui::ClampedLabel*>();
    ASSERT_EQ(readyTexts.size(), 3);
    const ui::ClampedLabel* description = readyTexts[1];
    const ui::ClampedLabel* folder = readyTexts[2];
    EXPECT_EQ(description->fullText(), ready.descriptions.first());
    // 0x2026 is the ellipsis, the sign that the visible text was cut while fullText keeps the
    // whole sentence.
    EXPECT_TRUE(description->text().endsWith(QChar(0x2026)));
    // Two lines of the label's own font, with two pixels of slack.
    EXPECT_LE(description->heightForWidth(description->width()),
              2 * description->fontMetrics().lineSpacing() + 2);
    // The folder: "~" expanded for display, one line, the stored value untouched.
    EXPECT_EQ(folder->fullText(), home.home() + ready.path.mid(1));
    EXPECT_TRUE(folder->text().endsWith(QChar(0x2026)));
    // The ready category was written first, so first() is the one whose folder is compared. Had
    // the expanded "~" been written back, the stored path would now begin with the home folder.
    EXPECT_EQ(fileContent().first().path, ready.path);

    // Template rows: gray dot, the first sentence, the folder they would get.
    auto* row = templateRow(QStringLiteral("Personal"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(centreColour(row->findChildren<QLabel*>().first()), ui::Theme::colour(ui::Colour::Gray));
    const auto templateTexts = row->findChildren<ui::ClampedLabel*>();
    ASSERT_EQ(templateTexts.size(), 3);
    // Holds as long as Personal is the first built-in template, since the expected sentence comes
    // from the first entry of that list.
    EXPECT_EQ(templateTexts[1]->fullText(),
              CategoryDefaults::getTemplateCategories().first().descriptions.first());
    EXPECT_EQ(templateTexts[2]->fullText(), documents() + QStringLiteral("/Personal"));
    EXPECT_EQ(row->addButton()->text(), QStringLiteral("Add"));
    // While an addition runs the button is disabled, but assistive technologies must still find it
    // under its name, whatever it displays meanwhile.
    row->setAdding(true);
    EXPECT_FALSE(row->addButton()->isEnabled());
    EXPECT_EQ(row->addButton()->accessibleName(), QStringLiteral("Add"));
    row->setAdding(false);
    EXPECT_TRUE(row->addButton()->isEnabled());
}

// The template's folder never lies at the file-system root: the temporary home
// has no Documents folder, and the home's Documents is used all the same.
TEST_F(SettingsPageTest, TemplateAdditionAppendsWithoutReloadingAndMovesUpAfterReopening) {
    writeFile({categoryAt(QStringLiteral("Old"), 100), categoryAt(QStringLiteral("Older"), 50)});
    // A precondition of the test: with a Documents folder present, the path checked below would
    // not prove that the folder is used even when missing.
    ASSERT_FALSE(QDir(documents()).exists());
    openPage();

    auto* row = templateRow(QStringLiteral("Legal & Contracts"));
    ASSERT_NE(row, nullptr);
    // click() does not move the keyboard focus, so it is set by hand. The button then disappears
    // together with its row, and the focus has to land on the following template instead of being
    // lost.
    row->addButton()->setFocus();
    row->addButton()->click();
    // A keyboard user goes on from the template that now sits in its place.
    ASSERT_NE(templateRow(QStringLiteral("Creative Projects")), nullptr);
    EXPECT_EQ(window->focusWidget(), templateRow(QStringLiteral("Creative Projects"))->addButton());

    // Appended at the end although it is the newest, since no reload has sorted the list yet.
    // After the reopening below its time puts it ahead of Old (100) and Older (50).
    EXPECT_EQ(categoryRowNames(), (QStringList{"Old", "Older", "Legal & Contracts"}));
    EXPECT_EQ(templateRow(QStringLiteral("Legal & Contracts")), nullptr);
    EXPECT_EQ(page->successMessage(), QStringLiteral("Template 'Legal & Contracts' added successfully!"));
    EXPECT_EQ(page->footerLabel()->text(), QStringLiteral("3 active, 7 templates"));
    const QList<Category> saved = fileContent();
    ASSERT_EQ(saved.size(), 3);
    // Refers into `saved`, which is therefore kept in a local variable for the rest of the test.
    const Category& added = saved.last();
    EXPECT_EQ(added.path, documents() + QStringLiteral("/Legal & Contracts"));
    EXPECT_EQ(added.embeddingStatus, Status::pending);
    EXPECT_TRUE(added.embeddings.empty());
    for (const auto& builtIn : CategoryDefaults::getTemplateCategories()) {
        if (builtIn.name == added.name) {
            EXPECT_EQ(added.descriptions, builtIn.descriptions);
        }
    }
    for (auto* other : page->templateRows()) EXPECT_TRUE(other->addButton()->isEnabled());

    reopenPage();
    EXPECT_EQ(categoryRowNames(), (QStringList{"Legal & Contracts", "Old", "Older"}));
}

TEST_F(SettingsPageTest, SuccessTextGoesThreeSecondsAfterItsLineAppears) {
    openPage();
    // Opening the page without a message must not schedule anything, otherwise the counts below
    // would be off by one.
    ASSERT_TRUE(scheduled.empty());
    templateRow(QStringLiteral("Personal"))->addButton()->click();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].delay, std::chrono::milliseconds(3000));

    // A newer text while the line shows schedules nothing: the first clearing takes it.
    templateRow(QStringLiteral("Entertainment"))->addButton()->click();
    EXPECT_EQ(page->successMessage(), QStringLiteral("Template 'Entertainment' added successfully!"));
    ASSERT_EQ(scheduled.size(), 1u);
    // Stands in for the three seconds passing. It clears the Entertainment text although it was
    // scheduled for the Personal one.
    scheduled[0].action();
    EXPECT_TRUE(page->successMessage().isEmpty());

    // The line coming into view again with a text schedules a clearing of its own.
    page->setSuccessMessage(QStringLiteral("Category updated successfully!"));
    ASSERT_EQ(scheduled.size(), 2u);
    reopenPage();
    // Actions that have run stay in `scheduled`: entry 0 is spent, entry 1 belongs to the text set
    // above and entry 2 to the reopening.
    ASSERT_EQ(scheduled.size(), 3u);
    EXPECT_EQ(page->successMessage(), QStringLiteral("Category updated successfully!"));
    // The later action runs first on purpose, which leaves entry 1 as the late one that meets an
    // empty text.
    scheduled[2].action();
    EXPECT_TRUE(page->successMessage().isEmpty());
    // A late clearing finds nothing to clear and changes nothing else.
    scheduled[1].action();
    EXPECT_TRUE(page->successMessage().isEmpty());
}

TEST_F(SettingsPageTest, ResetAsksFirstThenRestoresTheCoreCategoriesWithABackup) {
    // One custom category and one default. This is not the default set, so the longer label and
    // message apply.
    writeFile({categoryAt(QStringLiteral("Mine"), 500), categoryAt(coreNames()[2], 400)});
    openPage();
    EXPECT_EQ(page->resetButton()->text(), QStringLiteral("Reset to 7 Core Categories"));

    // The click returns while the alert is still open, so the test can look it up as a visible
    // window and answer it.
    page->resetButton()->click();
    auto* alert = visibleWindow<ui::ConfirmationAlert>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Reset to 7 Core Categories"));
    EXPECT_EQ(alert->informativeText(), page->resetAlertMessage());
    EXPECT_EQ(alert->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(alert->confirmButton()->text(), QStringLiteral("Reset"));
    alert->cancelButton()->click();
    // Lets the work that closing the alert has queued finish before the file is examined; the
    // cancelled reset must leave both the list and the folder without a trace.
    QApplication::processEvents();
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"Mine", coreNames()[2]}));
    EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-")).isEmpty());

    page->resetButton()->click();
    alert = visibleWindow<ui::ConfirmationAlert>();
    ASSERT_NE(alert, nullptr);
    alert->confirmButton()->click();
    QApplication::processEvents();

    // Table order, not re-sorted; the old list backed up with ISO-8601 dates.
    EXPECT_EQ(categoryRowNames(), coreNames());
    EXPECT_EQ(namesOf(fileContent()), coreNames());
    EXPECT_EQ(page->successMessage(), QStringLiteral("Categories reset to defaults successfully!"));
    const QStringList backups = filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^categories\\.json\\.bak-\\d{4}-\\d\\d-\\d\\d-\\d{6}$"))
                    .match(backups[0])
                    .hasMatch());
    // The backup is read as plain JSON instead of through the categories loader, because the form
    // of the stored date matters here and not just its value.
    const QJsonArray backup =
        QJsonDocument::fromJson(readBytes(home.appDataDir() + QLatin1Char('/') + backups[0])).array();
    // Both old entries are there, also the one that carries a default name: the backup holds the
    // whole list, not just what the reset removes.
    ASSERT_EQ(backup.size(), 2);
    EXPECT_EQ(backup[0][QStringLiteral("name")].toString(), QStringLiteral("Mine"));
    EXPECT_TRUE(backup[0][QStringLiteral("updatedAt")].isString());

    // Now exactly the defaults: the other label and the short message.
    EXPECT_EQ(page->resetButton()->text(), QStringLiteral("Reset to Default Categories"));
    page->resetButton()->click();
    alert = visibleWindow<ui::ConfirmationAlert>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Reset to Default Categories"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("This will replace all custom categories with the default ones. Your current "
                             "configuration will be backed up."));
    alert->cancelButton()->click();
}

// An unreadable categories file: every change but the reset is refused with
// storage's own text, and nothing the file held is lost.
TEST_F(SettingsPageTest, UnreadableFileIsReportedAndNeverLost) {
    // This is well-formed JSON and even names a category, so it is the record's content that is
    // refused and not the syntax.
    const QByteArray garbage = R"([{"name":"Mine","descriptions":["x"],"embeddingStatus":"Ready"}])";
    writeBytes(cachePath(), garbage);
    openPage();
    // Two layers make up the message: the page puts its own words first and storage's text
    // follows. The rest of the text is left open.
    const QString loadError = QStringLiteral("Failed to load categories cache: ");
    EXPECT_TRUE(page->errorMessage().startsWith(QStringLiteral("Failed to load categories: ") + loadError))
        << page->errorMessage().toStdString();
    EXPECT_TRUE(categoryRowNames().isEmpty());
    EXPECT_EQ(page->footerLabel()->text(), QStringLiteral("0 active, 8 templates"));
    // An empty list is not the default set, so the longer label appears here too.
    EXPECT_EQ(page->resetButton()->text(), QStringLiteral("Reset to 7 Core Categories"));

    // Adding cannot work until the file is whole again: the page says once
    // what Reset does with it, and offers nothing else.
    EXPECT_FALSE(page->addCategoryButton()->isEnabled());
    for (auto* row : page->templateRows()) EXPECT_FALSE(row->addButton()->isEnabled());
    EXPECT_TRUE(page->resetButton()->isEnabled());
    EXPECT_TRUE(page->unreadableNote()->isVisible());
    EXPECT_TRUE(page->unreadableNote()->text().contains(QStringLiteral("sets it aside")));
    // Opening the page has reported the file but not touched it.
    EXPECT_EQ(readBytes(cachePath()), garbage);

    // The reset replaces the file only after setting its bytes aside, and the
    // error about the old file goes with it.
    page->resetToDefaults();
    EXPECT_EQ(page->successMessage(), QStringLiteral("Categories reset to defaults successfully!"));
    EXPECT_EQ(namesOf(fileContent()), coreNames());
    // The unreadable file gets another name prefix than the ordinary backup, and it is a copy byte
    // for byte rather than a list written out again.
    const QStringList asides =
        filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-"));
    ASSERT_EQ(asides.size(), 1);
    EXPECT_EQ(readBytes(home.appDataDir() + QLatin1Char('/') + asides[0]), garbage);
    EXPECT_TRUE(page->errorMessage().isEmpty()) << page->errorMessage().toStdString();
    EXPECT_FALSE(page->unreadableNote()->isVisible());
    EXPECT_TRUE(page->addCategoryButton()->isEnabled());
    for (auto* row : page->templateRows()) EXPECT_TRUE(row->addButton()->isEnabled());
}

// A name too long for the row is cut, whole in its tool tip and for assistive
// technologies; every row's button stays inside the list, which never scrolls
// sideways. The status dot is named after the state it shows, and each
// button says which category it is for.
TEST_F(SettingsPageTest, LongNamesLeaveTheButtonsInViewAndEveryRowIsNamed) {
    const QString longName =
        QStringLiteral("Quarterly tax correspondence with the regional revenue office 2019-2024");
    Category failed = categoryAt(QStringLiteral("Failed one"), 200, Status::failed);
    writeFile(
        {categoryAt(longName, 300, Status::ready), failed, categoryAt(QStringLiteral("Pending one"), 100)});
    openPage();
    QWidget* viewport = page->list()->viewport();
    // The visible part of the list in the viewport's own coordinates, so its left edge is 0 and
    // its width is the limit for the buttons.
    const QRect visible(QPoint(0, 0), viewport->size());
    for (auto* row : page->categoryRows()) {
        const QRect button(row->editButton()->mapTo(viewport, QPoint(0, 0)), row->editButton()->size());
        // Tests the horizontal extent alone: the rectangle is one pixel high and lies at the top
        // edge, because a row further down may be scrolled out of view without being wrong.
        EXPECT_TRUE(visible.contains(QRect(button.left(), 0, button.width(), 1)))
            << row->category().name.toStdString() << " at " << button.x() << " of " << visible.width();
        EXPECT_EQ(row->editButton()->accessibleDescription(), row->category().name);
    }
    for (auto* row : page->templateRows()) {
        // Maps the button's right edge, which must not pass the right edge of the viewport.
        EXPECT_LE(row->addButton()->mapTo(viewport, QPoint(row->addButton()->width(), 0)).x(), visible.width());
        EXPECT_EQ(row->addButton()->accessibleDescription(), row->categoryTemplate().name);
    }
    ui::ClampedLabel* name = categoryRow(longName)->findChildren<ui::ClampedLabel*>().first();
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    EXPECT_EQ(name->toolTip(), longName);
    // The accessible name has to be the full name, since the label's visible text is the shortened
    // one.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Name), longName);

    // Asks for the accessible name of a row's first label, the status dot, so that the state can
    // be told without seeing its colour.
    const auto dotName = [&](const QString& category) {
        return QAccessible::queryAccessibleInterface(categoryRow(category)->findChildren<QLabel*>().first())
            ->text(QAccessible::Name);
    };
    EXPECT_EQ(dotName(longName), QStringLiteral("Ready"));
    EXPECT_EQ(dotName(QStringLiteral("Failed one")), QStringLiteral("Failed"));
    EXPECT_EQ(dotName(QStringLiteral("Pending one")), QStringLiteral("Learning"));
    saveScreenshot(window.get(), QStringLiteral("settings-long-name"));
    QApplication::setPalette(uitest::darkPalette());
    saveScreenshot(window.get(), QStringLiteral("settings-long-name-dark"));
}

// Adding a template from low in the list keeps the list where it was, and the
// status line that reports it takes no room from the list.
TEST_F(SettingsPageTest, TemplateAdditionKeepsTheScrollPositionAndTheListsHeight) {
    openPage();
    QScrollBar* bar = page->list()->verticalScrollBar();
    // The bar has no range until the rows are laid out, and setting it to a maximum of 0 would
    // scroll nowhere.
    ASSERT_TRUE(uitest::waitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    const int listHeight = page->list()->height();
    page->templateRows().last()->addButton()->click();
    ASSERT_FALSE(page->successMessage().isEmpty());
    // Gives the list time to lay out its changed rows; a jump of the scroll position would show
    // after that.
    QTest::qWait(50);
    EXPECT_EQ(page->list()->height(), listHeight);
    // One row moves from the templates to the categories, so the maximum itself may change. If it
    // shrank below the old position the bar can at best stand at the new maximum; one pixel of
    // difference is allowed.
    EXPECT_GE(bar->value(), std::min(scrolled, bar->maximum()) - 1);
    // Were the maximum to drop to 0, the check above would pass with the list back at its top.
    EXPECT_GT(bar->value(), 0);
    // Taking the status line away must change the list's height as little as showing it did.
    page->setSuccessMessage({});
    QTest::qWait(50);
    EXPECT_EQ(page->list()->height(), listHeight);
}

// A save that fails (here: the temporary file's name is taken by a folder)
// leaves the page showing the file: the template is still offered, no row
// claims the category, and once the folder is gone the same addition succeeds.
TEST_F(SettingsPageTest, AFailedSaveLeavesThePageShowingTheFile) {
    writeFile({categoryAt(QStringLiteral("Mine"), 100)});
    const QByteArray before = readBytes(cachePath());
    openPage();
    const QString blocker = cachePath() + QStringLiteral(".tmp");
    // A file cannot be opened for writing under a name that a folder holds, so the save fails at
    // its first step.
    ASSERT_TRUE(QDir().mkpath(blocker));

    templateRow(QStringLiteral("Personal"))->addButton()->click();
    EXPECT_TRUE(
        page->errorMessage().startsWith(QStringLiteral("Failed to add Personal: Failed to save categories "
                                                       "cache: ")))
        << page->errorMessage().toStdString();
    // The failed save has not touched the categories file itself.
    EXPECT_EQ(readBytes(cachePath()), before);
    EXPECT_EQ(categoryRowNames(), QStringList{QStringLiteral("Mine")});
    EXPECT_EQ(templateRowNames(), templateNames());
    EXPECT_EQ(page->footerLabel()->text(), QStringLiteral("1 active, 8 templates"));

    // rmdir removes empty folders only, so this also shows that nothing was put inside it.
    ASSERT_TRUE(QDir().rmdir(blocker));
    // Looked up afresh, because the row used before may have been replaced since.
    ASSERT_NE(templateRow(QStringLiteral("Personal")), nullptr);
    templateRow(QStringLiteral("Personal"))->addButton()->click();
    EXPECT_EQ(page->successMessage(), QStringLiteral("Template 'Personal' added successfully!"));
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"Mine", "Personal"}));
    EXPECT_EQ(categoryRowNames(), (QStringList{"Mine", "Personal"}));
}

// Another process holds the categories file's lock and does not let go: the
// page waits a few seconds at most, then says so on its error line, with the
// file unchanged and nothing shown that is not in it.
TEST_F(SettingsPageTest, ABusyFileEndsTheWaitWithAnErrorLine) {
    writeFile({categoryAt(QStringLiteral("Mine"), 100)});
    const QByteArray before = readBytes(cachePath());
    openPage();
    // Taken after the page has loaded, so that the save is what meets the lock and not the
    // loading.
    ForeignWriteLock other(cachePath());
    ASSERT_TRUE(other.held());

    // The click returns when the page has given up waiting. Releasing the lock afterwards
    // therefore cannot let this addition through any more.
    templateRow(QStringLiteral("Personal"))->addButton()->click();
    other.release();

    EXPECT_TRUE(
        page->errorMessage().startsWith(QStringLiteral("Failed to add Personal: Failed to save categories "
                                                       "cache: The categories file is busy")))
        << page->errorMessage().toStdString();
    EXPECT_TRUE(page->successMessage().isEmpty());
    EXPECT_EQ(readBytes(cachePath()), before);
    EXPECT_EQ(categoryRowNames(), QStringList{QStringLiteral("Mine")});
    EXPECT_EQ(templateRowNames(), templateNames());
    saveScreenshot(window.get(), QStringLiteral("settings-page-busy-file"));
}

// The desktop switching to dark while the page is open.
TEST_F(SettingsPageTest, FollowsTheDesktopIntoTheDarkAppearance) {
    writeFile({categoryAt(QStringLiteral("Ready one"), 300, Status::ready),
               categoryAt(QStringLiteral("Failed one"), 200, Status::failed)});
    openPage();
    QApplication::setPalette(uitest::darkPalette());
    // Delivers the palette change to the widgets before their colours are read.
    QApplication::processEvents();
    page->setSuccessMessage(QStringLiteral("Category updated successfully!"));
    // Brings a running addition into the picture, next to the success line set above.
    templateRow(QStringLiteral("Personal"))->setAdding(true);
    const QColor name = categoryRow(QStringLiteral("Ready one"))
                            ->findChildren<QLabel*>()
                            .at(1)
                            ->palette()
                            .color(QPalette::WindowText);
    // Lightness runs from 0 to 255, so more than 128 means light text, readable on a dark ground.
    // The label at index 1 is the name, after the dot.
    EXPECT_GT(name.lightness(), 128);
    saveScreenshot(window.get(), QStringLiteral("settings-page-dark"));
}

// The window opens with the keyboard on its first control, and Tab goes
// through the controls in the order they are shown, each with a name; the
// list's scroll area is no stop of its own.
TEST(SettingsWindowTest, OpensWithTheFocusOnItsFirstControlAndTabsThroughNamedControls) {
    // The home is declared before the state, so it is in place when the state is built and is
    // removed after it.
    TemporaryHome home;
    AppState state(Classifier{});
    ui::SettingsWindow* window = ui::SettingsWindow::present(state);
    ui::CategorySettingsView* page = window->categoryPage();
    ASSERT_EQ(page->categoryRows().size(), 7);
    EXPECT_EQ(window->focusWidget(), page->categoryRows().first()->editButton());

    const QList<QWidget*> tour = uitest::tabTour(window);
    QList<QWidget*> expected;
    // The expected tour follows the display from top to bottom: categories, templates, then the
    // two buttons below the list.
    for (ui::CategoryRowView* row : page->categoryRows()) expected << row->editButton();
    for (ui::TemplateCategoryRowView* row : page->templateRows()) expected << row->addButton();
    expected << page->addCategoryButton() << page->resetButton();
    EXPECT_EQ(tour, expected);
    uitest::expectEveryControlNamed(tour);
    for (QScrollArea* scroll : window->findChildren<QScrollArea*>())
        EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus);
    window->close();
    // Closing merely posts the window's deletion. It is carried out here, while the state the
    // window was given still exists.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SettingsWindowTest, OneWindowRaisedAgainOnEveryRequest) {
    TemporaryHome home;
    AppState state(Classifier{});
    ui::SettingsWindow* first = ui::SettingsWindow::present(state);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Settings"));
    EXPECT_TRUE(first->isVisible());
    ASSERT_NE(first->categoryPage(), nullptr);
    EXPECT_EQ(first->categoryPage()->categoryRows().size(), 7);
    // A second request gives back the window already open; comparing the pointers rules out a
    // twin.
    EXPECT_EQ(ui::SettingsWindow::present(state), first);
    EXPECT_EQ(ui::SettingsWindow::current(), first);
    first->close();
    // The deletion has to run before the next check, which expects no current window once the
    // closed one is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ui::SettingsWindow::current(), nullptr);
}
