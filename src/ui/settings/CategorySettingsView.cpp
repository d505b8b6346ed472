/*
 * Runs the category page: it lists the manager's categories and the templates not yet added, and
 * starts loading, adding, editing, deleting and resetting. Each operation is a coroutine that
 * awaits the manager, then reports through the error or success line. The list follows the
 * manager's categoriesChanged signal, on which rebuildRows makes every row anew and puts scroll
 * position and keyboard focus back. Two pieces of page state outlive the rows and are applied to
 * new ones: the template being added and whether the categories file is unreadable. Anything that
 * finishes later holds the page by QPointer, since the page may be gone by then.
 */
#include "ui/settings/CategorySettingsView.h"

#include "model/CategoryCacheManager.h"
#include "model/CategoryManager.h"
#include "ui/KeyboardFocus.h"
#include "ui/Theme.h"
#include "ui/settings/AddCategoryView.h"
#include "ui/settings/CategoryRowView.h"
#include "ui/settings/EditCategoryView.h"
#include "ui/settings/SettingsControls.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSet>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvane::ui {
namespace {

// A set, so that comparing it with the current names ignores order.
QSet<QString> defaultNames() {
    QSet<QString> names;
    for (const auto& builtIn : CategoryDefaults::getDefaultCategories()) names.insert(builtIn.name);
    return names;
}

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// A plain horizontal QFrame line is drawn in the WindowText colour, so the separator colour goes
// into that palette role. It is read once here; a colour change reaches the separators through
// rebuildRows.
QWidget* rowSeparator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, Theme::colour(Colour::Separator));
    line->setPalette(pal);
    line->setContentsMargins(12, 0, 12, 0);
    return line;
}

}  // namespace

// Builds the widgets from top to bottom, then connects the manager, then fills the page. The
// closing calls depend on that order: applyColours touches the subtitle, footer, note and both
// status lines, and rebuildRows needs the scroll area and its layout.
CategorySettingsView::CategorySettingsView(QWidget* parent)
    : QWidget(parent),
      m_manager(new CategoryManager(this)),
      m_content(new QWidget(this)),
      m_loading(new QWidget(this)),
      m_rowsLayout(nullptr),
      m_addButton(new QPushButton(QStringLiteral("Add New Category"))),
      m_resetButton(new QPushButton),
      m_subtitle(nullptr),
      m_footer(new QLabel),
      m_error(new StatusLine(StatusLine::Kind::Error)),
      m_success(new StatusLine(StatusLine::Kind::Success)) {
    // The page is the timer's context object, so an action still waiting when the page is
    // destroyed is dropped.
    m_delayedRunner = [this](std::chrono::milliseconds delay, std::function<void()> action) {
        QTimer::singleShot(delay, this, std::move(action));
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Category Management"), this);
    Theme::setTextStyle(title, TextStyle::Title2, Weight::Bold);
    m_subtitle = new QLabel(QStringLiteral("Manage file categories, descriptions, and destination folders.\n"
                                           "Categories are used with local AI to automatically organize your "
                                           "files."),
                            this);
    Theme::setTextStyle(m_subtitle, TextStyle::Caption);
    m_subtitle->setWordWrap(true);
    header->addWidget(title);
    header->addWidget(m_subtitle);
    layout->addLayout(header);

    // Shown instead of the list and the footer while the manager loads.
    auto* loadingLayout = new QHBoxLayout(m_loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new BusyIndicator(qRound(Theme::pointSize(TextStyle::Body) * 1.5), m_loading));
    loadingLayout->addWidget(new QLabel(QStringLiteral("Loading categories..."), m_loading));
    loadingLayout->addStretch();
    m_loading->setVisible(false);
    layout->addWidget(m_loading, 1);

    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(20);
    auto* listPanel = new RoundedPanel(Colour::ControlBackground, 8, m_content);
    auto* panelLayout = new QVBoxLayout(listPanel);
    // The scroll bar keeps clear of the rounded corners.
    panelLayout->setContentsMargins(0, 6, 4, 6);
    auto* scroll = new QScrollArea(listPanel);
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of its own for the keyboard: it has no name and no mark,
    // and it scrolls to whichever row button takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(scroll);
    auto* rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(rows);
    // setWidget fills the rows with the window colour; the panel paints them.
    rows->setAutoFillBackground(false);
    panelLayout->addWidget(scroll);
    contentLayout->addWidget(listPanel, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    m_addButton->setParent(m_content);
    m_resetButton->setParent(m_content);
    m_footer->setParent(m_content);
    Theme::setTextStyle(m_footer, TextStyle::Caption);
    footer->addWidget(m_addButton);
    footer->addWidget(m_resetButton);
    footer->addStretch();
    footer->addWidget(m_footer);
    contentLayout->addLayout(footer);
    m_unreadableNote = new QLabel(QStringLiteral("The categories file cannot be read. Reset sets it aside as a "
                                                 "backup and starts again with the 7 core categories."),
                                  m_content);
    m_unreadableNote->setWordWrap(true);
    Theme::setTextStyle(m_unreadableNote, TextStyle::Caption);
    m_unreadableNote->setVisible(false);
    contentLayout->addWidget(m_unreadableNote);
    layout->addWidget(m_content, 1);

    // The status lines have their room kept: the list does not jump when one
    // comes or goes.
    auto* statusBox = new QWidget(this);
    auto* status = new QVBoxLayout(statusBox);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    m_error->setParent(statusBox);
    m_success->setParent(statusBox);
    status->addWidget(m_error);
    status->addWidget(m_success);
    status->addStretch(1);
    layout->addWidget(statusBox);

    connect(m_addButton, &QPushButton::clicked, this, &CategorySettingsView::showAddCategory);
    connect(m_resetButton, &QPushButton::clicked, this, &CategorySettingsView::showResetConfirmation);
    // The operations rely on this connection to bring the list up to date; resetting and deleting
    // do not touch the rows themselves.
    connect(m_manager, &CategoryManager::categoriesChanged, this, &CategorySettingsView::rebuildRows);
    connect(m_manager, &CategoryManager::isLoadingChanged, this, &CategorySettingsView::updateLoading);

    setMinimumSize(550, 600);
    applyColours();
    // Keeps room for the taller of the two lines, not for both at once.
    statusBox->setMinimumHeight(std::max(m_error->sizeHint().height(), m_success->sizeHint().height()));
    rebuildRows();
}

// Takes every colour that was fixed when a widget was made. The window colour in use is remembered
// so that changeEvent can tell a real switch of scheme from other palette changes.
void CategorySettingsView::applyColours() {
    m_coloursOf = palette().color(QPalette::Window).rgba();
    Theme::setTextColour(m_subtitle, Colour::Secondary);
    Theme::setTextColour(m_footer, Colour::Secondary);
    Theme::setTextColour(m_unreadableNote, Colour::Secondary);
    // The style goes before the icon, because the icon is drawn in the ButtonText colour read from
    // this button's palette.
    Theme::setButtonStyle(m_addButton, ButtonStyle::BorderedProminent);
    const qreal iconSize = Theme::pointSize(TextStyle::Body);
    m_addButton->setIcon(Theme::symbol(QStringLiteral("plus.circle.fill"), iconSize,
                                       m_addButton->palette().color(QPalette::ButtonText), m_addButton));
    m_resetButton->setIcon(Theme::symbol(QStringLiteral("arrow.counterclockwise"), iconSize,
                                         palette().color(QPalette::ButtonText), m_resetButton));
    m_error->applyColours();
    m_success->applyColours();
}

void CategorySettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The desktop switched between light and dark: colours are taken when
    // widgets are made, so take them again and build the rows anew.
    if (event->type() == QEvent::PaletteChange && palette().color(QPalette::Window).rgba() != m_coloursOf) {
        applyColours();
        rebuildRows();
    }
}

// Replaces the timer used for clearing the success line. The runner gets the delay and the action
// and decides when the action runs.
void CategorySettingsView::setDelayedRunner(DelayedRunner runner) { m_delayedRunner = std::move(runner); }

// --- derived values

QString CategorySettingsView::resetButtonText() const {
    // Only names are compared. A default category with an edited description or folder still
    // counts as default, while one extra, missing or renamed category selects the "7 Core
    // Categories" text.
    QSet<QString> current;
    for (const Category& category : m_manager->categories()) current.insert(category.name);
    return current == defaultNames() ? QStringLiteral("Reset to Default Categories")
                                     : QStringLiteral("Reset to 7 Core Categories");
}

QString CategorySettingsView::resetAlertMessage() const {
    QSet<QString> current;
    for (const Category& category : m_manager->categories()) current.insert(category.name);
    // Must stay the same test as in resetButtonText: that text is the title of the alert and this
    // one its message, and the two have to describe the same reset.
    if (current == defaultNames()) {
        return QStringLiteral(
            "This will replace all custom categories with the default ones. Your current "
            "configuration will be backed up.");
    }
    return QStringLiteral(
        "This will reset to the new 7 core categories (Technology, Work, Finance, Travel, "
        "Education, Shopping, Documents). Template categories will be available to add back "
        "individually. Your current configuration will be backed up.");
}

// Templates whose exact name is not in use, in the order the defaults list them. The comparison is
// case-sensitive, so a category that differs in case alone does not hide its template. Once a
// category with a template's name is deleted, the template is offered again.
QList<CategoryDefaults::DefaultCategory> CategorySettingsView::availableTemplateCategories() const {
    QSet<QString> current;
    for (const Category& category : m_manager->categories()) current.insert(category.name);
    QList<CategoryDefaults::DefaultCategory> result;
    for (const auto& categoryTemplate : CategoryDefaults::getTemplateCategories()) {
        if (!current.contains(categoryTemplate.name)) result.append(categoryTemplate);
    }
    return result;
}

// --- view state

void CategorySettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. The page was not opened anew then, so it neither reloads nor moves the focus.
    if (event->spontaneous()) return;
    // The success line comes into view again: it goes 3 s from now.
    if (!m_successMessage.isEmpty()) scheduleSuccessClear();
    // Set before the load starts, because updateLoading and rebuildRows read it while the load is
    // running. runLoad clears it at the end.
    m_focusFirstControl = true;
    loadCategories();
}

void CategorySettingsView::setErrorMessage(const QString& message) {
    m_errorMessage = message;
    m_error->setMessage(message);
}

void CategorySettingsView::setSuccessMessage(const QString& message) {
    // Worked out before the old text is overwritten. If a second message replaces the first
    // halfway through its lifetime, it shows for the remaining half. On a hidden page nothing is
    // scheduled; showEvent does that when the page appears.
    const bool appears = m_successMessage.isEmpty() && !message.isEmpty();
    m_successMessage = message;
    m_success->setMessage(message);
    // A newer text that replaces a showing one schedules nothing: the earlier
    // clearing removes it.
    if (appears && isVisible()) scheduleSuccessClear();
}

// The QPointer is needed because a runner set from outside may hold the action longer than the
// page lives. Clearing passes an empty text, which does not count as appearing and so schedules
// nothing further.
void CategorySettingsView::scheduleSuccessClear() {
    const QPointer<CategorySettingsView> self(this);
    m_delayedRunner(successTextLifetime, [self] {
        if (self) self->setSuccessMessage({});
    });
}

// Swaps the list and footer for the loading line and back. Hiding the content takes the focus from
// any control in it, so the focus is settled once the content is visible again. The first-control
// flag is left set here, since the rows may still be sorted after this.
void CategorySettingsView::updateLoading() {
    const bool loading = m_manager->isLoading();
    m_loading->setVisible(loading);
    m_content->setVisible(!loading);
    if (loading) return;
    if (m_focusFirstControl) focusFirstControl();
    else takeFocusIfLost();
}

// Replaces every row after a change in the manager or in the colours. What the user would notice
// is saved first and put back last: the focused row by kind, name and index, and the scroll
// position. In between, the old rows go, the new ones are made, and the page's busy and unreadable
// states are applied to them.
void CategorySettingsView::rebuildRows() {
    // Must be read before the old rows are hidden, as hiding a focused button moves the focus
    // elsewhere.
    const std::optional<RowFocus> focus = focusedRow();
    // The rows are made anew: the list keeps its place.
    const int scrolled = m_scroll->verticalScrollBar()->value();

    // Old rows go later: one of their buttons may be the sender of this change.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        // The stretch at the end of the list is an item without a widget; for it, deleting the
        // item is enough.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Emptied along with the layout, so that controls() and focusedRow() do not hand out rows that
    // are waiting to be deleted.
    m_categoryRows.clear();
    m_templateRows.clear();

    QWidget* container = m_rowsLayout->parentWidget();
    bool first = true;
    // Shown at once, not at the next turn of the event loop: the list's
    // height counts them before the scroll position is restored.
    const auto addRow = [&](QWidget* row) {
        // A separator goes before each row but the first, so 3 rows get 2 separators.
        if (!first) {
            QWidget* separator = rowSeparator(container);
            m_rowsLayout->addWidget(separator);
            separator->show();
        }
        first = false;
        row->setContentsMargins(12, 8, 12, 8);
        m_rowsLayout->addWidget(row);
        row->show();
    };
    const QPointer<CategorySettingsView> self(this);
    // The callbacks capture the category by value: the edit sheet opens with what the row showed,
    // even if the manager's list has changed in the meantime.
    for (const Category& category : m_manager->categories()) {
        auto* row = new CategoryRowView(
            category,
            [self, category] {
                if (self) self->showEditCategory(category);
            },
            [self, category] {
                if (self) self->deleteCategory(category);
            },
            container);
        m_categoryRows.append(row);
        addRow(row);
    }
    for (const auto& categoryTemplate : availableTemplateCategories()) {
        // An addition may still be running when the rows are rebuilt, and the new row has to take
        // over its spinner. With no addition running the optional is empty and equals no name.
        const bool adding = m_addingTemplateCategory == categoryTemplate.name;
        auto* row = new TemplateCategoryRowView(
            categoryTemplate, adding,
            [self, categoryTemplate] {
                if (self) self->addTemplateCategory(categoryTemplate);
            },
            container);
        m_templateRows.append(row);
        addRow(row);
    }
    m_rowsLayout->addStretch();
    // The new template rows enabled their buttons by the busy state alone, so the unchanged flag
    // is applied to them again.
    setFileUnreadable(m_fileUnreadable);
    // The scroll area takes the new rows' height now, not at the next turn of
    // the event loop, so the old position still exists when it is restored.
    QCoreApplication::sendPostedEvents(container, QEvent::LayoutRequest);
    // The scroll bar limits the value to its range: if the list became shorter, the view ends up
    // at its bottom.
    m_scroll->verticalScrollBar()->setValue(scrolled);

    // Keyboard order is the order on screen: the rows, then the footer.
    const QList<QWidget*> order = controls();
    // setTabOrder links two widgets at a time, so controls A, B, C need the calls (A, B) and (B,
    // C).
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    // A page that has just been opened starts at its first control, even if a row had the focus
    // before. Otherwise the saved row is preferred, and the fallback covers a focus that was on no
    // row.
    if (m_focusFirstControl) focusFirstControl();
    else if (focus) restoreFocus(*focus);
    else takeFocusIfLost();

    m_footer->setText(QStringLiteral("%1 active, %2 templates")
                          .arg(m_manager->categories().size())
                          .arg(m_templateRows.size()));
    // The text depends on the current names, so it is worked out again with every rebuild.
    m_resetButton->setText(resetButtonText());
}

// Lists the controls from top to bottom as they stand on screen. Both the tab order and the choice
// of the first control follow this list, so a new control belongs at its visible place in it.
QList<QWidget*> CategorySettingsView::controls() const {
    QList<QWidget*> order;
    for (CategoryRowView* row : m_categoryRows) order << row->editButton();
    for (TemplateCategoryRowView* row : m_templateRows) order << row->addButton();
    return order << m_addButton << m_resetButton;
}

// isVisible is false for a control inside a hidden parent, so while the content is hidden for
// loading the result is null. Disabled buttons are skipped because they cannot take the focus.
QWidget* CategorySettingsView::firstControl() const {
    for (QWidget* control : controls()) {
        if (control->isVisible() && control->isEnabled()) return control;
    }
    return nullptr;
}

void CategorySettingsView::takeFocusIfLost() {
    // A page whose focused control went starts again from its first control.
    takeLostFocus(firstControl());
}

void CategorySettingsView::focusFirstControl() {
    // The page just came into view: its first control once it is shown,
    // not the row that had the focus before the load put the rows in order.
    QWidget* first = firstControl();
    // Happens while the content is hidden. The flag stays set in that case, so a later call from
    // updateLoading, rebuildRows or runLoad gets another chance.
    if (first == nullptr) return;
    first->setFocus(Qt::OtherFocusReason);
}

// Remembers the row by name and by index: the name finds it again after a reorder, the index gives
// its place if it has gone. The result is empty when the focus is on the footer or outside the
// list.
std::optional<CategorySettingsView::RowFocus> CategorySettingsView::focusedRow() const {
    // The window's focus widget, also while a sheet over it has the keyboard.
    const QWidget* focused = window()->focusWidget();
    if (focused == nullptr) return std::nullopt;
    for (qsizetype i = 0; i < m_categoryRows.size(); ++i) {
        if (m_categoryRows[i]->editButton() == focused)
            return RowFocus{false, m_categoryRows[i]->category().name, i};
    }
    for (qsizetype i = 0; i < m_templateRows.size(); ++i) {
        if (m_templateRows[i]->addButton() == focused) {
            return RowFocus{true, m_templateRows[i]->categoryTemplate().name, i};
        }
    }
    return std::nullopt;
}

// Looks for the name first, then for the index among rows of the same kind, then for the last row
// of either kind. If the last of 3 categories (index 2) is deleted, 2 remain and qMin(2, 1) picks
// index 1, the new last row. If the only template left is added, no template row remains and the
// last category gets the focus.
void CategorySettingsView::restoreFocus(const RowFocus& focus) {
    // The same row when it is still there, else the row now in its place.
    QWidget* target = nullptr;
    if (focus.isTemplate) {
        for (auto* row : std::as_const(m_templateRows)) {
            if (row->categoryTemplate().name == focus.name) target = row->addButton();
        }
        if (target == nullptr && !m_templateRows.isEmpty()) {
            target = m_templateRows.at(qMin(focus.index, m_templateRows.size() - 1))->addButton();
        }
    } else {
        for (auto* row : std::as_const(m_categoryRows)) {
            if (row->category().name == focus.name) target = row->editButton();
        }
        if (target == nullptr && !m_categoryRows.isEmpty()) {
            target = m_categoryRows.at(qMin(focus.index, m_categoryRows.size() - 1))->editButton();
        }
    }
    if (target == nullptr && !m_categoryRows.isEmpty()) target = m_categoryRows.last()->editButton();
    if (target == nullptr && !m_templateRows.isEmpty()) target = m_templateRows.last()->addButton();
    if (target != nullptr) putBackFocus(target);
}

// An empty optional equals no name, so passing nullopt returns every row to idle. The name is also
// stored for rows made later by rebuildRows.
void CategorySettingsView::setAddingTemplate(const std::optional<QString>& name) {
    m_addingTemplateCategory = name;
    for (TemplateCategoryRowView* row : std::as_const(m_templateRows)) {
        row->setAdding(name == row->categoryTemplate().name);
    }
    // setAdding has just enabled the idle rows without regard to the file, so the unreadable state
    // is put on top again.
    setFileUnreadable(m_fileUnreadable);
}

// Blocks the ways to add a category while the file cannot be read, and leaves the reset button
// enabled, as resetting is the way out that the note names. It is also called with an unchanged
// value, to bring new or changed rows into line.
void CategorySettingsView::setFileUnreadable(bool unreadable) {
    m_fileUnreadable = unreadable;
    m_unreadableNote->setVisible(unreadable);
    m_addButton->setEnabled(!unreadable);
    // A row must stay disabled for either reason: a readable file does not enable the button of a
    // template still being added.
    for (TemplateCategoryRowView* row : std::as_const(m_templateRows))
        row->addButton()->setEnabled(!unreadable && !row->isAdding());
}

// Sorts a copy and hands it back to the manager, whose order is the order of the list. The stable
// sort keeps categories with equal times in their previous order.
void CategorySettingsView::sortNewestFirst() {
    QList<Category> sorted = m_manager->categories();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Category& a, const Category& b) { return a.updatedAt > b.updatedAt; });
    m_manager->setCategories(std::move(sorted));
}

// --- sheets and alert

void CategorySettingsView::showAddCategory() {
    const QPointer<CategorySettingsView> self(this);
    auto* sheet = new AddCategoryView(
        *m_manager,
        [self](bool success) {
            if (!self || !success) return;
            self->setSuccessMessage(QStringLiteral("Category added successfully!"));
            // Loading again also sorts again, which puts the list back in order by time of change.
            self->loadCategories();
        },
        window());
    sheet->show();
}

void CategorySettingsView::showEditCategory(const Category& category) {
    const QPointer<CategorySettingsView> self(this);
    // Copied for the callback, which runs when the sheet is done. It is the name from before the
    // edit, and the message about a deletion quotes it.
    const QString name = category.name;
    auto* sheet = new EditCategoryView(
        category, *m_manager,
        [self, name](EditOutcome outcome) {
            if (self) self->editCompleted(outcome, name);
        },
        window());
    sheet->show();
}

// Every outcome other than saved is reported as a deletion, so a new EditOutcome value needs a
// case of its own here.
void CategorySettingsView::editCompleted(EditOutcome outcome, const QString& name) {
    setSuccessMessage(outcome == EditOutcome::saved
                          ? QStringLiteral("Category updated successfully!")
                          : QStringLiteral("Category '") + name + QStringLiteral("' deleted successfully!"));
    loadCategories();
}

// Button text and message are fixed when the alert opens. Only acceptance is connected, so
// cancelling changes nothing.
void CategorySettingsView::showResetConfirmation() {
    auto* alert = new ConfirmationAlert(resetButtonText(), resetAlertMessage(), QStringLiteral("Cancel"),
                                        QStringLiteral("Reset"), true, window());
    // Modality has to be set before show(); on a window already visible it would have no effect
    // until it is shown again.
    alert->setWindowModality(Qt::WindowModal);
    const QPointer<CategorySettingsView> self(this);
    connect(alert, &QDialog::accepted, this, [self] {
        if (self) self->resetToDefaults();
    });
    alert->show();
}

// --- operations

void CategorySettingsView::loadCategories() {
    const QPointer<CategorySettingsView> self(this);
    runLoad(self);
}

void CategorySettingsView::resetToDefaults() {
    const QPointer<CategorySettingsView> self(this);
    runReset(self);
}

void CategorySettingsView::deleteCategory(const Category& category) {
    const QPointer<CategorySettingsView> self(this);
    const QString name = category.name;
    runDelete(self, name);
}

void CategorySettingsView::addTemplateCategory(const CategoryDefaults::DefaultCategory& categoryTemplate) {
    const QPointer<CategorySettingsView> self(this);
    runTemplateAddition(self, categoryTemplate);
}

QCoro::Task<> CategorySettingsView::runLoad(const QPointer<CategorySettingsView>& view) {
    // The parameter refers to a local variable of the caller, which is gone once the coroutine has
    // suspended. The copy lives in the coroutine's frame, so the check after the await can rely on
    // it.
    const QPointer<CategorySettingsView> self = view;
    const QPointer<CategoryManager> manager = self->m_manager;
    QString failure;
    bool unreadable = false;
    try {
        auto task = manager->loadCategories();
        co_await std::move(task);
    } catch (const CategoryCacheError& error) {
        failure = describe(error);
        unreadable = error.kind() == CategoryCacheError::Kind::loadError;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // The page may have been destroyed during the await; nothing may be touched through self
    // before this check.
    if (!self) co_return;
    // Set ahead of the sort, so that rows rebuilt from here on already see the new state. A
    // successful load sets it to false and enables adding again.
    self->setFileUnreadable(unreadable);
    if (failure.isEmpty()) {
        self->sortNewestFirst();
        self->setErrorMessage({});
    } else {
        self->setErrorMessage(QStringLiteral("Failed to load categories: ") + failure);
    }
    // The rows stand in their order now: the keyboard starts from the first.
    if (std::exchange(self->m_focusFirstControl, false)) self->focusFirstControl();
}

QCoro::Task<> CategorySettingsView::runReset(const QPointer<CategorySettingsView>& view) {
    const QPointer<CategorySettingsView> self = view;
    const QPointer<CategoryManager> manager = self->m_manager;
    QString failure;
    try {
        auto task = manager->resetToDefaults();
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self) co_return;
    // After a failed reset the unreadable state stays as it was, so the note and the disabled
    // buttons remain.
    if (!failure.isEmpty()) {
        self->setErrorMessage(QStringLiteral("Failed to reset categories: ") + failure);
        co_return;
    }
    // The file is whole again: an error about it no longer holds.
    self->setFileUnreadable(false);
    self->setErrorMessage({});
    self->setSuccessMessage(QStringLiteral("Categories reset to defaults successfully!"));
}

QCoro::Task<> CategorySettingsView::runDelete(const QPointer<CategorySettingsView>& view, const QString& name) {
    const QPointer<CategorySettingsView> self = view;
    // The name refers to a local variable of deleteCategory and is needed after the await for the
    // message, so it is copied as well.
    const QString categoryName = name;
    const QPointer<CategoryManager> manager = self->m_manager;
    QString failure;
    try {
        auto task = manager->deleteCategory(categoryName);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->setErrorMessage(QStringLiteral("Failed to delete category: ") + failure);
    } else {
        self->setSuccessMessage(QStringLiteral("Category '") + categoryName +
                                QStringLiteral("' deleted successfully!"));
    }
}

QCoro::Task<> CategorySettingsView::runTemplateAddition(
    const QPointer<CategorySettingsView>& view, const CategoryDefaults::DefaultCategory& categoryTemplate) {
    const QPointer<CategorySettingsView> self = view;
    // The reference leads into the callback held by the clicked row. A rebuild during the await
    // deletes that row, and the texts are still needed afterwards.
    const CategoryDefaults::DefaultCategory added = categoryTemplate;
    const QPointer<CategoryManager> manager = self->m_manager;
    // Disabling the button moves the focus away; it comes back to this place.
    const std::optional<RowFocus> focus = self->focusedRow();
    self->setAddingTemplate(added.name);
    QString failure;
    try {
        // The same rule that filled the folder line of the row.
        const QString folder = TemplateCategoryRowView::folderFor(added.name);
        auto task = manager->addCategory(added.name, added.descriptions, folder);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->setErrorMessage(QStringLiteral("Failed to add ") + added.name + QStringLiteral(": ") + failure);
    } else {
        self->setSuccessMessage(QStringLiteral("Template '") + added.name +
                                QStringLiteral("' added successfully!"));
    }
    // Runs after success and failure alike; otherwise the spinner would stay on a row whose
    // addition failed.
    self->setAddingTemplate(std::nullopt);
    // Only now, because a disabled button cannot take the focus. After a failure the same "Add"
    // button gets it back by name; after a success its row has left the templates, and the one
    // that moved into its place gets it.
    if (focus) self->restoreFocus(*focus);
}

}  // namespace sorvane::ui
