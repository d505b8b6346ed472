#pragma once

#include <QPixmap>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QTimer;
class QVariantAnimation;

namespace sorvane {
class AppState;
}

namespace sorvane::ui {

class SuggestionsView;

// The small circular activity indicator of the file list's header.
class Spinner : public QWidget {
    Q_OBJECT

public:
    static constexpr int transitionMs = 300;

    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // Enters or leaves with a 0.3 s ease-in-out scale and fade, or at once
    // when not animated; hidden once it has left.
    void setActive(bool active, bool animated = true);
    bool isActive() const { return m_active; }
    // 0 (gone) to 1 (fully shown): the scale and opacity it is drawn with.
    qreal presence() const { return m_presence; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    QVariantAnimation* m_transition;
    int m_angle = 0;
    bool m_active = false;
    qreal m_presence = 0;
};

// The face of the window while files are listed: the header with the status
// line and a spinner while classification runs, the progress bars of the two
// classification pipelines, and the suggestions list once there are
// suggestions. Files dropped on it are added to the run.
class FileListView : public QWidget {
    Q_OBJECT

public:
    explicit FileListView(AppState& state, QWidget* parent = nullptr);

    // The status line's text for the state as it is.
    static QString statusText(const AppState& state);

    QLabel* titleLabel() const { return m_title; }
    QLabel* statusLabel() const { return m_status; }
    Spinner* spinner() const { return m_spinner; }
    QProgressBar* addedFilesBar() const { return m_addedBar; }
    QProgressBar* mainBar() const { return m_mainBar; }
    SuggestionsView* suggestionsView() const { return m_suggestions; }
    // The status line's cross-fade: runs, together with the spinner's
    // transition, on each change of the two processing flags but a run's
    // start, which is shown at once.
    QVariantAnimation* statusTransition() const { return m_statusTransition; }
    // The opacity the status line's present text is drawn with (1 at rest).
    qreal statusOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void sync();
    // Starts the cross-fade from the status line as it is drawn now.
    void fadeStatus();
    // Ends any cross-fade: the line is drawn as it is, at full strength.
    void stopFade();
    // Whether the outgoing line is drawn under the new one now.
    bool crossFading() const;
    void showFade();

    AppState& m_state;
    Spinner* m_spinner = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_addedBar = nullptr;
    QProgressBar* m_mainBar = nullptr;
    QWidget* m_addedInset = nullptr;
    QWidget* m_mainInset = nullptr;
    SuggestionsView* m_suggestions = nullptr;

    QGraphicsOpacityEffect* m_statusFade = nullptr;
    QVariantAnimation* m_statusTransition = nullptr;
    // The status line as it was drawn when the flags changed, fading out
    // under the new text; painted by this view, so it is no widget and
    // assistive technologies read only the label's present text.
    QPixmap m_outgoing;
    QString m_outgoingText;
    bool m_wasProcessing = false;
    bool m_wasProcessingNewFiles = false;
};

}  // namespace sorvane::ui
