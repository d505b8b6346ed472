#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

class QWidget;
class QLabel;
class QAbstractButton;

namespace sorvane::ui {

// The one place where the windows' design words get their Linux meaning: text
// styles, symbols, colours and the pointing cursor. Views name a style, a
// symbol or a colour and never pick sizes, icon names or RGB values
// themselves, so the whole application changes together with the desktop's
// font, icon theme and light or dark palette.
//
// A point is one device-independent pixel. Text styles are sizes relative to
// the desktop's default font, scaled so that the body style is that font.

enum class TextStyle {
    LargeTitle,
    Title,
    Title2,
    Title3,
    Headline,
    Body,
    Callout,
    Subheadline,
    Footnote,
    Caption,
    Caption2,
};

enum class Weight { Regular, Thin, Light, Medium, Semibold, Bold };

// Named colours. System colours follow the desktop's palette (light or dark);
// Label and Secondary are the palette's text colours.
enum class Colour {
    Label,
    Secondary,
    Tertiary,
    Accent,
    Blue,
    Green,
    Orange,
    Red,
    Yellow,
    Gray,
    Separator,
    Background,
    ControlBackground,
};

// Button looks: a bordered button, and the prominent one filled with the
// accent colour (the main action of a view).
enum class ButtonStyle { Bordered, BorderedProminent };

// Symbols the windows use, by their design name (a dotted name such as
// "checkmark.circle.fill").
namespace Theme {

// Installs the icon theme fallback (Adwaita) so that the windows look the same
// without a desktop, the readable placeholder colour, and the focus ring: once
// the keyboard has moved the focus in a window, or opened the window or
// brought it to the front, the control that has the focus shows a ring at its
// edge that reads at 3:1 on the control and on what is around it, whatever
// the control and the style, until a mouse press; call after the QApplication
// exists.
void install();

// The font of a text style, optionally with another weight.
QFont font(TextStyle style);
QFont font(TextStyle style, Weight weight);
// The pixel size of a text style (for symbols drawn at a text style's size).
qreal pointSize(TextStyle style);

void setTextStyle(QWidget* widget, TextStyle style);
void setTextStyle(QWidget* widget, TextStyle style, Weight weight);

QColor colour(Colour colour);
QColor colour(Colour colour, qreal opacity);

// Text must read at 4.5:1 against what it is drawn on (WCAG 2's ratio), as
// the screen shows it.
constexpr qreal textContrast = 4.5;
// What colours are computed for, with a margin for antialiasing, which draws
// thin strokes lighter than their colour: measured, the darkest twentieth of
// a 9-pixel caption's ink reads at 0.64 to 0.8 of its colour's ratio, of
// 12-pixel body text at about 0.9. Named text colours are for small text;
// placeholders and the labels of prominent buttons are body text.
constexpr qreal smallTextContrast = 7.5;
constexpr qreal bodyTextContrast = 5.5;
// The contrast ratio of a colour drawn over an opaque background (1 to 21).
qreal contrast(const QColor& foreground, const QColor& background);
// The colour with its hue kept, made darker (on a light background) or
// lighter (on a dark one) until it reads at `ratio` on every background given.
QColor readable(const QColor& colour, const QList<QColor>& backgrounds, qreal ratio = textContrast);
// A named colour for text: readable on the window and on the list plates,
// small text included.
QColor textColour(Colour colour);
// The palette's placeholder colour for its text fields: the text colour,
// faded, yet readable on the fields' base. install() keeps the application's
// palette set so, also when the desktop switches between light and dark.
QColor placeholderColour(const QPalette& palette);
// Sets a widget's text colour (through its palette, so the accessibility name
// stays its text); a named colour is made readable first. Disabled, the
// widget shows the desktop's disabled text colour, like any disabled control.
void setTextColour(QWidget* widget, Colour colour);
void setTextColour(QWidget* widget, const QColor& colour);

// The freedesktop icon name for a design symbol name; an empty string for an
// unknown name.
QString iconName(const QString& symbol);
// The symbol as an icon from the desktop's theme (fallback Adwaita).
QIcon icon(const QString& symbol);
// The symbol drawn in one colour at `points` size, for the device pixel ratio
// of `forWidget` (nullptr: the primary screen's). Symbols without an icon
// ("circle.fill") are drawn. Never null: an unknown symbol draws a small
// empty square of the colour's outline.
QPixmap symbol(const QString& symbol, qreal points, const QColor& colour, const QWidget* forWidget = nullptr);
// A label showing a symbol, sized to it.
void setSymbol(QLabel* label, const QString& symbol, qreal points, const QColor& colour);

// The cursor over clickable parts of a row.
QCursor pointingCursor();

// A prominent button's focus ring takes two colours where one does not read
// on both its fill and the window.
void setButtonStyle(QAbstractButton* button, ButtonStyle style);
// A text colour as it reads on a fixed white plate, whatever the palette
// (the light appearance's Label or Secondary).
QColor colourOnWhite(Colour colour);

}  // namespace Theme
}  // namespace sorvane::ui
