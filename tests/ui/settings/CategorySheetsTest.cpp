/*
 * Works the add and edit sheets of the categories page as a user would: a test opens one from the
 * page, fills its fields, browses for a folder, then saves, cancels or deletes and compares the
 * sheet, the page and the stored file. Opening a sheet or an alert does not block the test, so
 * each is found as a visible window after the click. A refused change leaves the sheet open with
 * its error, while an accepted one closes it and puts a success message on the page. A separate
 * test at the end covers the date texts.
 */
#include "SettingsTestSupport.h"

#include "model/CategoryManager.h"
#include "platform/DateFormatting.h"
#include "ui/settings/AddCategoryView.h"
#include "ui/settings/EditCategoryView.h"
#include "ui/settings/SettingsControls.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>

using namespace sorvane;
using namespace sorvane::test;
using Status = Category::EmbeddingStatus;

namespace {

// Adds the steps that these tests share. The openers need a page opened before them and give back
// null when no sheet is visible, so each caller asserts on the pointer before using it.
class CategorySheetsTest : public SettingsPageFixture {
protected:
    ui::AddCategoryView* openAddSheet() {
        page->addCategoryButton()->click();
        // Lets the sheet finish opening; the lookup finds visible windows only.
        QApplication::processEvents();
        return visibleWindow<ui::AddCategoryView>();
    }

    ui::EditCategoryView* openEditSheet(const QString& name) {
        auto* row = categoryRow(name);
        // A name without a row gives null instead of a crash, so the caller's assertion reports
        // it.
        if (row == nullptr) return nullptr;
        row->editButton()->click();
        QApplication::processEvents();
        return visibleWindow<ui::EditCategoryView>();
    }

    // Replaces a field's text through editing steps instead of setText. With an empty text it just
    // empties the field, since no key is pressed.
    static void retype(QLineEdit* field, const QString& text) {
        field->selectAll();
        field->del();
        // Typed keys emit textEdited as well as textChanged, once for each letter, while setText
        // emits textChanged alone.
        QTest::keyClicks(field, text);
    }

    // The folder chooser the sheet opened, answered with `folder` (empty: cancelled).
    static QFileDialog* chooser(QWidget* sheet) {
        QApplication::processEvents();
        const auto dialogs = sheet->findChildren<QFileDialog*>();
        for (QFileDialog* dialog : dialogs) {
            // A dialog answered earlier can still be among the sheet's children, so hidden ones
            // are passed over. Null means that no chooser is open.
            if (dialog->isVisible()) return dialog;
        }
        return nullptr;
    }
};

// Builds a category with two sentences, a fixed save time and `vectors` equal embeddings of four
// values. Tests rely on the count, which the edit sheet shows as learned points, and on the time,
// which it shows as the last update.
Category storedCategory(const QString& name, Status status, int vectors, const QString& path) {
    Category category =
        makeCategory(name, {QStringLiteral("First sentence."), QStringLiteral("Second sentence.")}, status,
                     std::vector<std::vector<float>>(vectors, std::vector<float>(4, 0.5f)), path);
    category.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return category;
}

}  // namespace

// The add sheet as the user fills it, in both appearances: the placeholders,
// the resolved path and the prominent "Add Category" are to be looked at.
TEST_F(CategorySheetsTest, ScreenshotsOfTheAddSheetInBothAppearances) {
    const QPalette light = QApplication::style()->standardPalette();
    for (const bool dark : {false, true}) {
        // Set before the page is opened, so page and sheet are built under the palette they are
        // pictured in.
        QApplication::setPalette(dark ? uitest::darkPalette() : light);
        openPage();
        ui::AddCategoryView* sheet = openAddSheet();
        ASSERT_NE(sheet, nullptr);
        const QString suffix = dark ? QStringLiteral("-dark") : QString();
        saveScreenshot(sheet, QStringLiteral("settings-add-sheet-placeholders") + suffix);
        QTest::keyClicks(sheet->nameField(), QStringLiteral("Taxes"));
        sheet->descriptionField()->setPlainText(QStringLiteral("Tax returns and tax forms."));
        EXPECT_TRUE(sheet->addButton()->isEnabled());
        saveScreenshot(sheet, QStringLiteral("settings-add-sheet-filled") + suffix);
        // Closed before the next round, so that the lookup there cannot find this sheet again.
        sheet->close();
        QApplication::processEvents();
    }
    // The palette belongs to the whole application and would otherwise stay dark for later tests.
    QApplication::setPalette(light);
}

TEST_F(CategorySheetsTest, AddSheetPathFollowsTheNameAndShowsItsCheck) {
    openPage();
    ui::AddCategoryView* sheet = openAddSheet();
    ASSERT_NE(sheet, nullptr);
    // Window-modal: the page underneath takes no input while the sheet is open.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->nameField()->accessibleName(), QStringLiteral("Category Name"));
    EXPECT_EQ(sheet->descriptionField()->accessibleName(), QStringLiteral("Description"));
    EXPECT_EQ(sheet->pathField()->accessibleName(), QStringLiteral("Folder Path"));

    // Opened empty, with the proposed folder and its resolved line.
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_EQ(sheet->pathField()->text(), documents() + QStringLiteral("/New Category"));
    EXPECT_EQ(sheet->pathHint()->text(),
              QStringLiteral("Resolved path: ") + documents() + QStringLiteral("/New Category"));
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    saveScreenshot(sheet, QStringLiteral("settings-add-sheet-empty"));

    // Every letter rewrites the folder; emptying the name keeps the last one.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Ta"));
    EXPECT_EQ(sheet->pathField()->text(), documents() + QStringLiteral("/Ta"));
    QTest::keyClicks(sheet->nameField(), QStringLiteral("xes "));
    // The folder follows the name exactly as typed, so the trailing space of "Taxes " is in the
    // path too. Trimming is left to the moment of adding.
    EXPECT_EQ(sheet->pathField()->text(), documents() + QStringLiteral("/Taxes "));
    retype(sheet->nameField(), QString());
    EXPECT_EQ(sheet->pathField()->text(), documents() + QStringLiteral("/Taxes "));

    struct Case {
        QString name, description, path;
        bool enabled;
        QString hint;  // empty: no hint line
    };
    const QString invalid = QStringLiteral("Invalid path: Please enter a valid folder path");
    // The first case is accepted and each of the others spoils a single field: a name of spaces, a
    // description of blank lines, a colon in the folder, no folder. A bad name or description
    // leaves the path hint as it was, since the hint judges the folder alone.
    const std::vector<Case> cases = {
        {QStringLiteral("Taxes"), QStringLiteral("Tax forms."), QStringLiteral("~/Invoices"), true,
         QStringLiteral("Resolved path: ") + home.home() + QStringLiteral("/Invoices")},
        {QStringLiteral("   "), QStringLiteral("Tax forms."), QStringLiteral("~/Invoices"), false,
         QStringLiteral("Resolved path: ") + home.home() + QStringLiteral("/Invoices")},
        {QStringLiteral("Taxes"), QStringLiteral("\n  \n"), QStringLiteral("~/Invoices"), false,
         QStringLiteral("Resolved path: ") + home.home() + QStringLiteral("/Invoices")},
        {QStringLiteral("Taxes"), QStringLiteral("Tax forms."), QStringLiteral("~/a:b"), false, invalid},
        {QStringLiteral("Taxes"), QStringLiteral("Tax forms."), QString(), false, QString()},
    };
    for (const Case& c : cases) {
        // The order matters: a changed name rewrites the folder, so the case's own path has to be
        // set last.
        sheet->nameField()->setText(c.name);
        sheet->descriptionField()->setPlainText(c.description);
        sheet->pathField()->setText(c.path);
        EXPECT_EQ(sheet->addButton()->isEnabled(), c.enabled) << c.path.toStdString();
        // An empty folder disables the button without any hint, while an invalid one gets a line
        // saying why.
        EXPECT_EQ(sheet->pathHint()->isVisible(), !c.hint.isEmpty()) << c.path.toStdString();
        if (!c.hint.isEmpty()) {
            EXPECT_EQ(sheet->pathHint()->text(), c.hint);
        }
    }
    sheet->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(visibleWindow<ui::AddCategoryView>(), nullptr);
    EXPECT_TRUE(page->successMessage().isEmpty());
}

TEST_F(CategorySheetsTest, AddSheetChooserTakesAFolderUntilTheNameChangesAgain) {
    // canonicalPath gives an empty text for a folder that does not exist, so Documents has to be
    // there for the comparison below to mean anything.
    QDir().mkpath(documents());
    const QString chosen = home.home() + QStringLiteral("/Archive");
    QDir().mkpath(chosen);
    openPage();
    ui::AddCategoryView* sheet = openAddSheet();
    ASSERT_NE(sheet, nullptr);

    sheet->browseButton()->click();
    QFileDialog* dialog = chooser(sheet);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose folder for this category"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Select"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    // The proposed "New Category" folder does not exist yet, so the chooser starts in Documents
    // above it. Canonical paths are compared because a temporary folder may be reached through a
    // link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(documents()).canonicalPath());
    dialog->reject();
    EXPECT_EQ(sheet->pathField()->text(), documents() + QStringLiteral("/New Category"));

    QTest::keyClicks(sheet->nameField(), QStringLiteral("Old"));
    sheet->browseButton()->click();
    dialog = chooser(sheet);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose folder for Old"));
    // With no entry selected, a chooser for directories answers with the directory it is showing.
    dialog->setDirectory(chosen);
    // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual, so
    // the file dialog's own version runs all the same.
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(sheet->pathField()->text(), chosen);
    QTest::keyClicks(sheet->nameField(), QStringLiteral("s"));
    // The chosen folder holds until the next letter: "Old" has become "Olds", and the path is
    // built from the name again.
    EXPECT_EQ(sheet->pathField()->text(), documents() + QStringLiteral("/Olds"));
    sheet->cancelButton()->click();
}

TEST_F(CategorySheetsTest, AddSheetKeepsARefusalAndReportsASuccessToThePage) {
    openPage();
    ui::AddCategoryView* sheet = openAddSheet();
    ASSERT_NE(sheet, nullptr);
    // Any name already in the list will do, so the test does not depend on which default comes
    // first.
    const QString existing = categoryRowNames().first();
    sheet->nameField()->setText(existing);
    sheet->descriptionField()->setPlainText(QStringLiteral("Some sentence."));
    sheet->addButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    // The refusal leaves the entries as they were and the button enabled, so the user can correct
    // the name and try again in the same sheet, as happens next.
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("A category with this name already exists"));
    EXPECT_EQ(sheet->nameField()->text(), existing);
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    EXPECT_TRUE(page->successMessage().isEmpty());
    saveScreenshot(sheet, QStringLiteral("settings-add-sheet-error"));

    sheet->nameField()->setText(QStringLiteral("  Taxes "));
    // Each line is a sentence of its own. Trimmed and without the blank lines, this gives two:
    // "Tax returns." and "Receipts."
    sheet->descriptionField()->setPlainText(QStringLiteral("\n Tax returns. \n\n Receipts.\n"));
    sheet->pathField()->setText(QStringLiteral(" ~/Taxes "));
    sheet->addButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(visibleWindow<ui::AddCategoryView>(), nullptr);
    EXPECT_EQ(page->successMessage(), QStringLiteral("Category added successfully!"));
    // Reloaded: the new category is the newest, so it comes first.
    EXPECT_EQ(categoryRowNames().first(), QStringLiteral("Taxes"));
    // Last in the file though first on the page: additions are appended, and loading sorts the
    // list in memory without writing it back.
    const Category added = fileContent().last();
    EXPECT_EQ(added.name, QStringLiteral("Taxes"));
    EXPECT_EQ(added.descriptions, (QStringList{"Tax returns.", "Receipts."}));
    // The add sheet stores the folder with "~" already expanded, unlike the edit sheet, which
    // keeps it as typed.
    EXPECT_EQ(added.path, home.home() + QStringLiteral("/Taxes"));
    EXPECT_EQ(added.embeddingStatus, Status::pending);
}

TEST_F(CategorySheetsTest, AddSheetShowsStoragesRefusalForAnUnreadableFile) {
    const QByteArray garbage = "not json";
    writeBytes(cachePath(), garbage);
    openPage();
    // The page's button is disabled meanwhile; the sheet itself refuses too.
    EXPECT_FALSE(page->addCategoryButton()->isEnabled());
    // Opens the sheet without the disabled button, to reach the check made when adding.
    page->showAddCategory();
    QApplication::processEvents();
    ui::AddCategoryView* sheet = visibleWindow<ui::AddCategoryView>();
    ASSERT_NE(sheet, nullptr);
    sheet->nameField()->setText(QStringLiteral("Taxes"));
    sheet->descriptionField()->setPlainText(QStringLiteral("Tax returns."));
    sheet->addButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    // Storage's text stands alone here, without the words the page puts before it on its own error
    // line.
    EXPECT_TRUE(sheet->errorMessage().startsWith(QStringLiteral("Failed to load categories cache: ")))
        << sheet->errorMessage().toStdString();
    // The refused addition has not overwritten the unreadable file.
    EXPECT_EQ(readBytes(cachePath()), garbage);
    sheet->cancelButton()->click();
}

TEST_F(CategorySheetsTest, EditSheetEnablesSaveOnlyForARealChange) {
    writeFile({storedCategory(QStringLiteral("Reports"), Status::ready, 3, QStringLiteral("~/Reports"))});
    openPage();
    ui::EditCategoryView* sheet = openEditSheet(QStringLiteral("Reports"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->nameField()->accessibleName(), QStringLiteral("Category Name"));
    EXPECT_EQ(sheet->descriptionField()->accessibleName(), QStringLiteral("Description"));
    EXPECT_EQ(sheet->pathField()->accessibleName(), QStringLiteral("Folder Path"));

    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Reports"));
    // The stored sentences appear one to a line, the same form in which the field is read back.
    EXPECT_EQ(sheet->descriptionField()->toPlainText(), QStringLiteral("First sentence.\nSecond sentence."));
    EXPECT_EQ(sheet->pathField()->text(), QStringLiteral("~/Reports"));
    EXPECT_EQ(sheet->pathHint()->text(),
              QStringLiteral("Resolved path: ") + home.home() + QStringLiteral("/Reports"));
    EXPECT_EQ(sheet->statusText(),
              QStringLiteral("Ready \u2013 AI knows this category, build from (3 learned points)"));
    EXPECT_EQ(sheet->lastUpdatedLabel()->text(),
              QStringLiteral("Last updated: ") +
                  DateFormatting::mediumDateShortTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
    // Nothing differs from the stored category yet, so there is nothing to save.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    saveScreenshot(sheet, QStringLiteral("settings-edit-sheet"));

    struct Case {
        const char* what;
        QString name, description, path;
        bool enabled;
    };
    const QString sentences = QStringLiteral("First sentence.\nSecond sentence.");
    // Fields are compared with the stored values after trimming, so added spaces are no change but
    // another letter case is. "Typed back" follows a changed case and shows that the values count,
    // not whether anything was edited. The last three all contain a change, yet an empty or
    // invalid field still keeps the button disabled.
    const std::vector<Case> cases = {
        {"spaces around every field", QStringLiteral("  Reports "),
         QStringLiteral("\n") + sentences + QStringLiteral("\n\n"), QStringLiteral(" ~/Reports "), false},
        {"letter case of the name", QStringLiteral("reports"), sentences, QStringLiteral("~/Reports"), true},
        {"typed back", QStringLiteral("Reports"), sentences, QStringLiteral("~/Reports"), false},
        {"another folder", QStringLiteral("Reports"), sentences, QStringLiteral("~/Elsewhere"), true},
        {"another sentence", QStringLiteral("Reports"), sentences + QStringLiteral("\nThird."),
         QStringLiteral("~/Reports"), true},
        {"empty name", QString(), sentences, QStringLiteral("~/Elsewhere"), false},
        {"colon in the folder", QStringLiteral("Reports"), sentences, QStringLiteral("~/a:b"), false},
        {"empty folder", QStringLiteral("Reports"), sentences, QString(), false},
    };
    for (const Case& c : cases) {
        sheet->nameField()->setText(c.name);
        sheet->descriptionField()->setPlainText(c.description);
        sheet->pathField()->setText(c.path);
        EXPECT_EQ(sheet->saveButton()->isEnabled(), c.enabled) << c.what;
    }
    // The last case left the folder empty, and for that no hint is shown.
    EXPECT_FALSE(sheet->pathHint()->isVisible());
    sheet->pathField()->setText(QStringLiteral("~/a:b"));
    EXPECT_EQ(sheet->pathHint()->text(), QStringLiteral("Invalid path: Please enter a valid folder path"));

    // The chooser: no replacement for an empty name, no start in a missing folder.
    sheet->nameField()->setText(QString());
    sheet->pathField()->setText(QStringLiteral("~/Missing"));
    sheet->browseButton()->click();
    QFileDialog* dialog = chooser(sheet);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose folder for "));
    // "~/Missing" was not created, so the chooser has to start somewhere else.
    EXPECT_NE(QDir(dialog->directory()).canonicalPath(), home.home() + QStringLiteral("/Missing"));
    dialog->reject();
    EXPECT_EQ(sheet->pathField()->text(), QStringLiteral("~/Missing"));

    // A chosen folder goes through the change test.
    sheet->nameField()->setText(QStringLiteral("Reports"));
    // Now the stored folder exists, which lets the chooser start in it further down.
    QDir().mkpath(home.home() + QStringLiteral("/Reports"));
    sheet->pathField()->setText(QStringLiteral("~/Reports"));
    // All fields are back at their stored values, so when the button becomes enabled later the
    // chosen folder alone is the cause.
    ASSERT_FALSE(sheet->saveButton()->isEnabled());
    const QString chosen = home.home() + QStringLiteral("/Chosen");
    QDir().mkpath(chosen);
    sheet->browseButton()->click();
    dialog = chooser(sheet);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
              QDir(home.home() + QStringLiteral("/Reports")).canonicalPath());
    dialog->setDirectory(chosen);
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(sheet->pathField()->text(), chosen);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->cancelButton()->click();
    QApplication::processEvents();
    // Cancelling drops the chosen folder although it could have been saved.
    EXPECT_EQ(fileContent().first().path, QStringLiteral("~/Reports"));
    EXPECT_TRUE(page->successMessage().isEmpty());
}

TEST_F(CategorySheetsTest, EditSheetSavesThroughTheManager) {
    // Both have the same save time, so the page keeps them in file order with Reports first.
    writeFile({storedCategory(QStringLiteral("Reports"), Status::ready, 3, QStringLiteral("/srv/reports")),
               storedCategory(QStringLiteral("Letters"), Status::pending, 0, QStringLiteral("/srv/letters"))});
    openPage();
    // click() does not move the focus, so it is set here; the page has to give it back to this
    // row's button once the sheet is gone.
    categoryRow(QStringLiteral("Reports"))->editButton()->setFocus();
    ui::EditCategoryView* sheet = openEditSheet(QStringLiteral("Reports"));
    ASSERT_NE(sheet, nullptr);

    // A rename onto another category is refused in the sheet, which stays open.
    sheet->nameField()->setText(QStringLiteral("Letters"));
    sheet->saveButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("A category with this name already exists"));
    // Saving stays possible after the refusal, so the same sheet is used for the next attempt.
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(page->successMessage().isEmpty());

    // The folder alone: vectors and status stay, "~" is stored as typed.
    sheet->nameField()->setText(QStringLiteral("Reports"));
    sheet->pathField()->setText(QStringLiteral("~/Elsewhere"));
    // One millisecond early, so that a save within the same instant still counts as later.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    sheet->saveButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(visibleWindow<ui::EditCategoryView>(), nullptr);
    EXPECT_EQ(page->successMessage(), QStringLiteral("Category updated successfully!"));
    // An edited category keeps its place in the file, so Reports is still the first entry.
    const Category saved = fileContent().first();
    EXPECT_EQ(saved.path, QStringLiteral("~/Elsewhere"));
    EXPECT_EQ(saved.embeddingStatus, Status::ready);
    // The three vectors survive because neither name nor sentences changed; a new folder has no
    // bearing on what was learned.
    EXPECT_EQ(saved.embeddings.size(), 3u);
    EXPECT_GE(saved.updatedAt, before);
    EXPECT_EQ(categoryRowNames(), (QStringList{"Reports", "Letters"}));
    // Back on the page, the keyboard is where it was.
    EXPECT_EQ(window->focusWidget(), categoryRow(QStringLiteral("Reports"))->editButton());

    // Opened again it shows the save time; a rename makes it learn again.
    sheet = openEditSheet(QStringLiteral("Reports"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->lastUpdatedLabel()->text(),
              QStringLiteral("Last updated: ") + DateFormatting::mediumDateShortTime(saved.updatedAt));
    sheet->nameField()->setText(QStringLiteral("Annual Reports"));
    sheet->saveButton()->click();
    QApplication::processEvents();
    // Rows are looked up by name, so the renamed category has to be opened under its new one.
    sheet = openEditSheet(QStringLiteral("Annual Reports"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->statusText(), QStringLiteral("Learning \u2013 Classify a file to help it finish"));
    // The rename sets the status back to learning but does not throw the old vectors away.
    EXPECT_EQ(sheet->category().embeddings.size(), 3u);
    sheet->cancelButton()->click();
}

TEST_F(CategorySheetsTest, EditSheetDeletesOnlyAfterConfirmation) {
    writeFile({storedCategory(QStringLiteral("Reports"), Status::failed, 0, QStringLiteral("/srv/reports")),
               storedCategory(QStringLiteral("Letters"), Status::pending, 0, QStringLiteral("/srv/letters"))});
    openPage();
    ui::EditCategoryView* sheet = openEditSheet(QStringLiteral("Reports"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->statusText(), QStringLiteral("Couldn't learn \u2013 please try again"));

    sheet->deleteButton()->click();
    // Disabled as long as the question is open, so it cannot be asked twice.
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    auto* alert = visibleWindow<ui::ConfirmationAlert>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Delete Category"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Are you sure you want to delete 'Reports'? This action cannot be undone."));
    EXPECT_EQ(alert->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(alert->confirmButton()->text(), QStringLiteral("Delete"));
    EXPECT_LT(alert->cancelButton()->x(), alert->confirmButton()->x());
    // Cancel is the default button, so pressing Enter does not delete anything.
    EXPECT_TRUE(alert->cancelButton()->isDefault());
    saveScreenshot(alert, QStringLiteral("settings-delete-alert"));
    alert->cancelButton()->click();
    QApplication::processEvents();
    // Cancelling gives the button back and leaves sheet and file as they were.
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->errorMessage().isEmpty());
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"Reports", "Letters"}));

    // The name the sheet opened with is deleted, whatever the field says now.
    sheet->nameField()->setText(QStringLiteral("Letters"));
    // The field now names another existing category. If the deletion went by the field, Letters
    // would be lost and Reports kept.
    sheet->deleteButton()->click();
    alert = visibleWindow<ui::ConfirmationAlert>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Are you sure you want to delete 'Reports'? This action cannot be undone."));
    alert->confirmButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(visibleWindow<ui::EditCategoryView>(), nullptr);
    // Letters is left, so the right one of the two was removed.
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"Letters"}));
    EXPECT_EQ(categoryRowNames(), (QStringList{"Letters"}));
    EXPECT_EQ(page->successMessage(), QStringLiteral("Category 'Reports' deleted successfully!"));
}

TEST(DateFormattingTest, MediumDateAndShortTimeOfTheLocale) {
    // Noon UTC is the 17th in almost every time zone.
    const QDateTime noon(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    // The locale is given explicitly, which makes the result independent of the machine's own
    // settings.
    const QString american =
        DateFormatting::mediumDateShortTime(noon, QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the date and the comma are compared, because the hour after them depends on the local
    // time zone.
    EXPECT_TRUE(american.startsWith(QStringLiteral("Dec 17, 2026, "))) << american.toStdString();
    const QString german =
        DateFormatting::mediumDateShortTime(noon, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(german.startsWith(QStringLiteral("17.12.2026, "))) << german.toStdString();
    // An invalid time gives an empty text instead of a made-up date.
    EXPECT_TRUE(DateFormatting::mediumDateShortTime(QDateTime()).isEmpty());
}
