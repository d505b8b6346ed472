/*
 * Draws a banner with an optional SVG logo beside a title and a subtitle on a white rounded plate.
 * The constructor builds the labels once and has renderLogo turn the SVG into a pixmap at the
 * screen's pixel density. paintEvent paints only the plate, as the labels are child widgets that
 * draw themselves on top of it.
 */
#include "ui/main/TitleBannerView.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace sorvane::ui {
namespace {

constexpr int defaultPadding = 16;

}  // namespace

TitleBannerView::TitleBannerView(QWidget* parent, const QString& logoPath)
    : QWidget(parent), m_logoPath(logoPath) {
    setMaximumHeight(maxBannerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(defaultPadding, 0, defaultPadding, 0);
    row->setSpacing(6);

    QSvgRenderer renderer(m_logoPath);
    // Without a readable SVG m_logo stays null and the texts get the whole row. The label must
    // exist before renderLogo runs, which returns at once on null.
    if (renderer.isValid()) {
        m_logo = new QLabel(this);
        m_logo->setFixedSize(logoSide, logoSide);
        m_logo->setAlignment(Qt::AlignCenter);
        renderLogo();
        row->addWidget(m_logo, 0, Qt::AlignVCenter);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->setContentsMargins(defaultPadding, 0, defaultPadding, 0);
    m_title = new QLabel(tr("Select, Move, and Organize Your Files"), this);
    Theme::setTextStyle(m_title, TextStyle::Title);
    m_subtitle = new QLabel(tr("Uses on-device AI to understand and group your files by meaning.\n"
                               "Fully offline, private, and under your control."),
                            this);
    Theme::setTextStyle(m_subtitle, TextStyle::Title3);
    for (QLabel* label : {m_title, m_subtitle}) {
        label->setTextFormat(Qt::PlainText);
        // The plate is white in light and dark alike: the desktop's text
        // colour would vanish on it in the dark appearance.
        Theme::setTextColour(label, Theme::colourOnWhite(Colour::Label));
    }
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);
}

void TitleBannerView::renderLogo() {
    if (m_logo == nullptr) return;
    QSvgRenderer renderer(m_logoPath);
    if (!renderer.isValid()) return;
    const qreal ratio = devicePixelRatioF();
    // Fitted into the square, keeping its aspect ratio.
    QSizeF size = renderer.defaultSize();
    if (size.isEmpty()) size = QSizeF(logoSide, logoSide);
    // Worked out in points first, then in pixels: a 200 x 100 SVG becomes 100 x 50, and at ratio 2
    // the pixmap is 200 x 100.
    size.scale(logoSide, logoSide, Qt::KeepAspectRatio);
    QPixmap pixmap((size * ratio).toSize());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    // Set after drawing, so the painter works in raw pixels and the label still shows the picture
    // at its size in points.
    pixmap.setDevicePixelRatio(ratio);
    m_logo->setPixmap(pixmap);
}

void TitleBannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the edge, so the half-point inset keeps the outline's outer half
    // inside the widget.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Qt::white);
    QColor outline(Theme::colour(Colour::Gray));
    outline.setAlphaF(0.5f);
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(plate, 12, 12);
}

}  // namespace sorvane::ui
