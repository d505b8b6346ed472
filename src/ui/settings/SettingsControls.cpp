/*
 * Supplies the small widgets and helpers that the settings sheets share: status lines, painted
 * panels, a spinner, shortened labels, path checks, a confirmation and a folder chooser. The
 * widgets keep little state and derive their look from Theme and their own size. The path helpers
 * both rely on PathValidationUtility, one to decide whether a form can be saved and one to explain
 * the path to the user. The two dialogs delete themselves on closing and answer through signals or
 * a callback, so callers must not wait for a return value.
 */
#include "ui/settings/SettingsControls.h"

#include "model/PathValidationUtility.h"
#include "model/UserFolders.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvane::ui {

Colour statusColour(Category::EmbeddingStatus status) {
    switch (status) {
    case Category::EmbeddingStatus::pending: return Colour::Orange;
    case Category::EmbeddingStatus::ready: return Colour::Green;
    case Category::EmbeddingStatus::failed: return Colour::Red;
    }
    // Only for a value outside the enumerators; the three known states return above.
    return Colour::Gray;
}

// Changes the text style alone; the button's size follows from its own size hint.
void makeSmall(QPushButton* button) { Theme::setTextStyle(button, TextStyle::Subheadline); }

// --- StatusLine

StatusLine::StatusLine(Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_symbol(new QLabel(this)), m_text(new QLabel(this)) {
    applyColours();
    Theme::setTextStyle(m_text, TextStyle::Caption);
    m_text->setWordWrap(true);
    // Lets the user select and copy a message, for example an error text.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    // Starts hidden and so takes no room in a layout. Hiding it explicitly also keeps it hidden
    // when its parent is shown.
    setVisible(false);
}

// An empty message is the way to take the line away; there is no separate call for hiding.
void StatusLine::setMessage(const QString& message) {
    m_text->setText(message);
    setVisible(!message.isEmpty());
}

// Symbol and text get the same colour from m_kind. An error is orange here, while the failed
// learning status in statusColour is red.
void StatusLine::applyColours() {
    const bool success = m_kind == Kind::Success;
    const QColor colour = Theme::colour(success ? Colour::Green : Colour::Orange);
    Theme::setSymbol(m_symbol,
                     success ? QStringLiteral("checkmark.circle.fill")
                             : QStringLiteral("exclamationmark.triangle.fill"),
                     Theme::pointSize(TextStyle::Caption) + 2, colour);
    Theme::setTextColour(m_text, success ? Colour::Green : Colour::Orange);
}

// --- RoundedPanel

RoundedPanel::RoundedPanel(Colour fill, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Looked up at each paint instead of being stored, so the panel holds no colour that could
    // become outdated.
    painter.setBrush(Theme::colour(m_fill));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

// --- BusyIndicator

BusyIndicator::BusyIndicator(int side, QWidget* parent)
    : QWidget(parent), m_side(side), m_timer(new QTimer(this)) {
    setFixedSize(side, side);
    // A step of 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms. The remainder
    // keeps the angle between 0 and 330.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const { return {m_side, m_side}; }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the side but at least 1.5: a side of 16 gives 2, a side of 8
    // would give 1 and is raised to 1.5.
    const qreal pen = qMax<qreal>(1.5, m_side / 8.0);
    // A stroke is centred on its outline, so half of it lies outside. Insetting by the full pen
    // width keeps the ring from being cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(Theme::colour(Colour::Secondary, 0.35), pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(Theme::colour(Colour::Secondary), pen, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree and anticlockwise, so the negated start makes the
    // arc run clockwise. At an angle of 30 it starts at -480 and spans 1600, which is 100 degrees.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

// The timer runs only between showEvent and hideEvent, so a hidden indicator causes no wake-ups.
// The angle is kept, and the turn resumes where it stopped.
void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}

// --- ClampedLabel

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), m_fullText(text), m_maxLines(qMax(1, maxLines)) {
    // The label's own text may later be a shortened one, so the full text is kept in m_fullText,
    // the tooltip and the accessible description. A maxLines of zero or less counts as 1, which
    // also turns wrapping off.
    setWordWrap(m_maxLines > 1);
    setToolTip(text);
    setAccessibleDescription(text);
    // The row decides the width; the text fits itself into it.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

// Works out the longest text that fits the current width, always starting from m_fullText, so a
// label that grows gets its hidden words back.
void ClampedLabel::refit() {
    const int width = contentsRect().width();
    // Without a width there is nothing to fit; the next resize calls this again.
    if (width <= 0) return;
    const QFontMetrics metrics(font());
    QString shown;
    if (m_maxLines == 1) {
        shown = metrics.elidedText(m_fullText, Qt::ElideRight, width);
    } else {
        // A trial layout, never drawn, that shows where the lines would break at this width.
        QTextLayout layout(m_fullText, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the next createLine, because it decides how much text
            // this line takes and where the next one begins.
            line.setLineWidth(width);
            lines.append(line);
        }
        layout.endLayout();
        if (lines.size() <= m_maxLines) {
            shown = m_fullText;
        } else {
            const QTextLine last = lines.at(m_maxLines - 1);
            shown = m_fullText.left(last.textStart()) +
                    metrics.elidedText(m_fullText.mid(last.textStart()).simplified(), Qt::ElideRight, width);
        }
    }
    // setText can make the layout resize the label, which leads back here. Skipping an unchanged
    // text ends that cycle.
    if (shown != text()) setText(shown);
}

// --- path hint

bool isCategoryFormValid(const QString& name, const QString& description, const QString& path) {
    // The path is checked in its trimmed form, the same form that saveChanges hands to the
    // manager. Text of spaces alone counts as empty in all three fields.
    const QString trimmedPath = path.trimmed();
    if (name.trimmed().isEmpty() || description.trimmed().isEmpty() || trimmedPath.isEmpty()) return false;
    return PathValidationUtility::validateCategoryPath(trimmedPath).isValid;
}

void showPathHint(QLabel* hint, const QString& typedPath) {
    if (typedPath.isEmpty()) {
        // An empty field is not called invalid; the hint just disappears.
        hint->clear();
        hint->setVisible(false);
        return;
    }
    if (PathValidationUtility::validateCategoryPath(typedPath).isValid) {
        // Expands "~" for display only; the field keeps what was typed.
        hint->setText(QStringLiteral("Resolved path: ") + UserFolders::expandTilde(typedPath));
        Theme::setTextColour(hint, Colour::Blue);
    } else {
        hint->setText(QStringLiteral("Invalid path: Please enter a valid folder path"));
        Theme::setTextColour(hint, Colour::Red);
    }
    hint->setVisible(true);
}

// --- ConfirmationAlert

ConfirmationAlert::ConfirmationAlert(const QString& message, const QString& informativeText,
                                     const QString& cancelText, const QString& confirmText, bool destructive,
                                     QWidget* parent)
    : QDialog(parent),
      m_informative(new QLabel(informativeText, this)),
      m_cancel(new QPushButton(cancelText, this)),
      m_confirm(new QPushButton(confirmText, this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(message);

    auto* symbol = new QLabel(this);
    Theme::setSymbol(symbol, QStringLiteral("exclamationmark.triangle.fill"), 48,
                     Theme::colour(Colour::Yellow));
    auto* title = new QLabel(message, this);
    Theme::setTextStyle(title, TextStyle::Headline, Weight::Bold);
    title->setWordWrap(true);
    Theme::setTextStyle(m_informative, TextStyle::Callout);
    m_informative->setWordWrap(true);

    // Return declines unless the focus has moved to the confirming button.
    m_cancel->setDefault(true);
    // The buttons only set the dialog's result. Callers read it from finished, and they also
    // choose the modality and call show().
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    if (destructive) Theme::setTextColour(m_confirm, Colour::Red);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(title);
    texts->addWidget(m_informative);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(symbol, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

// --- folder chooser

QFileDialog* chooseFolder(QWidget* parent, const QString& message, const QString& startFolder,
                          std::function<void(const QString&)> onChosen) {
    // The dialog owns itself through delete-on-close, so the returned pointer must not be used
    // after it has closed.
    auto* dialog = new QFileDialog(parent, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog: reachable by assistive technologies and with our texts.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    if (!startFolder.isEmpty()) dialog->setDirectory(startFolder);
    // The parent stays usable while the chooser is open, so its fields may have changed by the
    // time onChosen runs.
    dialog->setWindowModality(Qt::NonModal);
    // parent is the context of the connection and must not be null; if it is destroyed, onChosen
    // is no longer called. Cancelling emits no fileSelected, so the callback hears nothing of it.
    QObject::connect(dialog, &QFileDialog::fileSelected, parent,
                     [onChosen = std::move(onChosen)](const QString& path) {
                         if (!path.isEmpty()) onChosen(path);
                     });
    dialog->show();
    return dialog;
}

}  // namespace sorvane::ui
