/*
 * Builds the widget tree of a sheet in three vertical parts: header, form and sections. The object
 * is a short-lived helper: the layouts belong to the dialog and stay when it goes. addHeader()
 * also puts the form into the outer layout, so it is called once and before addSection(). Both
 * field methods append to the form.
 */
#include "ui/settings/SheetLayout.h"

#include "ui/Theme.h"
#include "ui/settings/SettingsControls.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane::ui {

SheetLayout::SheetLayout(QDialog* sheet) : m_sheet(sheet), m_outer(new QVBoxLayout(sheet)), m_form(new QVBoxLayout) {
    m_outer->setContentsMargins(20, 12, 20, 12);
    m_outer->setSpacing(10);
    // The upper half of the centring. The destructor adds a second stretch of equal factor, so
    // spare height is split evenly.
    m_outer->addStretch(1);
    m_form->setSpacing(16);
    sheet->setMinimumSize(500, 550);
    sheet->resize(500, 550);
}

SheetLayout::~SheetLayout() {
    // The closing stretch has to be the last item, so the helper must outlive the last
    // addSection() call but not the sheet.
    m_outer->addStretch(1);
}

QLabel* SheetLayout::heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    Theme::setTextStyle(label, TextStyle::Headline, Weight::Medium);
    return label;
}

QLabel* SheetLayout::helpText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    Theme::setTextStyle(label, TextStyle::Caption);
    Theme::setTextColour(label, Colour::Secondary);
    label->setWordWrap(true);
    return label;
}

void SheetLayout::addHeader(const QString& title, const QString& subtitle) {
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* titleLabel = new QLabel(title, m_sheet);
    Theme::setTextStyle(titleLabel, TextStyle::Title2, Weight::Bold);
    header->addWidget(titleLabel);
    header->addWidget(helpText(subtitle, m_sheet));
    m_outer->addLayout(header);
    // Fixes the place of the form: a section added before this call would stand above the fields.
    m_outer->addLayout(m_form);
}

void SheetLayout::addField(const QString& headingText, QWidget* field, const QString& help) {
    auto* group = new QVBoxLayout;
    group->setSpacing(4);
    QLabel* title = heading(headingText, m_sheet);
    title->setBuddy(field);
    field->setAccessibleName(headingText);
    group->addWidget(title);
    if (auto* editor = qobject_cast<QPlainTextEdit*>(field)) {
        // Tab leaves the editor, so the sheet stays usable by keyboard.
        editor->setTabChangesFocus(true);
        editor->setFixedHeight(120);
        editor->document()->setDocumentMargin(8);
    }
    group->addWidget(field);
    group->addWidget(helpText(help, m_sheet));
    m_form->addLayout(group);
}

void SheetLayout::addFolderField(QLineEdit* field, QPushButton* browse, const QString& help, QLabel* hint) {
    auto* group = new QVBoxLayout;
    group->setSpacing(4);
    const QString headingText = QStringLiteral("Folder Path");
    QLabel* title = heading(headingText, m_sheet);
    title->setBuddy(field);
    field->setAccessibleName(headingText);
    group->addWidget(title);
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    makeSmall(browse);
    // Push buttons in a QDialog are auto-default, so Return typed in a field could otherwise press
    // this one.
    browse->setAutoDefault(false);
    row->addWidget(browse);
    group->addLayout(row);
    auto* notes = new QVBoxLayout;
    notes->setSpacing(2);
    notes->addWidget(helpText(help, m_sheet));
    Theme::setTextStyle(hint, TextStyle::Caption);
    hint->setWordWrap(true);
    // A layout gives a hidden widget no room, so the sheet shows no gap until there is a hint.
    hint->setVisible(false);
    notes->addWidget(hint);
    group->addLayout(notes);
    m_form->addLayout(group);
}

void SheetLayout::addSection(QLayout* section) {
    m_outer->addLayout(section);
}

}  // namespace sorvane::ui
