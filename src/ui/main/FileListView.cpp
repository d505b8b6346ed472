/*
 * Shows the state of a run above the suggestions: a spinner, a status line that cross-fades, and
 * two progress bars. Changes in AppState arrive through sync, which reads the whole state afresh
 * and compares it with the remembered processing flags to tell a run's start from later changes.
 * For a cross-fade, fadeStatus takes a picture of the old line before sync sets the new text;
 * paintEvent then fades the picture out while an opacity effect fades the label in. Dropped files
 * are added to the list through DropCollector.
 */
#include "ui/main/FileListView.h"

#include "app/AppState.h"
#include "ui/KeyboardFocus.h"
#include "ui/Theme.h"
#include "ui/main/DropCollector.h"
#include "ui/main/SuggestionsView.h"

#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace sorvane::ui {

// ---- Spinner ---------------------------------------------------------------

Spinner::Spinner(QWidget* parent)
    : QWidget(parent), m_timer(new QTimer(this)), m_transition(new QVariantAnimation(this)) {
    m_timer->setInterval(60);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 60 ms each make one turn in 720 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
    m_transition->setDuration(transitionMs);
    m_transition->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_presence = value.toReal();
        update();
    });
    // Leaving keeps the widget shown until the transition has run out. Stopping a transition
    // midway does not emit finished, so a reversal does not hide it early.
    connect(m_transition, &QVariantAnimation::finished, this, [this] {
        if (!m_active) hide();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Processing"));
    // An explicit hide keeps the spinner hidden when its parent is shown, until setActive shows
    // it.
    hide();
}

void Spinner::setActive(bool active, bool animated) {
    if (active == m_active) return;
    m_active = active;
    if (active) show();
    m_transition->stop();
    if (!animated) {
        m_presence = active ? 1.0 : 0.0;
        if (!active) hide();
        update();
        return;
    }
    // Starting from the current presence lets a reversal go on without a jump: an entry
    // interrupted at 0.4 leaves from 0.4 to 0.
    m_transition->setStartValue(m_presence);
    m_transition->setEndValue(active ? 1.0 : 0.0);
    m_transition->start();
}

QSize Spinner::sizeHint() const {
    // The platform's small indicator drawn at 0.8 of its size.
    const int side = qRound(Theme::pointSize(TextStyle::Title2) * 1.2 * 0.8);
    return {side, side};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Scaled about its centre and faded while it enters or leaves.
    const qreal scale = std::max(m_presence, 0.00001);
    // At presence 0 the scale stays just above zero, which keeps the painter's transform
    // invertible.
    painter.setOpacity(m_presence);
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    const int spokes = 12;
    for (int i = 0; i < spokes; ++i) {
        QColor colour = Theme::colour(Colour::Secondary);
        // Adding 360 keeps the remainder from going negative: spoke 0 at m_angle 330 gives 30, so
        // step 1. Step 0 is drawn at the full alpha of the colour, step 1 at 0.9375 of it and step
        // 11 at 0.3125.
        const int step = ((i * 30) - m_angle + 360) % 360 / 30;
        colour.setAlphaF(colour.alphaF() * static_cast<float>(0.25 + 0.75 * (spokes - step) / spokes));
        // Saved and restored per spoke, so that the rotations do not add up.
        painter.save();
        painter.translate(centre);
        painter.rotate(i * 30.0);
        painter.setPen(QPen(colour, side / 10.0, Qt::SolidLine, Qt::RoundCap));
        // The round cap adds half the pen width, 0.05 of the side, so the spoke ends at 0.5 and
        // just fits the widget.
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.45));
        painter.restore();
    }
}

// The timer runs between show and hide only, so a hidden spinner causes no wakeups.
void Spinner::showEvent(QShowEvent* event) {
    m_timer->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}

// ---- FileListView ------------------------------------------------------------

namespace {

// Adding the bar to the layout makes the box its parent. Callers therefore show or hide the box,
// which takes the bar and its margins along.
QWidget* inset(QProgressBar* bar, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(bar);
    bar->setTextVisible(false);
    bar->setAccessibleName(QObject::tr("Progress"));
    return box;
}

// QProgressBar treats a range of 0 to 0 as a busy indicator, so the maximum is at least 1.
void showProgress(QProgressBar* bar, int value, int total) {
    // A run of nothing draws as an empty bar.
    bar->setRange(0, std::max(total, 1));
    // QProgressBar ignores a value outside its range, so it is clamped after the range is set: 7
    // of 5 shows as 5, and a total of 0 gives value 0 in a range of 0 to 1.
    bar->setValue(std::clamp(value, 0, std::max(total, 0)));
}

}  // namespace

FileListView::FileListView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    m_spinner = new Spinner(this);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    m_title = new QLabel(tr("Files to organize"), this);
    Theme::setTextStyle(m_title, TextStyle::Title2);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    Theme::setTextColour(m_status, Colour::Secondary);
    texts->addWidget(m_title);
    texts->addWidget(m_status);
    // The status line changes with the spinner: the old text fades out while
    // the new one fades in. The label's text changes at once, so assistive
    // technologies never read a stale line.
    m_statusFade = new QGraphicsOpacityEffect(m_status);
    m_statusFade->setOpacity(1.0);
    // The effect is enabled only during a cross-fade; otherwise the label paints directly.
    m_statusFade->setEnabled(false);
    m_status->setGraphicsEffect(m_statusFade);
    m_statusTransition = new QVariantAnimation(this);
    m_statusTransition->setDuration(Spinner::transitionMs);
    m_statusTransition->setEasingCurve(QEasingCurve::InOutQuad);
    // The value is the new line's opacity; the old line is drawn with one minus it.
    m_statusTransition->setStartValue(0.0);
    m_statusTransition->setEndValue(1.0);
    connect(m_statusTransition, &QVariantAnimation::valueChanged, this, &FileListView::showFade);
    connect(m_statusTransition, &QVariantAnimation::finished, this, [this] {
        m_outgoing = QPixmap();
        m_outgoingText.clear();
        showFade();
    });
    header->addLayout(texts, 1);
    layout->addLayout(header);

    m_addedBar = new QProgressBar(this);
    m_addedInset = inset(m_addedBar, this);
    m_mainBar = new QProgressBar(this);
    m_mainInset = inset(m_mainBar, this);
    layout->addWidget(m_addedInset);
    layout->addWidget(m_mainInset);

    m_suggestions = new SuggestionsView(state, this);
    layout->addWidget(m_suggestions, 1);
    // Before the first suggestion the header and bars keep to the top.
    layout->addStretch(0);

    // The loop needs signals of one common signature. Their order does not matter, as sync reads
    // everything again.
    for (auto signal : {&AppState::isProcessingChanged, &AppState::isProcessingNewFilesChanged,
                        &AppState::isGeneratingCategoriesChanged, &AppState::processingProgressChanged,
                        &AppState::totalFilesToProcessChanged, &AppState::selectedFilesChanged,
                        &AppState::suggestionsChanged}) {
        connect(&m_state, signal, this, &FileListView::sync);
    }
    // Taken before the first sync, so that a view created during a run does not count that run as
    // starting.
    m_wasProcessing = m_state.isProcessing();
    m_wasProcessingNewFiles = m_state.isProcessingNewFiles();
    sync();
}

// Preparing categories wins over a run in progress. Otherwise 3 finished of 10 gives "(3/10)" with
// the plural chosen by the number of listed files, which may differ from 10.
QString FileListView::statusText(const AppState& state) {
    if (state.isGeneratingCategories()) return tr("Preparing categories...");
    const qsizetype listed = state.selectedFiles().size();
    if (state.isProcessing() || state.isProcessingNewFiles()) {
        // The plural follows the listed files, not the run.
        return tr("(%1/%2) file(s)",
                  "Progress status: %1 finished of %2; the plural follows the number of "
                  "listed files.",
                  static_cast<int>(listed))
            .arg(state.processingProgress())
            .arg(state.totalFilesToProcess());
    }
    return tr("(%n file(s))", "Idle status: the number of listed files.", static_cast<int>(listed));
}

void FileListView::sync() {
    const bool busy = m_state.isProcessing() || m_state.isProcessingNewFiles();
    // A run's start is shown whole at once: its first model run holds the
    // main thread next, and an entry animated from nothing would stay at its
    // first frame, nearly invisible, for as long as that run takes. Leaving
    // and the changes within a run are animated.
    const bool starting = busy && !m_wasProcessing && !m_wasProcessingNewFiles;
    m_spinner->setActive(busy, !starting);
    // This must stay ahead of the setText below, because fadeStatus pictures the label with its
    // old text. The remembered flags are updated here, so one change starts one fade.
    if (m_state.isProcessing() != m_wasProcessing ||
        m_state.isProcessingNewFiles() != m_wasProcessingNewFiles) {
        m_wasProcessing = m_state.isProcessing();
        m_wasProcessingNewFiles = m_state.isProcessingNewFiles();
        if (starting) stopFade();
        else if (isVisible()) fadeStatus();
    }

    const QString text = statusText(m_state);
    if (m_status->text() != text) m_status->setText(text);
    Theme::setTextStyle(m_status,
                        m_state.isGeneratingCategories() ? TextStyle::Title2 : TextStyle::Subheadline);
    // The new text can decide whether there is anything to fade, so the effect is brought up to
    // date at once instead of at the next animation step.
    if (m_statusTransition->state() == QAbstractAnimation::Running) showFade();

    const int progress = m_state.processingProgress();
    const int total = m_state.totalFilesToProcess();
    m_addedInset->setVisible(m_state.isProcessingNewFiles());
    m_mainInset->setVisible(m_state.isProcessing());
    showProgress(m_addedBar, progress, total);
    showProgress(m_mainBar, progress, total);

    const bool listed = !m_state.suggestions().isEmpty();
    // Read before setVisible changes it. isHidden tells the list's own flag, even while the whole
    // view is not on screen.
    const bool appears = listed && m_suggestions->isHidden();
    m_suggestions->setVisible(listed);
    // The control that had the keyboard (the drop zone's "Select Files") is
    // gone with the empty window: keys go on from the search field.
    if (appears && isVisible()) takeLostFocus(m_suggestions->searchField());
}

void FileListView::fadeStatus() {
    // What is on screen now, an unfinished cross-fade included.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: at a ratio of 2, a label of 100 by 20 gets a pixmap of 200 by 40
    // that still draws as 100 by 20.
    QPixmap shown(m_status->size() * ratio);
    shown.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents.
    shown.fill(Qt::transparent);
    const bool fading = m_statusTransition->state() == QAbstractAnimation::Running;
    if (fading && !m_outgoing.isNull()) {
        QPainter painter(&shown);
        painter.setOpacity(1.0 - m_statusTransition->currentValue().toReal());
        painter.drawPixmap(0, 0, m_outgoing);
    }
    // Leaving out DrawWindowBackground keeps the picture transparent around the text.
    m_status->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    m_outgoing = shown;
    // A picture of two mixed lines matches no single text. The empty string makes crossFading skip
    // its comparison and fade in any case.
    m_outgoingText = fading ? QString() : m_status->text();
    // start does nothing on a running animation, so it is stopped first to begin again from 0. The
    // old value has been used above by then.
    m_statusTransition->stop();
    m_statusTransition->start();
    showFade();
}

// Stopping midway does not emit finished, so the picture and its text are cleared here too.
void FileListView::stopFade() {
    m_statusTransition->stop();
    m_outgoing = QPixmap();
    m_outgoingText.clear();
    showFade();
}

qreal FileListView::statusOpacity() const { return m_statusFade->isEnabled() ? m_statusFade->opacity() : 1.0; }

bool FileListView::crossFading() const {
    if (m_outgoing.isNull() || m_statusTransition->state() != QAbstractAnimation::Running) return false;
    // A line whose text stays the same does not flicker.
    return m_outgoingText.isEmpty() || m_outgoingText != m_status->text();
}

void FileListView::showFade() {
    const bool fading = crossFading();
    m_statusFade->setOpacity(fading ? m_statusTransition->currentValue().toReal() : 1.0);
    m_statusFade->setEnabled(fading);
    // The old line may be wider than the new one, so the repaint covers both.
    update(m_status->geometry().united(QRect(m_status->pos(), m_outgoing.deviceIndependentSize().toSize())));
}

// A parent paints before its children, so the old line lies beneath the label. At value 0.3 it is
// drawn at 0.7 and the label at 0.3.
void FileListView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!crossFading()) return;
    QPainter painter(this);
    painter.setOpacity(1.0 - m_statusTransition->currentValue().toReal());
    painter.drawPixmap(m_status->pos(), m_outgoing);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) { DropCollector::dragEnter(event); }

void FileListView::dragMoveEvent(QDragMoveEvent* event) { DropCollector::dragMove(event); }

void FileListView::dropEvent(QDropEvent* event) {
    // Unlike the drop zone, this view adds to the list without checking whether it is empty.
    DropCollector::drop(event, this, [this](const QList<QUrl>& urls) { m_state.handleAdditionalFiles(urls); });
}

}  // namespace sorvane::ui
