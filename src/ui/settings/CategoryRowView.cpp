/*
 * Builds the rows of the category list: one widget for a stored category, one for a template that
 * can be added. Both constructors fill the same two-column frame through the helpers below, text
 * lines on the left and one button on the right. The rows change no category themselves; a click
 * runs the callback handed in by the page. Colours and texts are taken at construction, so the
 * page shows a change by making new rows. The busy state of a template row is the exception and is
 * switched in place by setAdding.
 */
#include "ui/settings/CategoryRowView.h"

#include "model/CategoryManager.h"
#include "model/UserFolders.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane::ui {
namespace {

// Fixed, unlike the folder symbol, which takes its size from the Caption text style.
constexpr qreal dotSize = 8;

// The two columns still to be filled. The row's own layout owns both, so the pointers are for
// adding to, not for deleting.
struct RowParts {
    QVBoxLayout* texts;
    QVBoxLayout* actions;
};

// The frame both rows share: texts on the left, the button on the right.
RowParts buildFrame(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* actions = new QVBoxLayout;
    actions->setSpacing(6);
    // The stretch of 1 gives the spare width to the texts; the button column keeps the width it
    // asks for.
    layout->addLayout(texts, 1);
    layout->addLayout(actions);
    return {texts, actions};
}

// The dot's name is the state it shows; a template's dot shows none.
QHBoxLayout* nameLine(QWidget* row, const QString& name, const QColor& dotColour, const QString& dotName,
                      const QColor* textColour) {
    auto* line = new QHBoxLayout;
    auto* dot = new QLabel(row);
    Theme::setSymbol(dot, QStringLiteral("circle.fill"), dotSize, dotColour);
    if (!dotName.isEmpty()) dot->setAccessibleName(dotName);
    // A long name is cut to the row's width, so the row's button stays in
    // view; the whole name is the tool tip and what assistive technologies read.
    auto* label = new ClampedLabel(name, 1, row);
    label->setAccessibleName(name);
    label->setAccessibleDescription(QString());
    Theme::setTextStyle(label, TextStyle::Headline, Weight::Medium);
    // A null colour leaves the label as the text style made it, which is how a stored category is
    // drawn; a template passes gray.
    if (textColour != nullptr) Theme::setTextColour(label, *textColour);
    line->addWidget(dot);
    line->addWidget(label, 1);
    return line;
}

// There is no default case, so a compiler can warn when a new status lacks a word. A value outside
// the enumerators falls through to an empty string, and nameLine then sets no accessible name.
QString statusName(Category::EmbeddingStatus status) {
    switch (status) {
    case Category::EmbeddingStatus::pending: return QStringLiteral("Learning");
    case Category::EmbeddingStatus::ready: return QStringLiteral("Ready");
    case Category::EmbeddingStatus::failed: return QStringLiteral("Failed");
    }
    return {};
}

// The expanded path is for display; the category keeps its path as stored.
QHBoxLayout* folderLine(QWidget* row, const QString& path, const QColor& colour) {
    auto* line = new QHBoxLayout;
    auto* symbol = new QLabel(row);
    Theme::setSymbol(symbol, QStringLiteral("folder"), Theme::pointSize(TextStyle::Caption), colour);
    auto* label = new ClampedLabel(UserFolders::expandTilde(path), 1, row);
    Theme::setTextStyle(label, TextStyle::Caption);
    Theme::setTextColour(label, colour);
    line->addWidget(symbol);
    line->addWidget(label, 1);
    return line;
}

ClampedLabel* descriptionLabel(QWidget* row, const QString& text, const QColor& colour) {
    auto* label = new ClampedLabel(text, 2, row);
    Theme::setTextStyle(label, TextStyle::Caption);
    Theme::setTextColour(label, colour);
    return label;
}

}  // namespace

// Keeps its own copy of the category, so category() still answers with the values shown here after
// the manager's list has changed.
CategoryRowView::CategoryRowView(const Category& category, std::function<void()> onEdit,
                                 std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent),
      m_category(category),
      m_onEdit(std::move(onEdit)),
      m_onDelete(std::move(onDelete)),
      m_edit(new QPushButton(QStringLiteral("Edit"), this)) {
    const RowParts parts = buildFrame(this);
    parts.texts->addLayout(nameLine(this, category.name, Theme::colour(statusColour(category.embeddingStatus)),
                                    statusName(category.embeddingStatus), nullptr));
    // first() must not be called on an empty list. A category without descriptions gets no
    // description line, so its row is shorter.
    if (!category.descriptions.isEmpty()) {
        parts.texts->addWidget(
            descriptionLabel(this, category.descriptions.first(), Theme::textColour(Colour::Secondary)));
    }
    parts.texts->addLayout(folderLine(this, category.path, Theme::textColour(Colour::Blue)));

    makeSmall(m_edit);
    // Inside a QDialog a push button is auto-default, and Enter pressed elsewhere could trigger
    // it.
    m_edit->setAutoDefault(false);
    // Which category the button edits, for a screen reader moving by buttons.
    m_edit->setAccessibleDescription(category.name);
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_onEdit) m_onEdit();
    });
    parts.actions->addWidget(m_edit, 0, Qt::AlignRight | Qt::AlignVCenter);
}

TemplateCategoryRowView::TemplateCategoryRowView(const CategoryDefaults::DefaultCategory& categoryTemplate,
                                                 bool isAdding, std::function<void()> onAdd, QWidget* parent)
    : QWidget(parent),
      m_template(categoryTemplate),
      m_onAdd(std::move(onAdd)),
      m_add(new QPushButton(QStringLiteral("Add"), this)),
      m_spinner(nullptr) {
    const QColor gray = Theme::colour(Colour::Gray);
    const QColor grayText = Theme::textColour(Colour::Gray);
    const RowParts parts = buildFrame(this);
    parts.texts->addLayout(nameLine(this, categoryTemplate.name, gray, QString(), &grayText));
    // A template without descriptions still gets its label, with empty text, unlike a stored
    // category.
    const QString first =
        categoryTemplate.descriptions.isEmpty() ? QString() : categoryTemplate.descriptions.first();
    parts.texts->addWidget(descriptionLabel(this, first, grayText));
    parts.texts->addLayout(folderLine(this, folderFor(categoryTemplate.name), grayText));

    makeSmall(m_add);
    m_add->setAutoDefault(false);
    m_add->setAccessibleDescription(categoryTemplate.name);
    // The spinner takes the place of the label inside the button.
    m_spinner = new BusyIndicator(qRound(Theme::pointSize(TextStyle::Body) * 0.8), m_add);
    auto* inside = new QHBoxLayout(m_add);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->setVisible(false);
    // Measured while the button still reads "Add". setAdding empties the text, and without this
    // minimum the button would shrink around the spinner.
    m_add->setMinimumWidth(m_add->sizeHint().width());
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_onAdd) m_onAdd();
    });
    parts.actions->addWidget(m_add, 0, Qt::AlignRight | Qt::AlignVCenter);
    // Comes last, because it needs the spinner and must not blank the label before the width is
    // measured.
    setAdding(isAdding);
}

// Switches the button between its label and the spinner. It enables the button by the busy state
// alone; the page applies setFileUnreadable afterwards, which disables it again while the
// categories file cannot be read.
void TemplateCategoryRowView::setAdding(bool adding) {
    m_isAdding = adding;
    m_add->setEnabled(!adding);
    m_add->setText(adding ? QString() : QStringLiteral("Add"));
    // Still found as the template's "Add" button while it is busy.
    m_add->setAccessibleName(adding ? QStringLiteral("Add") : QString());
    m_spinner->setVisible(adding);
}

// Used both for the folder line of the row and for the folder passed to addCategory, so the user
// gets the folder that was shown.
QString TemplateCategoryRowView::folderFor(const QString& templateName) {
    // The rule of the default categories: never a folder at the file-system
    // root when no Documents folder is known.
    return CategoryManager::generateDefaultPath(templateName);
}

}  // namespace sorvane::ui
