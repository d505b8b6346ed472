/*
 * A dialog that collects a name, a description and a folder and hands them to CategoryManager
 * without blocking the window. Edits of the fields lead to updateControls, which refreshes the
 * folder hint and decides whether Add Category can be pressed. startAdding checks the same
 * conditions again and starts the coroutine addCategory, which closes the dialog on success and
 * keeps it open with the error text on failure. The dialog deletes itself on close, so code that
 * may run later holds it through a QPointer.
 */
#include "ui/settings/AddCategoryView.h"

#include "model/CategoryManager.h"
#include "model/PathValidationUtility.h"
#include "model/UserFolders.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SheetLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace sorvane::ui {

AddCategoryView::AddCategoryView(CategoryManager& manager, std::function<void(bool)> onComplete,
                                 QWidget* parent)
    : QDialog(parent),
      m_manager(&manager),
      m_onComplete(std::move(onComplete)),
      m_name(new QLineEdit(this)),
      m_description(new QPlainTextEdit(this)),
      m_path(new QLineEdit(this)),
      m_pathHint(new QLabel(this)),
      m_browse(new QPushButton(QStringLiteral("Browse"), this)),
      m_error(new StatusLine(StatusLine::Kind::Error, this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_add(new QPushButton(QStringLiteral("Add Category"), this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Add New Category"));

    SheetLayout sheet(this);
    sheet.addHeader(
        QStringLiteral("Add New Category"),
        QStringLiteral("Create a custom category for organizing your files. The AI model will use the "
                       "name and description to determine which files belong in this category."));

    m_name->setPlaceholderText(QStringLiteral("e.g., Taxes"));
    sheet.addField(QStringLiteral("Category Name"), m_name,
                   QStringLiteral("The display name for this category"));

    m_description->setPlaceholderText(QStringLiteral(
        "e.g., income tax returns, tax forms, deductible expense receipts, supporting financial records, "
        "accounting statements, and any documentation needed for preparing or filing taxes. Includes "
        "correspondence from tax authorities or accountants. Not related to general banking or personal "
        "letters."));
    sheet.addField(
        QStringLiteral("Description"), m_description,
        QStringLiteral("Describe what types of files belong in this category. Be specific - this helps "
                       "classify files correctly."));

    m_path->setPlaceholderText(QStringLiteral("~/Documents/Category Name"));
    sheet.addFolderField(
        m_path, m_browse,
        QStringLiteral("Where files in this category will be moved. Use ~ for home directory."), m_pathHint);

    // A focused auto-default button would become the dialog's default, so this is off for Cancel
    // and Enter in a one-line field still goes to Add Category.
    m_cancel->setAutoDefault(false);
    m_add->setDefault(true);
    Theme::setButtonStyle(m_add, ButtonStyle::BorderedProminent);
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_error, 1);
    actions->addStretch();
    actions->addWidget(m_cancel);
    actions->addWidget(m_add);
    sheet.addSection(actions);

    connect(m_name, &QLineEdit::textChanged, this, &AddCategoryView::nameChanged);
    connect(m_description, &QPlainTextEdit::textChanged, this, &AddCategoryView::updateControls);
    connect(m_path, &QLineEdit::textChanged, this, &AddCategoryView::updateControls);
    connect(m_browse, &QPushButton::clicked, this, &AddCategoryView::selectFolder);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &AddCategoryView::startAdding);
    // No signal has fired for the fields yet, so the hint and the button get their first state
    // here.
    updateControls();
}

// "Taxes" gives the documents folder followed by "/Taxes".
QString AddCategoryView::pathForName(const QString& name) {
    return UserFolders::documents() + QLatin1Char('/') + name;
}

// Spontaneous show events come from the window system, such as when a minimised window returns;
// skipping them keeps a folder the user has cleared from being filled in again. A folder that is
// already set is left alone.
void AddCategoryView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous() && m_path->text().isEmpty())
        m_path->setText(pathForName(QStringLiteral("New Category")));
}

// Typing "Tax" moves the folder through "T" and "Ta" to "Tax"; clearing the name in one go then
// leaves the folder at "Tax".
void AddCategoryView::nameChanged(const QString& name) {
    // The folder follows the name as typed, replacing a typed or chosen folder.
    if (!name.isEmpty()) m_path->setText(pathForName(name));
    // Needed besides the signal of m_path, which does not fire when the name is empty or the
    // folder text stays the same.
    updateControls();
}

bool AddCategoryView::isFormValid() const {
    return isCategoryFormValid(m_name->text(), m_description->toPlainText(), m_path->text());
}

// The button depends on the fields and on m_isSubmitting together, so a change to any of them has
// to end in a call to this.
void AddCategoryView::updateControls() {
    showPathHint(m_pathHint, m_path->text());
    m_add->setEnabled(isFormValid() && !m_isSubmitting);
}

void AddCategoryView::setSubmitting(bool submitting) {
    m_isSubmitting = submitting;
    updateControls();
}

void AddCategoryView::setErrorMessage(const QString& message) {
    m_errorMessage = message;
    m_error->setMessage(message);
}

void AddCategoryView::selectFolder() {
    const QString name = m_name->text();
    const QString message =
        QStringLiteral("Choose folder for ") + (name.isEmpty() ? QStringLiteral("this category") : name);
    // If the dialog is gone when the callback runs, the pointer reads null and the chosen folder
    // is dropped. Otherwise setText also refreshes the hint and the button through textChanged.
    QPointer<AddCategoryView> self(this);
    chooseFolder(this, message, UserFolders::documents(), [self](const QString& folder) {
        if (self) self->m_path->setText(folder);
    });
}

// The coroutine runs at once up to its first suspension, so m_isSubmitting is already set when
// this returns and a second press is turned away. Dropping the returned task does not stop it.
void AddCategoryView::startAdding() {
    if (!isFormValid() || m_isSubmitting) return;
    const QPointer<AddCategoryView> self(this);
    addCategory(self);
}

QCoro::Task<> AddCategoryView::addCategory(const QPointer<AddCategoryView>& view) {
    // A coroutine keeps only a reference for a reference parameter, and the caller's pointer ends
    // with startAdding; this copy lives in the coroutine's own frame.
    const QPointer<AddCategoryView> self = view;
    self->setSubmitting(true);
    self->setErrorMessage({});
    // The fields are read before the first suspension, as the widgets may be deleted while the
    // manager works.
    const QString name = self->m_name->text().trimmed();
    const QString description = self->m_description->toPlainText().trimmed();
    const QString path = self->m_path->text().trimmed();
    const QPointer<CategoryManager> manager = self->m_manager;
    QString failure;
    try {
        // Thrown inside the try block, so a missing manager is reported in the same way as a
        // failed add.
        if (!manager) throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
        auto task = manager->addCategory(name, description, path);
        co_await std::move(task);
    } catch (const std::exception& error) {
        // Only the text is kept here, as the dialog must not be touched before the check below.
        failure = QString::fromUtf8(error.what());
    }
    // The user may have cancelled during the wait, which deletes the dialog; nothing below may run
    // then.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->setErrorMessage(failure);
        self->setSubmitting(false);
        co_return;
    }
    // Reached only when the add succeeded, and called while the dialog is still open; an empty
    // callback is skipped.
    if (self->m_onComplete) self->m_onComplete(true);
    self->accept();
    self->setSubmitting(false);
}

}  // namespace sorvane::ui
