#include "ui/Theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFrame>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace sorvane::ui::Theme {
namespace {

// Sizes of the text styles on a desktop whose body text is 13 pixels; scaled to
// the desktop's own default font.
constexpr qreal bodyReference = 13.0;

struct StyleSpec {
    qreal reference;
    Weight weight;
};

StyleSpec specOf(TextStyle style) {
    switch (style) {
    case TextStyle::LargeTitle: return {26, Weight::Regular};
    case TextStyle::Title: return {22, Weight::Regular};
    case TextStyle::Title2: return {17, Weight::Regular};
    case TextStyle::Title3: return {15, Weight::Regular};
    case TextStyle::Headline: return {13, Weight::Bold};
    case TextStyle::Body: return {13, Weight::Regular};
    case TextStyle::Callout: return {12, Weight::Regular};
    case TextStyle::Subheadline: return {11, Weight::Regular};
    case TextStyle::Footnote: return {10, Weight::Regular};
    case TextStyle::Caption: return {10, Weight::Regular};
    case TextStyle::Caption2: return {10, Weight::Regular};
    }
    return {13, Weight::Regular};
}

QFont::Weight qtWeight(Weight weight) {
    switch (weight) {
    case Weight::Thin: return QFont::Thin;
    case Weight::Light: return QFont::Light;
    case Weight::Medium: return QFont::Medium;
    case Weight::Semibold: return QFont::DemiBold;
    case Weight::Bold: return QFont::Bold;
    case Weight::Regular: break;
    }
    return QFont::Normal;
}

qreal desktopBodyPixels() {
    const QFontInfo info(QGuiApplication::font());
    return info.pixelSize() > 0 ? info.pixelSize() : bodyReference;
}

QPalette palette() { return qApp != nullptr ? QGuiApplication::palette() : QPalette(); }

// The desktop's system colours, light and dark.
QColor systemColour(Colour colour, bool dark) {
    switch (colour) {
    case Colour::Blue: return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case Colour::Green: return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case Colour::Orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case Colour::Red: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case Colour::Yellow: return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
    case Colour::Gray: return QColor(142, 142, 147);
    default: break;
    }
    return {};
}

const QHash<QString, QString>& iconNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("slash.circle.fill"), QStringLiteral("action-unavailable-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("document.on.document"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("text.page"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("doc.richtext"), QStringLiteral("x-office-document-symbolic")},
        {QStringLiteral("text.rectangle.page"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("chart.bar.horizontal.page"), QStringLiteral("x-office-spreadsheet-symbolic")},
        {QStringLiteral("list.dash.header.rectangle"), QStringLiteral("x-office-presentation-symbolic")},
        {QStringLiteral("questionmark.text.page"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
    };
    return names;
}

qreal ratioFor(const QWidget* widget) {
    if (widget != nullptr) return widget->devicePixelRatioF();
    if (qApp != nullptr && QGuiApplication::primaryScreen() != nullptr)
        return QGuiApplication::primaryScreen()->devicePixelRatio();
    return 1.0;
}

void applyPlaceholderColour();
void updateFocusMark(QWidget* control);
bool paintWithFocusMark(QObject* watched, QEvent* event);
void carryKeyboardMark(QWidget* window);
void endKeyboardMarks();

// Follows the desktop's palette changes with the placeholder colour, and
// marks the keyboard focus on whichever control has it: in a window the
// keyboard moved the focus in, opened or brought to the front, until the next
// mouse press.
class ApplicationWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
            if (watched == qApp) applyPlaceholderColour();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (watched->isWidgetType()) updateFocusMark(static_cast<QWidget*>(watched));
            break;
        case QEvent::Paint: return paintWithFocusMark(watched, event);
        // A shortcut's key reaches its action without a key press.
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: m_keyboardLast = true; break;
        case QEvent::MouseButtonPress:
            m_keyboardLast = false;
            endKeyboardMarks();
            break;
        case QEvent::Show:
        case QEvent::WindowActivate:
            if (m_keyboardLast && watched->isWidgetType()) carryKeyboardMark(static_cast<QWidget*>(watched));
            break;
        default: break;
        }
        return false;
    }

private:
    // Whether the user last pressed a key rather than a mouse button.
    bool m_keyboardLast = false;
};

}  // namespace

void install() {
    // Platforms without a desktop theme (offscreen, bare X) search no icon
    // folders: add the XDG ones.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty()) dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    dataDirs.prepend(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    for (const QString& dir : std::as_const(dataDirs)) {
        const QString icons = dir + QStringLiteral("/icons");
        if (!paths.contains(icons)) paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // Without a desktop Qt picks "hicolor", which has none of the symbols.
    const QString current = QIcon::themeName();
    if (current.isEmpty() || current == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));

    static QPointer<ApplicationWatcher> watcher;
    if (qApp != nullptr && watcher.isNull()) {
        watcher = new ApplicationWatcher(qApp);
        qApp->installEventFilter(watcher);
    }
    applyPlaceholderColour();
}

QFont font(TextStyle style) { return font(style, specOf(style).weight); }

QFont font(TextStyle style, Weight weight) {
    QFont result = QGuiApplication::font();
    result.setPixelSize(qMax(9, qRound(pointSize(style))));
    result.setWeight(qtWeight(weight));
    return result;
}

qreal pointSize(TextStyle style) { return specOf(style).reference * desktopBodyPixels() / bodyReference; }

void setTextStyle(QWidget* widget, TextStyle style) { widget->setFont(font(style)); }

void setTextStyle(QWidget* widget, TextStyle style, Weight weight) { widget->setFont(font(style, weight)); }

QColor colour(Colour colour) {
    const QPalette pal = palette();
    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    QColor text = pal.color(QPalette::WindowText);
    switch (colour) {
    case Colour::Label: return text;
    case Colour::Secondary: text.setAlphaF(0.55f); return text;
    case Colour::Tertiary: text.setAlphaF(0.3f); return text;
    case Colour::Accent: return pal.color(QPalette::Highlight);
    case Colour::Separator: return pal.color(QPalette::Mid);
    case Colour::Background: return pal.color(QPalette::Window);
    case Colour::ControlBackground: return pal.color(QPalette::Base);
    default: return systemColour(colour, dark);
    }
}

QColor colour(Colour name, qreal opacity) {
    QColor result = colour(name);
    result.setAlphaF(static_cast<float>(result.alphaF() * opacity));
    return result;
}

namespace {

qreal luminance(const QColor& c) {
    const auto channel = [](float v) { return v <= 0.03928f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor over(const QColor& top, const QColor& bottom) {
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

}  // namespace

qreal contrast(const QColor& foreground, const QColor& background) {
    const qreal a = luminance(over(foreground, background));
    const qreal b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readable(const QColor& value, const QList<QColor>& backgrounds, qreal ratio) {
    const auto reads = [&](const QColor& c) {
        return std::all_of(backgrounds.cbegin(), backgrounds.cend(),
                           [&](const QColor& b) { return contrast(c, b) >= ratio; });
    };
    if (backgrounds.isEmpty() || reads(value)) return value;
    // Darker on light backgrounds, lighter on dark ones; the hue stays.
    qreal light = 0;
    for (const QColor& b : backgrounds) light += luminance(b);
    const bool darken = light / backgrounds.size() > 0.18;
    QColor c = over(value, backgrounds.first()).toHsl();
    const float hue = c.hslHueF(), saturation = c.hslSaturationF();
    for (float l = c.lightnessF(); l >= 0.0f && l <= 1.0f; l += darken ? -0.01f : 0.01f) {
        const QColor candidate = QColor::fromHslF(hue, saturation, l).toRgb();
        if (reads(candidate)) return candidate;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

QColor textColour(Colour name) {
    const QPalette pal = palette();
    return readable(colour(name), {pal.color(QPalette::Window), pal.color(QPalette::Base)}, smallTextContrast);
}

QColor placeholderColour(const QPalette& pal) {
    QColor faded = pal.color(QPalette::Active, QPalette::Text);
    faded.setAlphaF(0.5f);
    return readable(faded, {pal.color(QPalette::Active, QPalette::Base)}, bodyTextContrast);
}

namespace {

void applyPlaceholderColour() {
    if (qApp == nullptr) return;
    QPalette pal = QGuiApplication::palette();
    const QColor wanted = placeholderColour(pal);
    bool changed = false;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        if (pal.color(group, QPalette::PlaceholderText) == wanted) continue;
        pal.setColor(group, QPalette::PlaceholderText, wanted);
        changed = true;
    }
    // Setting it sends the change once more, which then finds nothing to do.
    if (changed) QApplication::setPalette(pal);
}

}  // namespace

void setTextColour(QWidget* widget, Colour name) { setTextColour(widget, textColour(name)); }

void setTextColour(QWidget* widget, const QColor& value) {
    QPalette pal = widget->palette();
    const QPalette desktop = palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Active, role, value);
        pal.setColor(QPalette::Inactive, role, value);
        pal.setColor(QPalette::Disabled, role, desktop.color(QPalette::Disabled, role));
    }
    widget->setPalette(pal);
}

QString iconName(const QString& symbol) { return iconNames().value(symbol); }

QIcon icon(const QString& symbol) {
    const QString name = iconName(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

QPixmap symbol(const QString& name, qreal points, const QColor& colour, const QWidget* forWidget) {
    const qreal ratio = ratioFor(forWidget);
    // Rows draw the same few symbols hundreds of times.
    static QHash<QString, QPixmap> cache;
    const QString key = name + QLatin1Char('|') + QString::number(points) + QLatin1Char('|') +
                        colour.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(ratio) +
                        QLatin1Char('|') + QIcon::themeName();
    if (const auto hit = cache.constFind(key); hit != cache.cend()) return hit.value();
    if (cache.size() > 512) cache.clear();
    const int side = qMax(1, qRound(points * ratio));
    QPixmap result(side, side);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    if (name == QLatin1String("circle.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0, 0, side, side));
    } else {
        const QIcon themed = icon(name);
        const QPixmap source = themed.isNull() ? QPixmap() : themed.pixmap(QSize(side, side));
        if (source.isNull()) {
            painter.setPen(QPen(colour, qMax<qreal>(1.0, side / 16.0)));
            painter.drawRect(QRectF(side * 0.2, side * 0.2, side * 0.6, side * 0.6));
        } else {
            // Symbolic icons are one-colour shapes: keep their alpha, paint the colour.
            painter.drawPixmap(QRect(0, 0, side, side), source);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRect(0, 0, side, side), colour);
        }
    }
    painter.end();
    result.setDevicePixelRatio(ratio);
    cache.insert(key, result);
    return result;
}

void setSymbol(QLabel* label, const QString& name, qreal points, const QColor& colour) {
    label->setPixmap(symbol(name, points, colour, label));
    label->setFixedSize(qCeil(points), qCeil(points));
}

QCursor pointingCursor() { return QCursor(Qt::PointingHandCursor); }

QColor colourOnWhite(Colour name) {
    switch (name) {
    case Colour::Secondary: return QColor(0, 0, 0, 128);
    case Colour::Tertiary: return QColor(0, 0, 0, 64);
    case Colour::Label: return QColor(0, 0, 0, 217);
    default: return systemColour(name, false);
    }
}

namespace {

// The lightest colour the style paints a button's fill in, plain or hovered:
// styles draw it lighter than the palette says (a gradient, a hover glow).
QColor lightestFill(const QColor& button) {
    const QRect rect(0, 0, 96, 32);
    QColor lightest = button;
    qreal lightestLuminance = luminance(lightest);
    const QStyle::State plain = QStyle::State_Enabled | QStyle::State_Raised;
    // The default button of a dialog is drawn lighter, and so are a hovered
    // and a focused one.
    for (const auto features : {QStyleOptionButton::None, QStyleOptionButton::DefaultButton}) {
        for (const QStyle::State state :
             {plain, plain | QStyle::State_MouseOver, plain | QStyle::State_HasFocus,
              plain | QStyle::State_MouseOver | QStyle::State_HasFocus}) {
            QStyleOptionButton option;
            option.rect = rect;
            option.state = state;
            option.features = features;
            option.palette = palette();
            option.palette.setColor(QPalette::Button, button);
            QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(button);
            QPainter painter(&image);
            QApplication::style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, nullptr);
            painter.end();
            // Inside the border: the label may reach any of it. Runs of one
            // colour (most of a fill) are weighed once.
            for (int y = 4; y < rect.height() - 4; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 4; x < rect.width() - 4; ++x) {
                    if (x > 4 && line[x] == line[x - 1]) continue;
                    const QColor pixel = image.pixelColor(x, y);
                    if (const qreal l = luminance(pixel); l > lightestLuminance) {
                        lightest = pixel;
                        lightestLuminance = l;
                    }
                }
            }
        }
    }
    return lightest;
}

// The accent, as deep as it must be for its label to read on what the style
// paints; the hue stays. Cached: styles and palettes rarely change.
QColor prominentFill(const QColor& accent, const QColor& label) {
    static QHash<QString, QColor> cache;
    const QString key = accent.name(QColor::HexArgb) + label.name(QColor::HexArgb) +
                        (QApplication::style() != nullptr ? QApplication::style()->name() : QString());
    if (const auto hit = cache.constFind(key); hit != cache.cend()) return hit.value();
    QColor fill = accent;
    if (QApplication::style() != nullptr) {
        const bool lightLabel = luminance(label) > 0.5;
        for (int step = 0; step < 60 && contrast(label, lightestFill(fill)) < bodyTextContrast; ++step)
            fill = lightLabel ? fill.darker(106) : fill.lighter(106);
    }
    cache.insert(key, fill);
    return fill;
}

// WCAG's least contrast for a control's parts and its focus cue.
constexpr qreal cueContrast = 3.0;

struct RingColours {
    QColor outer, inner;
};

// The focus ring, two pixels at a control's edge: the outer one against the
// window and the list plates, the inner one against the control's fill. One
// colour when one reads on all of them; else the label's colour inside (it
// reads on a prominent fill) and the text colour outside (it reads on the
// window). The fill counts whether or not the style paints it (a flat
// button): the ring is the same on every control of a kind. Cached like the
// fill.
RingColours ringColours(const QWidget* control) {
    static QHash<QString, RingColours> cache;
    const QPalette desktop = palette();
    // The control's own colours are those of its fill and label (a prominent
    // button's); its text colour may be a coloured label's (Delete).
    const QColor fill = control->palette().color(QPalette::Active, QPalette::Button);
    const QColor label = control->palette().color(QPalette::Active, QPalette::ButtonText);
    const QColor window = desktop.color(QPalette::Active, QPalette::Window);
    const QColor plate = desktop.color(QPalette::Active, QPalette::Base);
    const QColor text = desktop.color(QPalette::Active, QPalette::WindowText);
    QString key;
    for (const QColor& c : {fill, window, plate, text, label}) key += c.name(QColor::HexArgb);
    if (QApplication::style() != nullptr) key += QApplication::style()->name();
    if (const auto hit = cache.constFind(key); hit != cache.cend()) return hit.value();
    if (cache.size() > 64) cache.clear();
    // The style draws the fill from about the palette's colour to lighter.
    const QList<QColor> fills{fill, QApplication::style() != nullptr ? lightestFill(fill) : fill};
    const auto readsOn = [](const QColor& c, const QList<QColor>& backgrounds) {
        return std::all_of(backgrounds.cbegin(), backgrounds.cend(),
                           [&](const QColor& b) { return contrast(c, b) >= cueContrast; });
    };
    RingColours ring{text, label};
    for (const QColor& candidate : {text, label}) {
        if (readsOn(candidate, fills + QList<QColor>{window, plate})) {
            ring = {candidate, candidate};
            break;
        }
    }
    cache.insert(key, ring);
    return ring;
}

// Whether the control shows the keyboard focus now: it has it, and the style
// would show it (after keyboard use in that window).
bool showsFocusMark(const QWidget* control) {
    return control != nullptr && !control->isWindow() && control->hasFocus() &&
           control->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Where the ring lies, in the control's coordinates: at its edge, or just
// outside it where the control's content reaches its edge (a field or text
// without a frame), so that the ring never runs through text. Inside when the
// parent has no room around the control.
QRect focusMarkRect(const QWidget* control) {
    const auto* field = qobject_cast<const QLineEdit*>(control);
    const auto* frame = qobject_cast<const QFrame*>(control);
    const bool frameless =
        (field != nullptr && !field->hasFrame()) || (frame != nullptr && frame->frameWidth() == 0);
    const QWidget* parent = control->parentWidget();
    if (!frameless || parent == nullptr) return control->rect();
    constexpr int outset = 3;
    const QRect around = control->rect().adjusted(-outset, -outset, outset, outset);
    return parent->rect().contains(around.translated(control->pos())) ? around : control->rect();
}

// A window the keyboard opened or brought to the front shows where its focus
// is at once, as if the keyboard had moved it there: Qt marks a window only
// once Tab or a shortcut moves the focus in it. Menus and pop-up lists show
// their own current item.
void carryKeyboardMark(QWidget* window) {
    if (!window->isWindow() || (window->windowType() != Qt::Window && window->windowType() != Qt::Dialog &&
                                window->windowType() != Qt::Sheet))
        return;
    if (window->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWidget* focus = window->focusWidget()) updateFocusMark(focus);
}

// A mouse press ends the keyboard's mark in every window: Qt keeps a window
// marked for good once the keyboard has moved its focus, also on the control
// the press then focuses.
void endKeyboardMarks() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->testAttribute(Qt::WA_KeyboardFocusChange)) continue;
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        if (QWidget* focus = window->focusWidget()) updateFocusMark(focus);
    }
}

// A scroll area scrolls by moving the pixels of its viewport, the ring's rows
// on it with them, into the text, and paints only the strip that came into
// view: while the area shows the ring, a scroll paints its whole viewport.
// A text area scrolls its lines with its scroll bar's signals blocked, and
// says so itself.
void repaintRingOnScroll(QWidget* control) {
    auto* area = qobject_cast<QAbstractScrollArea*>(control);
    static const char* const followed = "focusRingFollowsScroll";
    if (area == nullptr || area->property(followed).toBool()) return;
    area->setProperty(followed, true);
    const auto repaint = [area] {
        if (showsFocusMark(area)) area->viewport()->update();
    };
    for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        QObject::connect(bar, &QAbstractSlider::valueChanged, area, repaint);
    if (const auto* text = qobject_cast<QPlainTextEdit*>(area)) {
        QObject::connect(text, &QPlainTextEdit::updateRequest, area, [repaint](const QRect&, int dy) {
            if (dy != 0) repaint();
        });
    }
}

// The control, its children, and the parent's pixels the ring may cover.
void updateFocusMark(QWidget* control) {
    repaintRingOnScroll(control);
    control->update();
    const QRect ring = focusMarkRect(control);
    if (!control->rect().contains(ring) && control->parentWidget() != nullptr)
        control->parentWidget()->update(ring.translated(control->pos()));
}

// Styles mark the focus each in their own way, which on some controls is no
// mark at all (a flat button, a multi-line editor), a change of a few shades
// (a border from grey to blue, a pale square on a tool button) or, on a
// prominent button, an outline in its own fill. So every control gets the same
// ring, drawn over what the control drew, and over what its children drew
// where they reach its edge (the viewport and scroll bars of a text area).
void drawFocusMark(QWidget* painted, const QWidget* control) {
    const RingColours ring = ringColours(control);
    QPainter painter(painted);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPoint origin;
    if (painted == control->parentWidget()) origin = control->pos();
    else if (painted != control) origin = painted->mapFrom(control, QPoint());
    // Pixel centres, so that the straight sides are crisp.
    const QRectF edge = QRectF(focusMarkRect(control).translated(origin)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ring.outer, 1));
    painter.drawRoundedRect(edge, 2, 2);
    painter.setPen(QPen(ring.inner, 1));
    painter.drawRoundedRect(edge.adjusted(1, 1, -1, -1), 1, 1);
}

// Lets the widget paint itself first, through its own filters (a scroll
// area paints its viewport from one), then adds the mark when the widget is
// or lies in the control that shows the focus.
bool paintWithFocusMark(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* painted = static_cast<QWidget*>(watched);
    QWidget* control = QApplication::focusWidget();
    if (!showsFocusMark(control)) return false;
    if (painted != control && !control->isAncestorOf(painted) &&
        !(painted == control->parentWidget() && !control->rect().contains(focusMarkRect(control))))
        return false;
    // The paint sent once more below comes back here first.
    static QList<const QObject*> passing;
    if (passing.contains(watched)) return false;
    const QPointer<QWidget> paintedStill(painted), controlStill(control);
    passing.append(watched);
    QCoreApplication::sendEvent(watched, event);
    passing.removeOne(watched);
    if (paintedStill && controlStill && showsFocusMark(control)) drawFocusMark(painted, control);
    return true;
}

}  // namespace

void setButtonStyle(QAbstractButton* button, ButtonStyle style) {
    // Through the palette, so the desktop's style still draws the button.
    QPalette pal = QGuiApplication::palette();
    if (style == ButtonStyle::BorderedProminent) {
        const QColor label = pal.color(QPalette::HighlightedText);
        const QColor accent = prominentFill(colour(Colour::Accent), label);
        pal.setColor(QPalette::Button, accent);
        pal.setColor(QPalette::ButtonText, label);
        // Disabled: the accent faded into the window, opaque, since styles
        // draw buttons without their colours' alpha.
        const QColor window = pal.color(QPalette::Window);
        const auto fade = [&](const QColor& c, qreal keep) {
            return QColor::fromRgbF(static_cast<float>(c.redF() * keep + window.redF() * (1 - keep)),
                                    static_cast<float>(c.greenF() * keep + window.greenF() * (1 - keep)),
                                    static_cast<float>(c.blueF() * keep + window.blueF() * (1 - keep)));
        };
        pal.setColor(QPalette::Disabled, QPalette::Button, fade(accent, 0.35));
        pal.setColor(QPalette::Disabled, QPalette::ButtonText, fade(pal.color(QPalette::HighlightedText), 0.7));
    }
    button->setPalette(pal);
}

}  // namespace sorvane::ui::Theme
