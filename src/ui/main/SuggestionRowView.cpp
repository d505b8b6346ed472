/*
 * Builds a row's widgets once, then rewrites them in place from whichever suggestion it was last
 * given. The copy in m_suggestion is the shared state: setSuggestion replaces it and refreshes
 * texts, colours, chips, button and badge from it, and the click handlers read it when they run.
 * Clicks go out either to AppState, which changes the suggestion, or to DesktopActions, which
 * shows files and folders. Destinations are computed through a base directory lookup instead of
 * being kept in the row. The widths of the two folder paths depend on both text and row width, so
 * they are fitted after each new suggestion and each resize.
 */
#include "ui/main/SuggestionRowView.h"

#include "app/AppState.h"
#include "app/FileOperationsManager.h"
#include "ui/Theme.h"
#include "ui/main/DesktopActions.h"
#include "ui/main/FileThumbnailView.h"
#include "ui/main/RowControls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvane::ui {
namespace {

// The row is one group for assistive technologies, named after its file.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::Grouping) {}
};

// Qt asks the installed factories by meta-object class name, so the string must match the class
// with its namespaces; after a rename the row would silently lose its grouping role. Null leaves
// the object to other factories.
QAccessibleInterface* rowFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("sorvane::ui::SuggestionRowView") && object != nullptr &&
        object->isWidgetType()) {
        return new RowAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

// The static local makes the installation happen once per process, however many rows are built.
void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

constexpr int rowInset = 12;  // 4 + 8 above, 8 + 4 below
constexpr int sideInset = 6;

}  // namespace

SuggestionRowView::SuggestionRowView(AppState& state, const FileSuggestion& suggestion, QWidget* parent,
                                     const BaseDirectoryLookup& lookup)
    : QWidget(parent), m_state(state) {
    // The factory has to be in place before anything asks for this row's accessible interface,
    // since Qt caches the interface it creates first.
    installAccessibility();
    // A click on the row's empty area gives it the focus, so that Delete reaches keyPressEvent,
    // while Tab still stops only at the controls inside.
    setFocusPolicy(Qt::ClickFocus);
    // The widgets must exist first: setSuggestion writes to them without null checks.
    build();
    setSuggestion(suggestion, lookup);
}

QUrl SuggestionRowView::destinationFileURL(const FileSuggestion& suggestion,
                                           const BaseDirectoryLookup& lookup) {
    // The rule moves follow.
    return FileOperationsManager::targetFor(suggestion, lookup).file;
}

QString SuggestionRowView::destinationFolderText(const FileSuggestion& suggestion,
                                                 const BaseDirectoryLookup& lookup) {
    // An active custom folder is shown as it is, without the lookup; otherwise the text is the
    // folder of the computed target file.
    if (suggestion.isCustomDestinationActive() && suggestion.customDestination) {
        return suggestion.customDestination->toLocalFile();
    }
    return DesktopActions::folderOf(destinationFileURL(suggestion, lookup)).toLocalFile();
}

// file.url stays the source location after a move, so a moved file's place is worked out from the
// state's lookup at each call.
QUrl SuggestionRowView::currentLocation(const FileSuggestion& suggestion, const AppState& state) {
    return suggestion.file.isMoved ? destinationFileURL(suggestion, state.baseDirectoryLookup())
                                   : suggestion.file.url;
}

void SuggestionRowView::build() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, rowInset, sideInset, rowInset);
    // No alignment on the row's layout itself: an aligned layout keeps its
    // one-line size hint, cutting a wrapped folder path; the columns align.

    m_thumbnail = new FileThumbnailView(this);
    connect(m_thumbnail, &FileThumbnailView::clicked, this, &SuggestionRowView::preview);
    row->addWidget(m_thumbnail, 0, Qt::AlignTop);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(6);
    middle->setContentsMargins(0, 0, 0, 0);

    m_name = new PlainButton(this);
    Theme::setTextStyle(m_name, TextStyle::Title3);
    m_name->setCursor(Theme::pointingCursor());
    connect(m_name, &QAbstractButton::clicked, this, &SuggestionRowView::preview);
    middle->addWidget(m_name);

    auto* folders = new QHBoxLayout;
    m_folders = folders;
    folders->setSpacing(4);
    // A deep source folder gives way first: two lines, the second cut in the
    // middle so that the folder's own name stays.
    m_source = new PlainButton(this);
    m_source->setMaxLines(2);
    m_source->setElideMode(Qt::ElideMiddle);
    Theme::setTextStyle(m_source, TextStyle::Subheadline);
    m_source->setTextColour(Theme::textColour(Colour::Secondary));
    m_source->setCursor(Theme::pointingCursor());
    connect(m_source, &QAbstractButton::clicked, this, &SuggestionRowView::sourceClicked);
    m_arrow = new QLabel(tr("→"), this);
    Theme::setTextStyle(m_arrow, TextStyle::Subheadline);
    m_arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // On the paths' first baseline.
    m_arrow->setContentsMargins(0, PlainButton::textInset, 0, 0);
    m_destination = new PlainButton(this);
    m_destination->setMaxLines(2);
    Theme::setTextStyle(m_destination, TextStyle::Subheadline, Weight::Medium);
    m_destination->setCursor(Theme::pointingCursor());
    connect(m_destination, &QAbstractButton::clicked, this, &SuggestionRowView::destinationClicked);
    folders->addWidget(m_source);
    folders->addWidget(m_arrow, 0, Qt::AlignTop);
    folders->addWidget(m_destination);
    // Takes the width the two paths leave over, so that they stay together at the left with the
    // arrow between them.
    folders->addStretch(1);
    middle->addLayout(folders);

    m_chipLine = new QWidget(this);
    m_chipLayout = new QHBoxLayout(m_chipLine);
    m_chipLayout->setContentsMargins(0, 6, 0, 0);
    m_chipLayout->setSpacing(4);
    m_customChip = new ChipButton(m_chipLine);
    // The id is read at the click, so the connection made once here stays right when the row is
    // given another suggestion.
    connect(m_customChip, &QAbstractButton::clicked, this,
            [this] { m_state.activateCustomDestination(m_suggestion.id); });
    m_customButton = new QToolButton(m_chipLine);
    m_customButton->setAutoRaise(true);
    m_customButton->setIcon(
        QIcon(Theme::symbol(QStringLiteral("plus.circle"), 14, Theme::colour(Colour::Label), this)));
    m_customButton->setIconSize(QSize(14, 14));
    m_customButton->setToolTip(tr("Choose Custom Folder"));
    m_customButton->setAccessibleName(tr("Choose Custom Folder"));
    connect(m_customButton, &QToolButton::clicked, this,
            [this] { m_state.selectCustomDestination(m_suggestion.id); });
    m_chipLayout->addWidget(m_customChip);
    m_chipLayout->addWidget(m_customButton);
    m_chipLayout->addStretch(1);
    middle->addWidget(m_chipLine);

    row->addLayout(middle, 1);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(6);
    trailing->setAlignment(Qt::AlignTop | Qt::AlignRight);
    m_action = new QPushButton(this);
    connect(m_action, &QPushButton::clicked, this, &SuggestionRowView::actionClicked);
    m_badge = new StatusBadge(this);
    trailing->addWidget(m_action, 0, Qt::AlignRight);
    trailing->addWidget(m_badge, 0, Qt::AlignRight);
    row->addLayout(trailing);
}

// Chips are kept for reuse, so m_chips can hold more than are shown. isHidden asks for the chip's
// own flag, where isVisible would also be false while the window is not yet shown.
QList<ChipButton*> SuggestionRowView::categoryChips() const {
    QList<ChipButton*> visible;
    for (ChipButton* chip : m_chips) {
        if (!chip->isHidden()) visible << chip;
    }
    return visible;
}

// Hidden and disabled controls are included, and so are spare chips; counterpart does the
// filtering.
QList<QWidget*> SuggestionRowView::focusChain() const {
    QList<QWidget*> chain{m_thumbnail, m_name, m_source, m_destination};
    for (ChipButton* chip : m_chips) chain << chip;
    chain << m_customChip << m_customButton << m_action;
    return chain;
}

QWidget* SuggestionRowView::counterpart(const SuggestionRowView& other, QWidget* part) const {
    if (part == &other) return const_cast<SuggestionRowView*>(this);
    const QList<QWidget*> theirs{other.m_thumbnail,  other.m_name,         other.m_source, other.m_destination,
                                 other.m_customChip, other.m_customButton, other.m_action};
    const QList<QWidget*> mine{m_thumbnail,  m_name,         m_source, m_destination,
                               m_customChip, m_customButton, m_action};
    // For a chip indexOf gives -1, and value then returns null instead of failing; the chip's
    // place is looked up next.
    QWidget* same = mine.value(theirs.indexOf(part));
    // Chips match by index, clamped to the last one here: the fifth chip (index 4) of the other
    // row becomes index 2 in a row with three. A row without chips starts from the custom chip.
    if (const qsizetype chip = other.m_chips.indexOf(part); chip >= 0)
        same = m_chips.isEmpty() ? m_customChip : m_chips.at(std::min(chip, m_chips.size() - 1));
    const QList<QWidget*> chain = focusChain();
    // A part that belongs to neither list is not in the chain, so the search starts at the
    // thumbnail.
    const qsizetype start = std::max<qsizetype>(chain.indexOf(same), 0);
    const auto takes = [&chain](qsizetype i) {
        if (i < 0 || i >= chain.size()) return false;
        const QWidget* control = chain.at(i);
        return control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) != 0;
    };
    // The nearest after it first: the parts that follow are the ones Tab goes on to.
    for (qsizetype step = 0; step < chain.size(); ++step) {
        if (takes(start + step)) return chain.at(start + step);
        if (takes(start - step)) return chain.at(start - step);
    }
    return nullptr;
}

void SuggestionRowView::setSuggestion(const FileSuggestion& suggestion, const BaseDirectoryLookup& lookup) {
    // actionClicked passes m_suggestion itself, so this can be a self-assignment, and the
    // parameter may refer to the member for the rest of the method.
    m_suggestion = suggestion;
    const FileItem& file = suggestion.file;
    const bool exists = suggestion.fileExists;
    // Setting the name notifies assistive technologies, so a refresh under the same name stays
    // quiet.
    if (accessibleName() != file.name) setAccessibleName(file.name);

    m_thumbnail->setFile(file.url, file.type, file.isMoved, !exists);
    m_thumbnail->setAccessibleName(tr("Preview %1").arg(file.name));

    m_name->setText(file.name);
    m_name->setTextColour(Theme::textColour(exists ? Colour::Label : Colour::Gray));
    m_source->setText(DesktopActions::folderOf(file.url).toLocalFile());
    const QColor pathColour = Theme::textColour(exists ? Colour::Blue : Colour::Gray);
    Theme::setTextColour(m_arrow, pathColour);
    m_destination->setText(destinationFolderText(suggestion, lookup ? lookup : m_state.baseDirectoryLookup()));
    m_destination->setTextColour(pathColour);
    // Must follow the new texts, since the shares come from their size hints. During construction
    // the line has no width yet and the first resize does the fitting.
    fitFolderLine();

    updateChips();

    if (file.isMoved) {
        m_action->setText(tr("Revert"));
        Theme::setButtonStyle(m_action, ButtonStyle::Bordered);
        m_action->setEnabled(exists);
    } else {
        m_action->setText(tr("Move"));
        Theme::setButtonStyle(m_action, ButtonStyle::BorderedProminent);
        // A file already at the destination blocks Move but not Revert, which only needs the file
        // to exist.
        m_action->setEnabled(exists && !suggestion.fileExistsAtDestination);
    }
    m_badge->setSpec(BadgeSpec::of(suggestion));
}

void SuggestionRowView::updateChips() {
    const auto& top = m_suggestion.topCategories;
    // One category offers no choice. The custom chip and the folder button sit on the same line
    // and disappear with it.
    m_chipLine->setVisible(top.size() >= 2);
    if (top.size() < 2) return;

    const int count = static_cast<int>(std::min<qsizetype>(maxChips, top.size()));
    // Chips are only ever added, up to maxChips: seven categories give five chips, and a later
    // suggestion with three hides the last two.
    while (m_chips.size() < count) {
        auto* chip = new ChipButton(m_chipLine);
        // The category chips fill the first places of the layout, so inserting at their count puts
        // a new one after them and before the custom chip.
        m_chipLayout->insertWidget(static_cast<int>(m_chips.size()), chip);
        // The name is read from the chip at the click, because the same chip may stand for another
        // category by then. text() undoes the doubling of "&", so the state gets the plain
        // category name.
        connect(chip, &QAbstractButton::clicked, this,
                [this, chip] { m_state.selectAlternativeCategory(m_suggestion.id, chip->text()); });
        m_chips << chip;
    }
    const QColor dotColour = Theme::colour(m_suggestion.fileExists ? Colour::Blue : Colour::Gray);
    for (int i = 0; i < m_chips.size(); ++i) {
        ChipButton* chip = m_chips[i];
        chip->setVisible(i < count);
        if (i >= count) continue;
        const QString& name = top[i].categoryName;
        if (chip->text() != name) chip->setText(name);
        const bool active = m_suggestion.activeDestinationName && *m_suggestion.activeDestinationName == name;
        chip->setDot(active ? std::optional<QColor>(dotColour) : std::nullopt);
    }

    const bool hasCustom = m_suggestion.customDestination && m_suggestion.customDestinationName;
    m_customChip->setVisible(hasCustom);
    if (hasCustom) {
        if (m_customChip->text() != *m_suggestion.customDestinationName)
            m_customChip->setText(*m_suggestion.customDestinationName);
        m_customChip->setDot(m_suggestion.isCustomDestinationActive()
                                 ? std::optional<QColor>(Theme::colour(Colour::Blue))
                                 : std::nullopt);
    }
}

void SuggestionRowView::setHighlighted(bool highlighted) {
    // Skips the repaint when nothing changes.
    if (m_highlighted == highlighted) return;
    m_highlighted = highlighted;
    update();
}

void SuggestionRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::colour(Colour::Orange, 0.1));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // The plain list's separator under each row.
    painter.setPen(QPen(Theme::colour(Colour::Separator, 0.6), 1));
    // A pen one unit wide centred half a unit above the bottom fills exactly the last unit: at
    // height 60 it covers 59 to 60. On a whole coordinate antialiasing would spread it over two.
    painter.drawLine(QPointF(sideInset, height() - 0.5), QPointF(width() - sideInset, height() - 0.5));
}

void SuggestionRowView::resizeEvent(QResizeEvent* event) {
    // The layout has already taken the new size when this event arrives, so fitFolderLine reads
    // the current line width.
    QWidget::resizeEvent(event);
    fitFolderLine();
}

void SuggestionRowView::fitFolderLine() {
    const int line = m_folders->geometry().width();
    if (line <= 0) return;
    // With a line of 400, an arrow of 16 and spacing of 4, the paths share 376. A long source
    // reserves 125, so a destination of 300 is held to 251 and wraps; one of 100 keeps its width
    // and leaves the source up to 276.
    const int paths = line - m_arrow->sizeHint().width() - 2 * m_folders->spacing();
    const int whole = m_destination->sizeHint().width();
    // The source keeps up to a third of the line; the destination has the
    // rest and wraps only when it does not fit there.
    const int sourceShare = std::min(m_source->sizeHint().width(), paths / 3);
    // On a very narrow line paths can be negative; the clamp keeps the widths valid.
    const int destination = std::max(0, std::min(whole, paths - sourceShare));
    // The source is drawn within what is left; it needs no width of its own.
    m_source->setMaximumWidth(std::max(0, std::min(m_source->sizeHint().width(), paths - destination)));
    // Equal minimum and maximum pin the destination, so the layout takes any shortage from the
    // source, which has only a maximum.
    m_destination->setMinimumWidth(destination);
    m_destination->setMaximumWidth(destination);
}

void SuggestionRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Through the action's signal, so a press from assistive technologies
    // counts as much as a click.
    connect(menu.addAction(tr("Remove")), &QAction::triggered, this, &SuggestionRowView::remove);
    menu.exec(event->globalPos());
}

void SuggestionRowView::keyPressEvent(QKeyEvent* event) {
    // With a modifier held the key goes on to the base class, so Shift+Delete does not remove the
    // row.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        remove();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SuggestionRowView::remove() {
    // The row's copy as it was last shown; the state finds it by id.
    const FileSuggestion suggestion = m_suggestion;
    // The local copy lives until the call returns, even if the row gets another suggestion or goes
    // away meanwhile.
    m_state.removeSuggestion(suggestion);
}

void SuggestionRowView::preview() {
    const QUrl location = currentLocation(m_suggestion, m_state);
    // The callback may run after the row is gone, so it holds a guarded pointer that becomes null
    // with it.
    const QPointer<SuggestionRowView> self(this);
    // A preview this row opened before is dismissed inside this call.
    DesktopActions::preview(location, [self] {
        if (self) self->m_quickLookURL.reset();
    });
    // Set only after the call: dismissing the earlier preview runs its callback, which would clear
    // the new location if it were already stored.
    m_quickLookURL = location;
}

void SuggestionRowView::sourceClicked() {
    if (m_suggestion.fileExists) {
        DesktopActions::reveal(m_suggestion.file.url);
    } else {
        // A missing file cannot be revealed, so the folder it was in is opened instead.
        DesktopActions::openFolder(DesktopActions::folderOf(m_suggestion.file.url));
    }
}

void SuggestionRowView::destinationClicked() {
    const QUrl destination = destinationFileURL(m_suggestion, m_state.baseDirectoryLookup());
    // Before the move there is no file of this row to reveal at the destination, so its folder is
    // opened.
    if (m_suggestion.file.isMoved) {
        DesktopActions::reveal(destination);
    } else {
        DesktopActions::openFolder(DesktopActions::folderOf(destination));
    }
}

void SuggestionRowView::actionClicked() {
    // The folder is read again at the click, as the move reads it: the row
    // shows the place the file goes to, also when a change of the categories
    // file has not reached the row yet.
    setSuggestion(m_suggestion);
    // The state call comes last, and nothing here touches the row after it, since the action can
    // lead to a new suggestion for this row.
    if (m_suggestion.file.isMoved) {
        m_state.revertSingleFile(m_suggestion.file.url);
    } else {
        m_state.moveSingleFile(m_suggestion);
    }
}

}  // namespace sorvane::ui
