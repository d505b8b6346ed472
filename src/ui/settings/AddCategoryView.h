#pragma once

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

class StatusLine;

// The sheet that creates a custom category: a name, one description sentence
// per line and a folder that follows the typed name until the user picks
// another. "Add Category" hands the trimmed texts to the page's manager; a
// refusal stays in the sheet as its error line. Window-modal over the page,
// made fresh at every opening and deleted when closed.
class AddCategoryView : public QDialog {
    Q_OBJECT

public:
    // `onComplete` is called with true once, after a successful add and
    // before the sheet closes; never otherwise.
    AddCategoryView(CategoryManager& manager, std::function<void(bool)> onComplete, QWidget* parent = nullptr);

    bool isFormValid() const;
    QString errorMessage() const { return m_errorMessage; }

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QLineEdit* pathField() const { return m_path; }
    QLabel* pathHint() const { return m_pathHint; }
    QPushButton* browseButton() const { return m_browse; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* addButton() const { return m_add; }

    // The folder a name proposes: the Documents folder, "/" and the name as typed.
    static QString pathForName(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void nameChanged(const QString& name);
    void selectFolder();
    void startAdding();
    void setSubmitting(bool submitting);
    void setErrorMessage(const QString& message);
    void updateControls();
    static QCoro::Task<> addCategory(const QPointer<AddCategoryView>& view);

    QPointer<CategoryManager> m_manager;
    std::function<void(bool)> m_onComplete;
    QLineEdit* m_name;
    QPlainTextEdit* m_description;
    QLineEdit* m_path;
    QLabel* m_pathHint;
    QPushButton* m_browse;
    StatusLine* m_error;
    QPushButton* m_cancel;
    QPushButton* m_add;
    bool m_isSubmitting = false;
    QString m_errorMessage;
};

}  // namespace sorvane::ui
