#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace sorvane::ui {

// The common frame of the add and edit sheets: 500 x 550, 20 points at the
// sides, a header, a form of headed fields and whatever follows, the whole
// centred vertically.
class SheetLayout {
public:
    explicit SheetLayout(QDialog* sheet);
    ~SheetLayout();

    void addHeader(const QString& title, const QString& subtitle);
    // A heading, the field (named after the heading for assistive
    // technologies) and a help line under it.
    void addField(const QString& heading, QWidget* field, const QString& help);
    // "Folder Path": the field with its "Browse" button, the help line and
    // the hint line under them.
    void addFolderField(QLineEdit* field, QPushButton* browse, const QString& help, QLabel* hint);
    // A section of its own after the form.
    void addSection(QLayout* section);

    static QLabel* heading(const QString& text, QWidget* parent);
    static QLabel* helpText(const QString& text, QWidget* parent);

private:
    QDialog* m_sheet;
    QVBoxLayout* m_outer;
    QVBoxLayout* m_form;
};

}  // namespace sorvane::ui
