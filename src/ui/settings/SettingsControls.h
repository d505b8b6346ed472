#pragma once

#include "model/Category.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QFileDialog;
class QPushButton;
class QTimer;

namespace sorvane::ui {

// The learning state of a category as a colour: pending orange, ready green,
// failed red.
Colour statusColour(Category::EmbeddingStatus status);

// Button looks of the settings views.
void makeSmall(QPushButton* button);

// A success line (green, with a check mark) or an error line (orange, with a
// warning sign) in the caption style; hidden while its message is empty.
class StatusLine : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Success, Error };

    explicit StatusLine(Kind kind, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    // Takes the colours of the current palette.
    void applyColours();

private:
    Kind m_kind;
    QLabel* m_symbol;
    QLabel* m_text;
};

// A panel with rounded corners filled with a theme colour.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    RoundedPanel(Colour fill, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Colour m_fill;
    qreal m_radius;
};

// A small spinning indicator.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    int m_angle = 0;
    QTimer* m_timer;
};

// A label that shows at most `maxLines` lines of its text and ends a longer
// text with an ellipsis; the whole text stays its tool tip and accessible
// description.
class ClampedLabel : public QLabel {
    Q_OBJECT

public:
    ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    QString m_fullText;
    int m_maxLines;
};

// The line under a folder field: "Resolved path: " and the typed path with
// "~" expanded when the path check accepts it, a red refusal when it does not,
// nothing for an empty field.
void showPathHint(QLabel* hint, const QString& typedPath);
// Both sheets: every field filled (after trimming) and the folder a valid path.
bool isCategoryFormValid(const QString& name, const QString& description, const QString& path);

// A confirmation with a warning sign, a bold message, an explanation and two
// buttons in this order: the cancelling one (the default, also Escape) and the
// confirming one, drawn red when destructive. Deletes itself when closed.
class ConfirmationAlert : public QDialog {
    Q_OBJECT

public:
    ConfirmationAlert(const QString& message, const QString& informativeText, const QString& cancelText,
                      const QString& confirmText, bool destructive, QWidget* parent);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    QString informativeText() const { return m_informative->text(); }

private:
    QLabel* m_informative;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

// Opens the folder chooser of the category sheets over `parent` without
// blocking it: folders only, one of them, folder creation allowed, the button
// "Select", `message` as its title, starting in `startFolder` when it is not
// empty. `onChosen` gets the chosen folder's path; cancelling calls nothing.
QFileDialog* chooseFolder(QWidget* parent, const QString& message, const QString& startFolder,
                          std::function<void(const QString&)> onChosen);

}  // namespace sorvane::ui
