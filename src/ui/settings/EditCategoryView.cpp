/*
 * Turns field edits into enabled or disabled buttons, and the Save and Delete clicks into
 * coroutines that wait for the CategoryManager. Each field signal ends in fieldChanged, which
 * compares the fields with m_category before the controls are set. Saving and deleting each have a
 * start method that refuses a second run and a static coroutine that does the work. The sheet can
 * be closed and destroyed during the wait, so the coroutines hold QPointers and test them before
 * touching a member again. Success calls m_onComplete and then closes the sheet; failure shows the
 * error text and keeps it open.
 */
#include "ui/settings/EditCategoryView.h"

#include "model/CategoryManager.h"
#include "model/PathValidationUtility.h"
#include "model/UserFolders.h"
#include "platform/DateFormatting.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SheetLayout.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane::ui {

EditCategoryView::EditCategoryView(const Category& category, CategoryManager& manager,
                                   std::function<void(EditOutcome)> onComplete, QWidget* parent)
    : QDialog(parent),
      m_category(category),
      m_manager(&manager),
      m_onComplete(std::move(onComplete)),
      m_name(new QLineEdit(this)),
      m_description(new QPlainTextEdit(this)),
      m_path(new QLineEdit(this)),
      m_pathHint(new QLabel(this)),
      m_lastUpdated(nullptr),
      m_browse(new QPushButton(QStringLiteral("Browse"), this)),
      m_error(new StatusLine(StatusLine::Kind::Error, this)),
      m_success(new StatusLine(StatusLine::Kind::Success, this)),
      m_delete(new QPushButton(QStringLiteral("Delete"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_save(new QPushButton(QStringLiteral("Save Changes"), this)) {
    // Closing destroys the sheet, so code that runs later, such as the chooser callback and the
    // coroutines, must reach it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Edit Category"));

    SheetLayout sheet(this);
    sheet.addHeader(QStringLiteral("Edit Category"),
                    QStringLiteral("Edit the category details. When you change the name or description, the AI "
                                   "model will re-learn them to keep search and recommendations accurate."));
    m_name->setPlaceholderText(QStringLiteral("Category name"));
    sheet.addField(QStringLiteral("Category Name"), m_name,
                   QStringLiteral("The display name for this category"));
    sheet.addField(QStringLiteral("Description"), m_description,
                   QStringLiteral("Describe what types of files belong in this category."));
    m_path->setPlaceholderText(QStringLiteral("Folder path"));
    sheet.addFolderField(m_path, m_browse,
                         QStringLiteral("Location to move matching files. Enter ~ for the home folder."),
                         m_pathHint);

    // How far the classification side has learned the category, as handed over.
    auto* info = new QVBoxLayout;
    info->setSpacing(4);
    info->addWidget(SheetLayout::heading(QStringLiteral("AI Understanding"), this));
    auto* statusRow = new RoundedPanel(Colour::ControlBackground, 8, this);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(4, 2, 4, 2);
    auto* dot = new QLabel(statusRow);
    // The dot takes its colour from statusColour and the label its words from statusText, both for
    // the same status. A new status needs a case in each function.
    Theme::setSymbol(dot, QStringLiteral("circle.fill"), 12,
                     Theme::colour(statusColour(category.embeddingStatus)));
    auto* status = new QLabel(statusText(category), statusRow);
    Theme::setTextStyle(status, TextStyle::Subheadline);
    status->setWordWrap(true);
    statusLayout->addWidget(dot);
    statusLayout->addWidget(status, 1);
    info->addWidget(statusRow);
    m_lastUpdated = SheetLayout::helpText(
        QStringLiteral("Last updated: ") + DateFormatting::mediumDateShortTime(category.updatedAt), this);
    info->addWidget(m_lastUpdated);
    sheet.addSection(info);

    auto* actions = new QVBoxLayout;
    actions->addWidget(m_error);
    actions->addWidget(m_success);
    auto* buttons = new QHBoxLayout;
    makeSmall(m_delete);
    m_delete->setFlat(true);
    Theme::setTextColour(m_delete, Colour::Red);
    Theme::setButtonStyle(m_save, ButtonStyle::BorderedProminent);
    // No button answers Return: a stray key press neither saves nor deletes.
    for (QPushButton* button : {m_delete, m_cancel, m_save}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    actions->addLayout(buttons);
    sheet.addSection(actions);

    // Fill the fields before the signals are connected. Setting the texts then runs no
    // fieldChanged, and m_hasChanges keeps its initial false.
    setupInitialValues();
    connect(m_name, &QLineEdit::textChanged, this, &EditCategoryView::fieldChanged);
    connect(m_description, &QPlainTextEdit::textChanged, this, &EditCategoryView::fieldChanged);
    connect(m_path, &QLineEdit::textChanged, this, &EditCategoryView::fieldChanged);
    connect(m_browse, &QPushButton::clicked, this, &EditCategoryView::selectFolder);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &EditCategoryView::startSaving);
    connect(m_delete, &QPushButton::clicked, this, &EditCategoryView::startDeleting);
    // No signal has run yet, so set the controls once by hand: the hint for the stored path, Save
    // disabled because nothing has changed, Delete enabled.
    updateControls();
}

QString EditCategoryView::statusText() const { return statusText(m_category); }

// Static, so it can describe a category without an open sheet; the constructor uses it too. A
// ready category with 12 embeddings gives "(12 learned points)" at the end of its text.
QString EditCategoryView::statusText(const Category& category) {
    switch (category.embeddingStatus) {
    case Category::EmbeddingStatus::pending:
        return QStringLiteral("Learning \u2013 Classify a file to help it finish");
    case Category::EmbeddingStatus::ready:
        return QStringLiteral("Ready \u2013 AI knows this category, build from (%1 learned points)")
            .arg(static_cast<qulonglong>(category.embeddings.size()));
    case Category::EmbeddingStatus::failed: return QStringLiteral("Couldn't learn \u2013 please try again");
    }
    // Reached only by a value outside the three enumerators. With no default case in the switch, a
    // compiler can warn when a new enumerator is not handled.
    return {};
}

void EditCategoryView::setupInitialValues() {
    m_name->setText(m_category.name);
    // One description per line. checkForChanges joins with the same separator, and the two must
    // stay alike or an untouched sheet would count as changed.
    m_description->setPlainText(m_category.descriptions.join(QLatin1Char('\n')));
    // As stored: a "~" stays as the user typed it.
    m_path->setText(m_category.path);
}

// Compares against the stored values instead of recording that something was typed, so undoing an
// edit by hand clears the flag again. With a stored name "Invoices", typing "Invoices " is no
// change because the field is trimmed first. Paths are compared as text: writing out the home
// folder in place of a stored "~" does count as a change.
void EditCategoryView::checkForChanges() {
    const QString name = m_name->text().trimmed();
    const QString description = m_description->toPlainText().trimmed();
    const QString path = m_path->text().trimmed();
    m_hasChanges = name != m_category.name || description != m_category.descriptions.join(QLatin1Char('\n')) ||
                   path != m_category.path;
}

// The order matters: updateControls reads the m_hasChanges that checkForChanges has just set.
void EditCategoryView::fieldChanged() {
    checkForChanges();
    updateControls();
}

bool EditCategoryView::isFormValid() const {
    return isCategoryFormValid(m_name->text(), m_description->toPlainText(), m_path->text());
}

// The one place that derives the button states. Code that changes m_hasChanges, m_isSubmitting or
// m_isDeleting has to call it for the buttons to follow.
void EditCategoryView::updateControls() {
    showPathHint(m_pathHint, m_path->text());
    m_save->setEnabled(isFormValid() && m_hasChanges && !m_isSubmitting);
    m_delete->setEnabled(!m_isDeleting);
}

void EditCategoryView::setErrorMessage(const QString& message) {
    m_errorMessage = message;
    m_error->setMessage(message);
}

void EditCategoryView::setSuccessMessage(const QString& message) {
    m_successMessage = message;
    m_success->setMessage(message);
}

void EditCategoryView::setDeleting(bool deleting) {
    m_isDeleting = deleting;
    updateControls();
}

// Opens the chooser and returns at once; the chosen folder arrives later in the callback and only
// fills the path field. Nothing is stored until Save.
void EditCategoryView::selectFolder() {
    // Start in the typed folder when something is there.
    const QFileInfo typed(UserFolders::expandTilde(m_path->text()));
    QString start;
    // A folder is used itself, and a file gives the folder that holds it: "/data/a.txt" starts in
    // "/data". A path that does not exist leaves start empty, and chooseFolder then sets no
    // directory.
    if (!m_path->text().isEmpty() && typed.exists())
        start = typed.isDir() ? typed.absoluteFilePath() : typed.absolutePath();
    QPointer<EditCategoryView> self(this);
    chooseFolder(this, QStringLiteral("Choose folder for ") + m_name->text(), start,
                 [self](const QString& folder) {
                     if (!self) return;
                     self->m_path->setText(folder);
                     self->fieldChanged();
                 });
}

void EditCategoryView::startSaving() {
    // Repeats the conditions that enable the Save button, so the rule also holds if this is called
    // by another route than a click.
    if (!isFormValid() || !m_hasChanges || m_isSubmitting) return;
    const QPointer<EditCategoryView> self(this);
    saveChanges(self);
}

// Runs synchronously up to the first co_await, so m_isSubmitting is set and Save is disabled
// before startSaving returns to the event loop.
QCoro::Task<> EditCategoryView::saveChanges(const QPointer<EditCategoryView>& view) {
    // Keep an own copy: the parameter is a reference to a local of startSaving, which is gone once
    // this coroutine has been suspended and its caller has returned.
    const QPointer<EditCategoryView> self = view;
    self->m_isSubmitting = true;
    self->setErrorMessage({});
    self->updateControls();
    // Take what the call needs out of the sheet now. These locals live in the coroutine frame and
    // stay valid through the wait even if the sheet is destroyed. currentName is the stored name,
    // so a rename still finds its category.
    const QString currentName = self->m_category.name;
    const QString name = self->m_name->text().trimmed();
    const QString description = self->m_description->toPlainText().trimmed();
    const QString path = self->m_path->text().trimmed();
    const QPointer<CategoryManager> manager = self->m_manager;
    QString failure;
    try {
        // A manager that is already destroyed is reported through the same catch as a failed
        // update.
        if (!manager) throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
        auto task = manager->updateCategory(currentName, name, description, path);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The sheet went away during the wait: there is no widget left to update, and m_onComplete is
    // not called.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->setErrorMessage(failure);
        // Clear the flag before updateControls, which would otherwise leave Save disabled and
        // prevent another try. The typed texts stay in the fields.
        self->m_isSubmitting = false;
        self->updateControls();
        co_return;
    }
    // Report first, then close, as the constructor's contract promises.
    if (self->m_onComplete) self->m_onComplete(EditOutcome::saved);
    self->accept();
    // Still valid after accept(), because delete-on-close only schedules the deletion for a later
    // turn of the event loop.
    self->m_isSubmitting = false;
}

void EditCategoryView::startDeleting() {
    if (m_isDeleting) return;
    // Set when the question is asked, not when the deletion starts, so a second click cannot open
    // a second alert. It stays set through the deletion and is cleared when the user declines or
    // the deletion fails.
    setDeleting(true);
    const QString name = m_category.name;
    auto* alert = new ConfirmationAlert(QStringLiteral("Delete Category"),
                                        QStringLiteral("Are you sure you want to delete '") + name +
                                            QStringLiteral("'? This action cannot be undone."),
                                        QStringLiteral("Cancel"), QStringLiteral("Delete"), true, this);
    alert->setWindowModality(Qt::ApplicationModal);
    const QPointer<EditCategoryView> self(this);
    // finished arrives for both answers and also when the alert is dismissed with Escape, so each
    // way of declining enables Delete again.
    connect(alert, &QDialog::finished, this, [self](int result) {
        if (!self) return;
        if (result != QDialog::Accepted) {
            self->setDeleting(false);
            return;
        }
        deleteCategory(self);
    });
    alert->show();
}

QCoro::Task<> EditCategoryView::deleteCategory(const QPointer<EditCategoryView>& view) {
    // The reference points into the closure of the alert's finished connection, and the alert
    // deletes itself on closing. Only this copy may be used after the wait.
    const QPointer<EditCategoryView> self = view;
    const QString name = self->m_category.name;
    const QPointer<CategoryManager> manager = self->m_manager;
    QString failure;
    try {
        if (!manager) throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
        auto task = manager->deleteCategory(name);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->setErrorMessage(QStringLiteral("Failed to delete category: ") + failure);
        // Ends the state that startDeleting began, so the user can try again.
        self->setDeleting(false);
        co_return;
    }
    // Set before the callback, so successMessage() already holds the text when m_onComplete runs.
    self->setSuccessMessage(QStringLiteral("Category '") + name + QStringLiteral("' deleted successfully!"));
    if (self->m_onComplete) self->m_onComplete(EditOutcome::deleted);
    self->accept();
    self->setDeleting(false);
}

}  // namespace sorvane::ui
