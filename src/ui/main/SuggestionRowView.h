#pragma once

#include "app/WorkflowTypes.h"
#include "model/FileSuggestion.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

class ChipButton;
class FileThumbnailView;
class PlainButton;
class StatusBadge;

// One suggestion of the list: thumbnail, name, source folder → destination
// folder, the category chips with the custom folder, Move or Revert and the
// status badge. It changes nothing itself: every choice is an AppState action,
// after which the list hands the row its new suggestion. For assistive
// technologies it is one group named after the file.
class SuggestionRowView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxChips = 5;

    // lookup, when given, answers the destination folders (the list shares
    // one across its rows); otherwise the state's settings do.
    SuggestionRowView(AppState& state, const FileSuggestion& suggestion, QWidget* parent = nullptr,
                      const BaseDirectoryLookup& lookup = {});

    // Shows the suggestion; destinations are read afresh.
    void setSuggestion(const FileSuggestion& suggestion, const BaseDirectoryLookup& lookup = {});
    // The orange tint of a file just dropped again.
    void setHighlighted(bool highlighted);
    const FileSuggestion& suggestion() const { return m_suggestion; }
    bool isHighlighted() const { return m_highlighted; }

    // Where the file is, or will be, in its destination folder, by the rule
    // moves follow; and the folder text shown after the arrow.
    static QUrl destinationFileURL(const FileSuggestion& suggestion, const BaseDirectoryLookup& lookup);
    static QString destinationFolderText(const FileSuggestion& suggestion, const BaseDirectoryLookup& lookup);
    // Where the file is now: its destination once moved, else its URL.
    static QUrl currentLocation(const FileSuggestion& suggestion, const AppState& state);

    // Parts, for tests and the accessibility checks.
    FileThumbnailView* thumbnail() const { return m_thumbnail; }
    PlainButton* nameButton() const { return m_name; }
    PlainButton* sourceButton() const { return m_source; }
    QLabel* arrow() const { return m_arrow; }
    PlainButton* destinationButton() const { return m_destination; }
    QWidget* chipLine() const { return m_chipLine; }
    QList<ChipButton*> categoryChips() const;
    ChipButton* customChip() const { return m_customChip; }
    QToolButton* customFolderButton() const { return m_customButton; }
    QPushButton* actionButton() const { return m_action; }
    StatusBadge* badge() const { return m_badge; }
    // The file the row's preview shows while it is open.
    const std::optional<QUrl>& quickLookURL() const { return m_quickLookURL; }
    // The row's keyboard stops in layout order.
    QList<QWidget*> focusChain() const;
    // This row's control in the place `part` has in `other` (a chip by its
    // place among the chips), or the nearest one to it that takes the
    // keyboard; the row itself for the row. Null when none can.
    QWidget* counterpart(const SuggestionRowView& other, QWidget* part) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void updateChips();
    // Shares the folder line between the two paths: the destination keeps
    // its whole width while it fits beside the source's share (at most a
    // third of the line), and wraps only beyond; the source takes the rest,
    // on up to two lines, the second cut in the middle.
    void fitFolderLine();
    void remove();
    void preview();
    void sourceClicked();
    void destinationClicked();
    void actionClicked();

    AppState& m_state;
    FileSuggestion m_suggestion;
    bool m_highlighted = false;
    std::optional<QUrl> m_quickLookURL;

    FileThumbnailView* m_thumbnail = nullptr;
    PlainButton* m_name = nullptr;
    PlainButton* m_source = nullptr;
    QLabel* m_arrow = nullptr;
    QHBoxLayout* m_folders = nullptr;
    PlainButton* m_destination = nullptr;
    QWidget* m_chipLine = nullptr;
    QHBoxLayout* m_chipLayout = nullptr;
    QList<ChipButton*> m_chips;
    ChipButton* m_customChip = nullptr;
    QToolButton* m_customButton = nullptr;
    QPushButton* m_action = nullptr;
    StatusBadge* m_badge = nullptr;
};

}  // namespace sorvane::ui
