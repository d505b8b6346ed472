/*
 * Paints a text button, a checkable chip and a status badge for the UI in Theme fonts and colours,
 * and reports their sizes to Qt layouts. Both buttons measure and paint with the same padding
 * constants, so a control given its hinted width shows its text uncut. The text button also keeps
 * its last line layout, shared by height calculation and painting, and whatever changes that
 * layout has to drop it. The chip brings its own accessibility object, created through a factory
 * that the first chip installs. The badge works in two steps: a suggestion is turned into a spec,
 * then the spec is applied to two labels.
 */
#include "ui/main/RowControls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace sorvane::ui {
namespace {

// Kept on all four sides of the text. The size hints, the line layout and the painting have to
// agree on it, or text would be cut at the very width the button asked for.
constexpr int focusPad = PlainButton::textInset;

}  // namespace

// ---- PlainButton ----------------------------------------------------------

PlainButton::PlainButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    m_colour = Theme::colour(Colour::Label);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSizePolicy(policy);
}

// Values below 1 count as 1. The cached lines are dropped here because the cache compares only
// width and text and would not notice a new line limit.
void PlainButton::setMaxLines(int lines) {
    m_maxLines = std::max(1, lines);
    m_cachedWidth = -1;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    // A fixed height would hold a wrapped text to its first line.
    policy.setVerticalPolicy(m_maxLines > 1 ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateGeometry();
}

// A repaint is enough: the mode moves the "…" within a line but changes neither the number of
// lines nor the size hints.
void PlainButton::setElideMode(Qt::TextElideMode mode) {
    m_elide = mode;
    m_cachedWidth = -1;
    update();
}

void PlainButton::setTextColour(const QColor& colour) {
    if (m_colour == colour) return;
    m_colour = colour;
    update();
}

// Both heightForWidth() and paintEvent() come through here, so the height reserved matches the
// lines drawn when the width is the same. A new text is noticed by comparison; a change of font,
// line limit or elide mode must set m_cachedWidth to -1.
QStringList PlainButton::visibleLines(int width) const {
    if (width != m_cachedWidth || text() != m_cachedText) {
        m_cachedLines = layoutLines(width);
        m_cachedWidth = width;
        m_cachedText = text();
    }
    return m_cachedLines;
}

QStringList PlainButton::layoutLines(int width) const {
    const QString content = text();
    const QFontMetrics metrics(font());
    const int available = std::max(1, width - 2 * focusPad);
    // An empty text still yields one entry, so the button keeps the height of one line.
    if (m_maxLines == 1 || content.isEmpty()) {
        return {metrics.elidedText(content, m_elide, available)};
    }
    // What fits is never wrapped: the line breaker also counts the overhang
    // of a last letter such as "f", which the size hint leaves room for.
    if (metrics.horizontalAdvance(content) <= available) return {content};
    QTextLayout layout(content, font());
    QTextOption option;
    // Breaks between words where possible, and inside a word only when it is wider than the line
    // by itself.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(available);
        // With a limit of 2, the first line comes from the line breaker; at the second,
        // lines.size() is 1, so everything from there on is put on one line and elided if too
        // wide.
        if (lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest, cut where the text is
            // cut on one line.
            lines << metrics.elidedText(content.mid(line.textStart()), m_elide, available);
            break;
        }
        lines << content.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// Describes the text on a single line whatever the line limit; the height of wrapped text comes
// from heightForWidth(). A right bearing of -2 adds 2 pixels of width, a positive one adds
// nothing.
QSize PlainButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const QString content = text();
    // A last letter that reaches past its advance ("f") is drawn whole.
    const int overhang = content.isEmpty() ? 0 : std::max(0, -metrics.rightBearing(content.back()));
    const int width = metrics.horizontalAdvance(content) + overhang + 2 * focusPad + 1;
    return {width, metrics.height() + 2 * focusPad};
}

// Lets a layout squeeze the button down to about one letter and the "…", while a text shorter than
// that asks for no more than its own width.
QSize PlainButton::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const int shortest = metrics.horizontalAdvance(QStringLiteral("M…")) + 2 * focusPad;
    return {std::min(sizeHint().width(), shortest), metrics.height() + 2 * focusPad};
}

bool PlainButton::hasHeightForWidth() const { return m_maxLines > 1; }

int PlainButton::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const int lines = static_cast<int>(visibleLines(width).size());
    // Line spacing includes the leading, which is not needed below the last line. With a height of
    // 16 and a leading of 2, three lines take 3 * 18 - 2 = 52 pixels plus padding; one line gives
    // the same height as sizeHint().
    return lines * metrics.lineSpacing() - metrics.leading() + 2 * focusPad;
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    QColor colour = m_colour;
    if (!isEnabled()) colour.setAlphaF(colour.alphaF() * 0.5f);
    if (isDown()) colour = colour.darker(130);
    painter.setPen(colour);
    const QFontMetrics metrics(font());
    int y = focusPad + metrics.ascent();
    for (const QString& line : visibleLines(width())) {
        painter.drawText(QPointF(focusPad, y), line);
        y += metrics.lineSpacing();
    }
}

// The font is not part of the cache check, so lines measured with the old font must be dropped
// before the next layout or paint.
bool PlainButton::event(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_cachedWidth = -1;
        updateGeometry();
    }
    return QAbstractButton::event(event);
}

// ---- ChipButton -------------------------------------------------------------

namespace {
constexpr qreal chipDot = 6;

// A chip is one choice among the row's destinations: checked while it is the
// one in force. Every action that activates it (Press, and the Toggle that
// screen readers use on checkable controls) is a click, which chooses its
// destination; none flips the checked state on its own, which would leave two
// chips checked and the destination unchanged.
class ChipAccessible : public QAccessibleWidget {
public:
    explicit ChipAccessible(ChipButton* chip) : QAccessibleWidget(chip, QAccessible::RadioButton) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && chip()->accessibleName().isEmpty()) return chip()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = chip()->isChecked();
        state.pressed = chip()->isDown();
        return state;
    }

    // A disabled chip offers neither press nor toggle; doAction() checks again, since the chip may
    // be disabled after the names were read.
    QStringList actionNames() const override {
        QStringList names;
        if (chip()->isEnabled()) names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) {
            // Goes through the button's own press and release, so the click arrives shortly after
            // this call returns, not during it.
            if (chip()->isEnabled()) chip()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction() || action == toggleAction()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    ChipButton* chip() const { return static_cast<ChipButton*>(widget()); }
};

// Qt asks installed factories by class name, and null leaves the object to the others. The name
// includes the namespace: renaming or moving ChipButton without changing this string would lose
// the chip's accessibility object without a build error.
QAccessibleInterface* chipFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("sorvane::ui::ChipButton") && object != nullptr && object->isWidgetType())
        return new ChipAccessible(static_cast<ChipButton*>(object));
    return nullptr;
}

constexpr int chipPadX = 6;
constexpr int chipPadY = 3;
constexpr int chipSpacing = 4;
}  // namespace

ChipButton::ChipButton(QWidget* parent) : QAbstractButton(parent) {
    // A static local is initialised once, so the factory is installed with the first chip and not
    // again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(chipFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::font(TextStyle::Caption));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The dot and the checked state move together: a colour checks the chip, no colour unchecks it.
// Going from one colour to another keeps the width, so only a repaint is needed.
void ChipButton::setDot(const std::optional<QColor>& colour) {
    const bool sizeChanges = m_dot.has_value() != colour.has_value();
    m_dot = colour;
    setChecked(colour.has_value());
    if (sizeChanges) updateGeometry();
    update();
}

// A 40 pixel text asks for 12 + 40 + 1 = 53 pixels, and for 10 more with a dot: 6 for the dot and
// 4 for the gap.
QSize ChipButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 2 * chipPadX + metrics.horizontalAdvance(text()) + 1;
    if (m_dot) width += static_cast<int>(chipDot) + chipSpacing;
    return {width, metrics.height() + 2 * chipPadY};
}

QSize ChipButton::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    int width = 2 * chipPadX + metrics.horizontalAdvance(QStringLiteral("Mm…"));
    if (m_dot) width += static_cast<int>(chipDot) + chipSpacing;
    return {std::min(width, sizeHint().width()), sizeHint().height()};
}

void ChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::colour(Colour::Gray, isDown() ? 0.25 : 0.1));
    painter.drawRoundedRect(plate, 4, 4);

    qreal x = chipPadX;
    if (m_dot) {
        painter.setBrush(*m_dot);
        painter.drawEllipse(QRectF(x, (height() - chipDot) / 2.0, chipDot, chipDot));
        x += chipDot + chipSpacing;
    }
    const QFontMetrics metrics(font());
    // For that 40 pixel text with a dot, x is 16 and the width 63, which leaves 41 pixels. A chip
    // narrower than its padding gets 0 instead of a negative width.
    const int available = std::max(0, width() - static_cast<int>(x) - chipPadX);
    painter.setFont(font());
    painter.setPen(Theme::colour(Colour::Label));
    const qreal baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), metrics.elidedText(text(), Qt::ElideRight, available));
}

bool ChipButton::event(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    return QAbstractButton::event(event);
}

// ---- Status badge -------------------------------------------------------------

qint64 BadgeSpec::percent(double confidence) {
    // Toward zero, as the integer conversion does: 0.57 * 100 is 56.99999999999999.
    return static_cast<qint64>(std::trunc(confidence * 100.0));
}

// The first matching case wins, so the order is the priority: a missing file hides every other
// state, and confidence is shown only when no problem applies and no custom destination is active.
BadgeSpec BadgeSpec::of(const FileSuggestion& s) {
    BadgeSpec shown;
    shown.visible = true;
    if (!s.fileExists) {
        shown.dot = Colour::Red;
        shown.text = QObject::tr("Not found");
    } else if (s.fileExistsAtDestination) {
        shown.dot = Colour::Red;
        shown.text = QObject::tr("Already exists\nat destination");
    } else if (!s.isContentReadable) {
        shown.dot = Colour::Yellow;
        shown.text = QObject::tr("Unreadable");
        shown.style = TextStyle::Footnote;
        shown.spacing = 4;
    } else if (!s.isEnglish) {
        shown.dot = Colour::Yellow;
        shown.text = QObject::tr("Lang limited");
    } else if (s.isCustomDestinationActive()) {
        return BadgeSpec{};
    } else {
        shown.text = QObject::tr("%1% conf.").arg(percent(s.confidence));
        // The limits are inclusive and compare the raw value, not the percentage shown: 0.5 is
        // orange and 0.505 yellow, though both read 50%. Likewise 0.639 reads 63% but is past the
        // yellow limit.
        if (s.confidence <= 0.5) {
            shown.dot = Colour::Orange;
        } else if (s.confidence <= 0.63) {
            shown.dot = Colour::Yellow;
        } else {
            shown.spacing = 0;
        }
    }
    return shown;
}

StatusBadge::StatusBadge(QWidget* parent) : QWidget(parent), m_dot(new QLabel(this)), m_text(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 0, Qt::AlignVCenter);
    // Keeps QLabel from guessing at rich text; the line break in a two-line badge text still
    // shows.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusBadge::setSpec(const BadgeSpec& shown) {
    m_spec = shown;
    setVisible(shown.visible);
    // The labels keep their old contents while hidden; the next visible spec sets spacing, dot,
    // text and style again before they matter.
    if (!shown.visible) return;
    // The cast relies on the constructor having installed a QHBoxLayout; another layout type there
    // must be matched here.
    static_cast<QHBoxLayout*>(layout())->setSpacing(shown.spacing);
    m_dot->setVisible(shown.dot.has_value());
    if (shown.dot) Theme::setSymbol(m_dot, QStringLiteral("circle.fill"), 8, Theme::colour(*shown.dot));
    if (m_text->text() != shown.text) m_text->setText(shown.text);
    Theme::setTextStyle(m_text, shown.style);
    Theme::setTextColour(m_text, Colour::Secondary);
}

}  // namespace sorvane::ui
