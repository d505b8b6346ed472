#include "ui/main/SuggestionsView.h"

#include "app/AppState.h"
#include "model/CategoryCacheManager.h"
#include "ui/KeyboardFocus.h"
#include "ui/Theme.h"
#include "ui/main/DropCollector.h"
#include "ui/main/SuggestionRowView.h"
#include "ui/settings/SettingsWindow.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace sorvane::ui {
namespace {

// The list's plate: the control background with rounded corners.
class ListPlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::colour(Colour::ControlBackground));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The rows' host. Qt passes the keyboard focus of a control that is disabled
// or hidden on down the window's chain, which after the last row reaches
// "Move All Files": for a row's control, `placeLostFocus` places it instead.
// Tab and Shift+Tab still go along the chain.
class RowsHost : public QWidget {
public:
    explicit RowsHost(std::function<bool()> placeLostFocus) : m_placeLostFocus(std::move(placeLostFocus)) {}

protected:
    bool focusNextPrevChild(bool next) override {
        return m_placeLostFocus() || QWidget::focusNextPrevChild(next);
    }

private:
    std::function<bool()> m_placeLostFocus;
};

}  // namespace

SuggestionsView::SuggestionsView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* plate = new ListPlate(this);
    plate->setMaximumHeight(maxListHeight);
    plate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* plateLayout = new QVBoxLayout(plate);
    plateLayout->setContentsMargins(0, 4, 0, 4);
    m_scroll = new QScrollArea(plate);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of its own for the keyboard: it has no name and no mark,
    // and it scrolls to whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(m_scroll);
    plateLayout->addWidget(m_scroll);

    m_rowsHost = new RowsHost([this] { return placeLostFocus(); });
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(8, 0, 8, 0);
    m_rowsLayout->setSpacing(0);

    // The search row scrolls with the rows.
    auto* searchRow = new QWidget(m_rowsHost);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(8, 16, 8, 16);
    auto* glass = new QLabel(searchRow);
    Theme::setSymbol(glass, QStringLiteral("magnifyingglass"), Theme::pointSize(TextStyle::Title3),
                     Theme::colour(Colour::Secondary));
    m_search = new QLineEdit(searchRow);
    m_search->setPlaceholderText(tr("Search files..."));
    m_search->setAccessibleName(tr("Search files"));
    m_search->setFrame(false);
    // Files dropped here are added to the list like anywhere else on it, never
    // typed into the search as their addresses: the drop goes to this view.
    m_search->setAcceptDrops(false);
    Theme::setTextStyle(m_search, TextStyle::Title3);
    QPalette clear = m_search->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(clear);
    searchLayout->addWidget(glass);
    searchLayout->addWidget(m_search, 1);
    m_rowsLayout->addWidget(searchRow);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    // setWidget fills the rows with the window colour; the plate paints them.
    m_rowsHost->setAutoFillBackground(false);
    layout->addWidget(plate, 1);

    // Two-way: typing writes the state at once; the state's text comes back
    // only when it differs (a cleared run).
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_state.searchText() != text) m_state.setSearchText(text);
    });
    connect(&m_state, &AppState::searchTextChanged, this, [this] {
        if (m_search->text() != m_state.searchText()) m_search->setText(m_state.searchText());
    });

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 4, 0, 0);
    m_moveAll = new QPushButton(tr("Move All Files"), this);
    Theme::setButtonStyle(m_moveAll, ButtonStyle::BorderedProminent);
    connect(m_moveAll, &QPushButton::clicked, this, [this] { m_state.moveFiles(); });
    m_revertAll = new QPushButton(tr("Revert All Files"), this);
    Theme::setButtonStyle(m_revertAll, ButtonStyle::Bordered);
    connect(m_revertAll, &QPushButton::clicked, this, [this] { m_state.revertAllFiles(); });
    m_addMore = new QPushButton(tr("Add More Files"), this);
    connect(m_addMore, &QPushButton::clicked, this, [this] { m_state.addMoreFiles(); });
    m_manage = new QPushButton(tr("Manage Categories"), this);
    connect(m_manage, &QPushButton::clicked, this, [this] { SettingsWindow::present(m_state); });
    m_clearAll = new QPushButton(tr("Clear All"), this);
    connect(m_clearAll, &QPushButton::clicked, this, [this] { m_state.clearAll(); });
    bar->addWidget(m_moveAll);
    bar->addWidget(m_revertAll);
    bar->addWidget(m_addMore);
    bar->addWidget(m_manage);
    bar->addStretch(1);
    bar->addWidget(m_clearAll);
    layout->addLayout(bar);

    connect(&m_state, &AppState::filteredSuggestionsChanged, this, &SuggestionsView::syncRows);
    connect(&m_state, &AppState::highlightedFileURLsChanged, this, &SuggestionsView::syncHighlights);
    connect(&m_state, &AppState::suggestionsChanged, this, &SuggestionsView::syncBottomBar);
    connect(&m_state, &AppState::selectedFilesChanged, this, &SuggestionsView::syncBottomBar);
    m_search->setText(m_state.searchText());

    // One refresh for the bursts of events a save makes (new file, rename).
    m_refreshSoon = new QTimer(this);
    m_refreshSoon->setSingleShot(true);
    m_refreshSoon->setInterval(50);
    connect(m_refreshSoon, &QTimer::timeout, this, &SuggestionsView::refreshRows);
    m_categoriesWatch = new QFileSystemWatcher(this);
    const auto changed = [this] {
        watchCategoriesFile();
        m_refreshSoon->start();
    };
    connect(m_categoriesWatch, &QFileSystemWatcher::fileChanged, this, changed);
    connect(m_categoriesWatch, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(&SettingsWindowEvents::instance(), &SettingsWindowEvents::closed, this,
            &SuggestionsView::refreshRows);
    watchCategoriesFile();

    syncRows();
    syncBottomBar();
}

void SuggestionsView::watchCategoriesFile() {
    const QString file = CategoryCacheManager::defaultCacheFilePath();
    const QString folder = QFileInfo(file).path();
    const QStringList watched = m_categoriesWatch->files() + m_categoriesWatch->directories();
    // Until the folder exists, the nearest folder above it that does: the
    // first save makes it. The file is a new one after every save.
    QString existing = folder;
    while (!QFileInfo(existing).isDir() && existing != QFileInfo(existing).path())
        existing = QFileInfo(existing).path();
    // A folder above it is watched no longer once the folder is there.
    for (const QString& above : m_categoriesWatch->directories()) {
        if (above != existing) m_categoriesWatch->removePath(above);
    }
    for (const QString& path : {existing, file}) {
        if (!watched.contains(path) && QFileInfo::exists(path)) m_categoriesWatch->addPath(path);
    }
}

QList<SuggestionRowView*> SuggestionsView::rows() const { return m_order; }

void SuggestionsView::syncRows() {
    const QList<FileSuggestion>& filtered = m_state.filteredSuggestions();
    QWidget* focused = window()->focusWidget();
    SuggestionRowView* focusedRow = rowOf(focused);

    QHash<QUuid, SuggestionRowView*> kept;
    QList<SuggestionRowView*> order;
    order.reserve(filtered.size());
    const QSet<QUrl>& highlighted = m_state.highlightedFileURLs();
    const BaseDirectoryLookup lookup = sharedLookup();
    // Each row shown in a shown list would lay out the whole list again: the
    // list is laid out once, when its layout is on again. Hiding the list
    // instead would take the keyboard focus from the search field or a row
    // and hand it to the next control outside, "Move All Files".
    m_rowsLayout->setEnabled(false);
    m_rowsHost->setUpdatesEnabled(false);
    for (const FileSuggestion& suggestion : filtered) {
        SuggestionRowView* row = m_rows.take(suggestion.id);
        if (row == nullptr || kept.contains(suggestion.id)) {
            row = new SuggestionRowView(m_state, suggestion, m_rowsHost, lookup);
        } else {
            row->setSuggestion(suggestion, lookup);
        }
        row->setHighlighted(highlighted.contains(suggestion.file.url));
        kept.insert(suggestion.id, row);
        order << row;
    }
    // Rows of suggestions that left the list. A focus on one of them goes to
    // a neighbour first, before hiding the row would pass it on down the
    // chain, at the end of the list to the bulk actions.
    const QList<SuggestionRowView*> gone = m_rows.values();
    if (focusedRow != nullptr && gone.contains(focusedRow)) handOverFocus(focusedRow, focused, gone);
    for (SuggestionRowView* row : gone) {
        row->hide();
        row->deleteLater();
    }
    m_rows = std::move(kept);

    if (order != m_order) {
        for (SuggestionRowView* row : std::as_const(m_order)) m_rowsLayout->removeWidget(row);
        // After the search row, before the closing stretch.
        int index = 1;
        for (SuggestionRowView* row : std::as_const(order)) m_rowsLayout->insertWidget(index++, row);
        m_order = std::move(order);
        // Assistive technologies read the host's children in their stacking
        // order: make it the list order (rows never overlap).
        for (SuggestionRowView* row : std::as_const(m_order)) row->raise();
        // Keyboard order follows the list order.
        QWidget* previous = m_search;
        for (SuggestionRowView* row : std::as_const(m_order)) {
            const QList<QWidget*> parts = row->focusChain();
            for (QWidget* part : parts) {
                setTabOrder(previous, part);
                previous = part;
            }
        }
    }
    for (SuggestionRowView* row : std::as_const(m_order)) row->show();
    m_rowsLayout->setEnabled(true);
    if (m_rowsHost->isVisible()) m_rowsLayout->activate();
    m_rowsHost->setUpdatesEnabled(true);
    watchCategoriesFile();
}

SuggestionRowView* SuggestionsView::rowOf(QWidget* control) const {
    for (QWidget* w = control; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (w->parentWidget() == m_rowsHost) return qobject_cast<SuggestionRowView*>(w);
    }
    return nullptr;
}

bool SuggestionsView::placeLostFocus() {
    // A focus its control still holds moves on by the chain: that is a Tab.
    QWidget* focused = window()->focusWidget();
    if (focused == nullptr || (focused->isEnabled() && focused->isVisible())) return false;
    SuggestionRowView* row = rowOf(focused);
    if (row == nullptr) return false;
    // The nearest control of the same row (a Move that turned disabled gives
    // it to the control before it), else a neighbour's, else the search field.
    if (QWidget* near = row->counterpart(*row, focused)) {
        putBackFocus(near);
        return true;
    }
    return handOverFocus(row, focused, {row});
}

bool SuggestionsView::handOverFocus(SuggestionRowView* row, QWidget* control,
                                    const QList<SuggestionRowView*>& gone) {
    // The next row still listed, which takes the row's place, else the one
    // before it; the search field when none is left. Never a bulk action.
    const qsizetype at = m_order.indexOf(row);
    QWidget* target = nullptr;
    for (qsizetype i = at + 1; i < m_order.size() && target == nullptr; ++i) {
        if (!gone.contains(m_order.at(i))) target = m_order.at(i)->counterpart(*row, control);
    }
    for (qsizetype i = at - 1; i >= 0 && target == nullptr; --i) {
        if (!gone.contains(m_order.at(i))) target = m_order.at(i)->counterpart(*row, control);
    }
    if (target == nullptr && m_search->isVisible()) target = m_search;
    if (target != nullptr) putBackFocus(target);
    return target != nullptr;
}

BaseDirectoryLookup SuggestionsView::sharedLookup() const {
    // One read of the settings per folder name for the whole list.
    auto folders = std::make_shared<QHash<QString, QUrl>>();
    return [base = m_state.baseDirectoryLookup(), folders](const QString& name) {
        if (const auto hit = folders->constFind(name); hit != folders->cend()) return hit.value();
        return folders->insert(name, base(name)).value();
    };
}

void SuggestionsView::refreshRows() {
    const BaseDirectoryLookup lookup = sharedLookup();
    for (SuggestionRowView* row : std::as_const(m_order)) row->setSuggestion(row->suggestion(), lookup);
}

void SuggestionsView::syncHighlights() {
    const QSet<QUrl>& highlighted = m_state.highlightedFileURLs();
    for (SuggestionRowView* row : std::as_const(m_order))
        row->setHighlighted(highlighted.contains(row->suggestion().file.url));
}

void SuggestionsView::syncBottomBar() {
    // Revert All once every listed file is moved (an empty list counts).
    const auto& files = m_state.selectedFiles();
    const bool allMoved =
        std::all_of(files.cbegin(), files.cend(), [](const FileItem& f) { return f.isMoved; });
    m_revertAll->setVisible(allMoved);
    m_moveAll->setVisible(!allMoved);
    m_moveAll->setEnabled(m_state.hasMovableFiles());
}

void SuggestionsView::dragEnterEvent(QDragEnterEvent* event) { DropCollector::dragEnter(event); }

void SuggestionsView::dragMoveEvent(QDragMoveEvent* event) { DropCollector::dragMove(event); }

void SuggestionsView::dropEvent(QDropEvent* event) {
    DropCollector::drop(event, this, [this](const QList<QUrl>& urls) { m_state.handleAdditionalFiles(urls); });
}

}  // namespace sorvane::ui
