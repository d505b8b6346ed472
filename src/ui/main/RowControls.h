#pragma once

#include "model/FileSuggestion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QLabel;

namespace sorvane::ui {

// A button without border or fill that shows its text like a label: on one
// line cut at the tail, or wrapped onto at most maxLines lines with the last
// one cut. Its accessible name is its text.
class PlainButton : public QAbstractButton {
    Q_OBJECT

public:
    // Room for the focus frame around the text, above its first line too.
    static constexpr int textInset = 2;

    explicit PlainButton(QWidget* parent = nullptr);

    // Shown as written: an "&" in a file, folder or category name is neither a
    // mnemonic (a stray Alt shortcut) nor dropped from the accessible name.
    void setText(const QString& text) {
        QAbstractButton::setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    QString text() const { return QAbstractButton::text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

    void setMaxLines(int lines);
    // Where the text is cut, on its one line or on its last line: at the tail
    // (the default) or in the middle.
    void setElideMode(Qt::TextElideMode mode);
    void setTextColour(const QColor& colour);
    QColor textColour() const { return m_colour; }
    // The lines as drawn at the given width.
    QStringList visibleLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    int m_maxLines = 1;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    QColor m_colour;
    // The last layout: layouts ask for the same width many times.
    mutable int m_cachedWidth = -1;
    mutable QString m_cachedText;
    mutable QStringList m_cachedLines;
};

// A category chip or the custom-folder chip: a small rounded plate with the
// name and, for the destination in force, a dot. The dot is also the chip's
// checked state for assistive technologies; clicking never toggles it.
class ChipButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ChipButton(QWidget* parent = nullptr);

    // Shown as written: an "&" in a file, folder or category name is neither a
    // mnemonic (a stray Alt shortcut) nor dropped from the accessible name.
    void setText(const QString& text) {
        QAbstractButton::setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    QString text() const { return QAbstractButton::text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

    // The dot's colour; none hides the dot.
    void setDot(const std::optional<QColor>& colour);
    std::optional<QColor> dot() const { return m_dot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
    bool event(QEvent* event) override;

private:
    std::optional<QColor> m_dot;
};

// The status badge under a row's button: what it shows for a suggestion.
struct BadgeSpec {
    bool visible = false;
    std::optional<Colour> dot;
    QString text;
    TextStyle style = TextStyle::Caption2;
    int spacing = 3;

    // The first rule that holds: not found, already at the destination,
    // unreadable, not English, custom folder (no badge), then the confidence.
    static BadgeSpec of(const FileSuggestion& suggestion);
    // The confidence in whole percent, the fraction dropped: 0.57 gives 56.
    static qint64 percent(double confidence);
};

class StatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit StatusBadge(QWidget* parent = nullptr);
    void setSpec(const BadgeSpec& shown);

    QLabel* textLabel() const { return m_text; }
    QLabel* dotLabel() const { return m_dot; }
    const BadgeSpec& shown() const { return m_spec; }

private:
    BadgeSpec m_spec;
    QLabel* m_dot;
    QLabel* m_text;
};

}  // namespace sorvane::ui
