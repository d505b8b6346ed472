#pragma once

#include "app/WorkflowTypes.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class QFileSystemWatcher;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

class SuggestionRowView;

// The review area: the search field and one row per filtered suggestion in a
// scrolling list no taller than 600 points, and the bar of bulk actions below.
// Files dropped on it are added to the run.
class SuggestionsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxListHeight = 600;

    explicit SuggestionsView(AppState& state, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QScrollArea* list() const { return m_scroll; }
    QPushButton* moveAllButton() const { return m_moveAll; }
    QPushButton* revertAllButton() const { return m_revertAll; }
    QPushButton* addMoreButton() const { return m_addMore; }
    QPushButton* manageCategoriesButton() const { return m_manage; }
    QPushButton* clearAllButton() const { return m_clearAll; }
    // The rows in list order.
    QList<SuggestionRowView*> rows() const;

    // Re-reads every row's destination. Runs by itself when the categories
    // file changes (whoever wrote it) and when the settings window closes, so
    // a row always shows the folder a move would use.
    void refreshRows();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void syncRows();
    // The row that `control` is part of (or is), if any.
    SuggestionRowView* rowOf(QWidget* control) const;
    // Gives the keyboard focus, which `control` of `row` has, to a row that
    // stays listed or to the search field, before the `gone` rows leave;
    // false when none can take it.
    bool handOverFocus(SuggestionRowView* row, QWidget* control, const QList<SuggestionRowView*>& gone);
    // When the focused control of a row can no longer hold the focus (it was
    // disabled or hidden, whatever did it), gives the focus to the nearest
    // control of its row that takes it, else as handOverFocus; true when
    // placed. Every change of a row's controls goes through here.
    bool placeLostFocus();
    void syncHighlights();
    void syncBottomBar();
    BaseDirectoryLookup sharedLookup() const;
    // Watches the categories file and its folder (saves replace the file).
    void watchCategoriesFile();

    AppState& m_state;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QLineEdit* m_search = nullptr;
    QFileSystemWatcher* m_categoriesWatch = nullptr;
    QTimer* m_refreshSoon = nullptr;
    QHash<QUuid, SuggestionRowView*> m_rows;
    QList<SuggestionRowView*> m_order;
    QPushButton* m_moveAll = nullptr;
    QPushButton* m_revertAll = nullptr;
    QPushButton* m_addMore = nullptr;
    QPushButton* m_manage = nullptr;
    QPushButton* m_clearAll = nullptr;
};

}  // namespace sorvane::ui
