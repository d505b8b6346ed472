#pragma once

#include "model/Category.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace sorvane {
class CategoryManager;
}

namespace sorvane::ui {

class ConfirmationAlert;
class StatusLine;

// What a successful edit sheet did.
enum class EditOutcome { saved, deleted };

// The sheet that changes one stored category (its name, its sentences, its
// folder), shows how far it is learned and deletes it after a confirmation.
// The category as it was when the sheet opened is the key of the save and of
// the deletion, whatever the name field says. Window-modal over the page,
// made fresh at every opening and deleted when closed.
class EditCategoryView : public QDialog {
    Q_OBJECT

public:
    // `onComplete` is called once, after a successful save or deletion and
    // before the sheet closes; never after a failure, a declined confirmation
    // or "Cancel".
    EditCategoryView(const Category& category, CategoryManager& manager, std::function<void(EditOutcome)> onComplete,
                     QWidget* parent = nullptr);

    const Category& category() const { return m_category; }
    bool hasChanges() const { return m_hasChanges; }
    bool isFormValid() const;
    QString errorMessage() const { return m_errorMessage; }
    QString successMessage() const { return m_successMessage; }
    QString statusText() const;

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QLineEdit* pathField() const { return m_path; }
    QLabel* pathHint() const { return m_pathHint; }
    QLabel* lastUpdatedLabel() const { return m_lastUpdated; }
    QPushButton* browseButton() const { return m_browse; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }

    // The learning status of a category in words; N learned points for a
    // ready one.
    static QString statusText(const Category& category);

private:
    void setupInitialValues();
    void checkForChanges();
    void fieldChanged();
    void selectFolder();
    void startSaving();
    void startDeleting();
    void setErrorMessage(const QString& message);
    void setSuccessMessage(const QString& message);
    void setDeleting(bool deleting);
    void updateControls();
    static QCoro::Task<> saveChanges(const QPointer<EditCategoryView>& view);
    static QCoro::Task<> deleteCategory(const QPointer<EditCategoryView>& view);

    Category m_category;
    QPointer<CategoryManager> m_manager;
    std::function<void(EditOutcome)> m_onComplete;
    QLineEdit* m_name;
    QPlainTextEdit* m_description;
    QLineEdit* m_path;
    QLabel* m_pathHint;
    QLabel* m_lastUpdated;
    QPushButton* m_browse;
    StatusLine* m_error;
    StatusLine* m_success;
    QPushButton* m_delete;
    QPushButton* m_cancel;
    QPushButton* m_save;
    bool m_isSubmitting = false;
    bool m_hasChanges = false;
    bool m_isDeleting = false;
    QString m_errorMessage;
    QString m_successMessage;
};

}  // namespace sorvane::ui
