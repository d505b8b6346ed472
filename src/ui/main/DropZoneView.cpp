/*
 * Builds and paints the empty window's drop target: symbols, two lines of text and two buttons,
 * centred over a tinted, dashed rounded rectangle. The buttons call the shared AppState or open
 * the settings window with it. Drag events go to DropCollector, which hands the files back later;
 * the view then picks the AppState call according to whether files are already listed.
 */
#include "ui/main/DropZoneView.h"

#include "app/AppState.h"
#include "ui/Theme.h"
#include "ui/main/DropCollector.h"
#include "ui/settings/SettingsWindow.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane::ui {

DropZoneView::DropZoneView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* outer = new QVBoxLayout(this);
    // This stretch and its equal at the end share the spare height, which keeps the stack
    // vertically centred.
    outer->addStretch(1);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(15);

    auto* symbols = new QHBoxLayout;
    symbols->setSpacing(20);
    auto* photo = new QLabel(this);
    Theme::setSymbol(photo, QStringLiteral("photo"), 45, Theme::colour(Colour::Blue));
    auto* documents = new QLabel(this);
    Theme::setSymbol(documents, QStringLiteral("document.on.document"), 50, Theme::colour(Colour::Blue));
    symbols->addStretch(1);
    symbols->addWidget(photo, 0, Qt::AlignVCenter);
    symbols->addWidget(documents, 0, Qt::AlignVCenter);
    symbols->addStretch(1);
    stack->addLayout(symbols);

    auto* title = new QLabel(tr("Drop Images and Files Here for Smart Organization"), this);
    Theme::setTextStyle(title, TextStyle::Title);
    auto* subtitle =
        new QLabel(tr("Supports images, PDFs, Office (Word, Excel, PowerPoint), ePUBs and more."), this);
    Theme::setTextStyle(subtitle, TextStyle::Title3);
    for (QLabel* label : {title, subtitle}) {
        // Plain text keeps a translation from being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        Theme::setTextColour(label, Colour::Secondary);
        stack->addWidget(label);
    }
    stack->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_select = new QPushButton(tr("Select Files"), this);
    Theme::setButtonStyle(m_select, ButtonStyle::BorderedProminent);
    connect(m_select, &QPushButton::clicked, this, [this] { m_state.showFilePicker(); });
    m_manage = new QPushButton(tr("Manage Categories"), this);
    Theme::setButtonStyle(m_manage, ButtonStyle::Bordered);
    connect(m_manage, &QPushButton::clicked, this, [this] { SettingsWindow::present(m_state); });
    buttons->addStretch(1);
    buttons->addWidget(m_select);
    buttons->addWidget(m_manage);
    buttons->addStretch(1);
    stack->addLayout(buttons);

    outer->addLayout(stack);
    outer->addStretch(1);
}

// The fill and the outline are drawn in two passes over the same rectangle, the outline last so
// that the tint does not cover it.
void DropZoneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2 wide pen is centred on the path, so 1 of it falls outside. With a widget 200 wide the
    // path runs from 1 to 199 and the stroke reaches exactly 0 and 200; without the inset its
    // outer half would be clipped.
    const QRectF zone = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::colour(Colour::Gray, 0.1));
    painter.drawRoundedRect(zone, 12, 12);

    // Dashed 5 on, 5 off; Qt's dash lengths count in pen widths.
    QPen pen(Theme::colour(Colour::Blue), 2);
    // 2.5 pen widths of 2 make the 5.
    pen.setDashPattern({2.5, 2.5});
    pen.setDashOffset(0);
    // A square or round cap would add half the pen width to both ends of a dash, making it 7 on
    // and 3 off.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // Without this the second pass would fill again, and two layers of 0.1 would add up to an
    // opacity of 0.19.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(zone, 12, 12);
}

void DropZoneView::dragEnterEvent(QDragEnterEvent* event) {
    DropCollector::dragEnter(event);
}

void DropZoneView::dragMoveEvent(QDragMoveEvent* event) {
    DropCollector::dragMove(event);
}

void DropZoneView::dropEvent(QDropEvent* event) {
    DropCollector::drop(event, this, [this](const QList<QUrl>& urls) {
        // Decided when the drop's files are read: files listed meanwhile by
        // another route make this drop add to them.
        if (m_state.selectedFiles().isEmpty()) {
            // Nothing is listed, so this drop starts the list.
            m_state.handleDroppedFiles(urls);
        } else {
            m_state.handleAdditionalFiles(urls);
        }
    });
}

}  // namespace sorvane::ui
