#pragma once

#include "model/Category.h"
#include "model/CategoryDefaults.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace sorvane {
class CategoryManager;
}

namespace sorvane::ui {

class AddCategoryView;
class BusyIndicator;
class CategoryRowView;
class EditCategoryView;
class StatusLine;
class TemplateCategoryRowView;
enum class EditOutcome;

// The category page of the settings window: the user's categories newest
// first with their learning status, the built-in templates not yet added, the
// add and edit sheets, the reset to the 7 core categories and the status
// lines. Every change goes through the page's own CategoryManager; the page
// reads nothing of the application state and computes no vectors.
//
// The categories are loaded again, and sorted newest first, each time the page
// comes into view and after the add or edit sheet reports a success; a
// template addition, a reset and a failure leave the order as it is.
class CategorySettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds successTextLifetime{3000};

    explicit CategorySettingsView(QWidget* parent = nullptr);

    CategoryManager& categoryManager() const { return *m_manager; }

    QString errorMessage() const { return m_errorMessage; }
    QString successMessage() const { return m_successMessage; }
    void setSuccessMessage(const QString& message);

    // Derived from the manager's list.
    QString resetButtonText() const;
    QString resetAlertMessage() const;
    QList<CategoryDefaults::DefaultCategory> availableTemplateCategories() const;

    QList<CategoryRowView*> categoryRows() const { return m_categoryRows; }
    QList<TemplateCategoryRowView*> templateRows() const { return m_templateRows; }
    QPushButton* addCategoryButton() const { return m_addButton; }
    QPushButton* resetButton() const { return m_resetButton; }
    QLabel* footerLabel() const { return m_footer; }
    // Shown while the categories file cannot be read: what Reset does with it.
    QLabel* unreadableNote() const { return m_unreadableNote; }
    QScrollArea* list() const { return m_scroll; }
    QWidget* loadingIndicator() const { return m_loading; }

    // Runs `action` after `delay` on the main thread; tests replace it to
    // drive time themselves.
    using DelayedRunner = std::function<void(std::chrono::milliseconds delay, std::function<void()> action)>;
    void setDelayedRunner(DelayedRunner runner);

    // The page's operations, each reporting through the status lines.
    void loadCategories();
    void resetToDefaults();
    void deleteCategory(const Category& category);
    void addTemplateCategory(const CategoryDefaults::DefaultCategory& categoryTemplate);

    void showAddCategory();
    void showEditCategory(const Category& category);
    void showResetConfirmation();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Which row's button has the keyboard focus, to keep a keyboard user's
    // place when the rows are built again.
    struct RowFocus {
        bool isTemplate;
        QString name;
        qsizetype index;
    };

    std::optional<RowFocus> focusedRow() const;
    void restoreFocus(const RowFocus& focus);
    // The page's controls in the order they are shown: row buttons, footer.
    QList<QWidget*> controls() const;
    // The first control shown and enabled, or none.
    QWidget* firstControl() const;
    void takeFocusIfLost();
    void focusFirstControl();
    void applyColours();
    void setErrorMessage(const QString& message);
    void scheduleSuccessClear();
    void rebuildRows();
    void updateLoading();
    void setAddingTemplate(const std::optional<QString>& name);
    // Adding cannot work while the file cannot be read: only Reset can.
    void setFileUnreadable(bool unreadable);
    void sortNewestFirst();
    void editCompleted(EditOutcome outcome, const QString& name);

    static QCoro::Task<> runLoad(const QPointer<CategorySettingsView>& view);
    static QCoro::Task<> runReset(const QPointer<CategorySettingsView>& view);
    static QCoro::Task<> runDelete(const QPointer<CategorySettingsView>& view, const QString& name);
    static QCoro::Task<> runTemplateAddition(const QPointer<CategorySettingsView>& view,
                                             const CategoryDefaults::DefaultCategory& categoryTemplate);

    CategoryManager* m_manager;
    std::optional<QString> m_addingTemplateCategory;
    QString m_errorMessage;
    QString m_successMessage;
    DelayedRunner m_delayedRunner;

    QWidget* m_content;
    QWidget* m_loading;
    QVBoxLayout* m_rowsLayout;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_unreadableNote = nullptr;
    bool m_fileUnreadable = false;
    // The page came into view: the keyboard starts from its first control.
    bool m_focusFirstControl = false;
    QList<CategoryRowView*> m_categoryRows;
    QList<TemplateCategoryRowView*> m_templateRows;
    QPushButton* m_addButton;
    QPushButton* m_resetButton;
    QLabel* m_subtitle;
    QLabel* m_footer;
    QRgb m_coloursOf = 0;
    StatusLine* m_error;
    StatusLine* m_success;
};

}  // namespace sorvane::ui
