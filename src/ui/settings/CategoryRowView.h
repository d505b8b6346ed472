#pragma once

#include "model/Category.h"
#include "model/CategoryDefaults.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace sorvane::ui {

class BusyIndicator;

// One stored category on the category page: its learning status as a dot,
// its name, its first description (at most 2 lines), its folder with "~"
// expanded (1 line) and an "Edit" button. Nothing in the row deletes the
// category; `onDelete` is kept for the page and never run here.
class CategoryRowView : public QWidget {
    Q_OBJECT

public:
    CategoryRowView(const Category& category, std::function<void()> onEdit, std::function<void()> onDelete,
                    QWidget* parent = nullptr);

    const Category& category() const { return m_category; }
    QPushButton* editButton() const { return m_edit; }

private:
    Category m_category;
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
    QPushButton* m_edit;
};

// One built-in template not yet added: greyed, with the folder it would get
// and an "Add" button that shows a spinner and is disabled while the page adds
// this template.
class TemplateCategoryRowView : public QWidget {
    Q_OBJECT

public:
    TemplateCategoryRowView(const CategoryDefaults::DefaultCategory& categoryTemplate, bool isAdding,
                            std::function<void()> onAdd, QWidget* parent = nullptr);

    const CategoryDefaults::DefaultCategory& categoryTemplate() const { return m_template; }
    QPushButton* addButton() const { return m_add; }
    bool isAdding() const { return m_isAdding; }
    void setAdding(bool adding);

    // The folder a template gets: the user's Documents folder and its name.
    static QString folderFor(const QString& templateName);

private:
    CategoryDefaults::DefaultCategory m_template;
    std::function<void()> m_onAdd;
    QPushButton* m_add;
    BusyIndicator* m_spinner;
    bool m_isAdding = false;
};

}  // namespace sorvane::ui
