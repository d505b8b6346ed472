#include "ui/main/FileThumbnailView.h"

#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace sorvane::ui {
namespace {

// Shown to assistive technologies as a button with a press action, like the
// other buttons of the row.
class ThumbnailAccessible : public QAccessibleWidget {
public:
    explicit ThumbnailAccessible(FileThumbnailView* view) : QAccessibleWidget(view, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<FileThumbnailView*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* thumbnailFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("sorvane::ui::FileThumbnailView") && object != nullptr &&
        object->isWidgetType()) {
        return new ThumbnailAccessible(static_cast<FileThumbnailView*>(object));
    }
    return nullptr;
}

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(thumbnailFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// A soft shadow under a shape: a few widening, fading copies offset downward.
void paintShadow(QPainter& painter, const QPainterPath& shape, qreal opacity, qreal radius, qreal dy) {
    painter.save();
    painter.setPen(Qt::NoPen);
    const int steps = 3;
    for (int i = steps; i >= 1; --i) {
        const qreal grow = radius * i / steps;
        QColor colour(0, 0, 0);
        colour.setAlphaF(static_cast<float>(opacity / steps));
        painter.setBrush(colour);
        const QRectF box = shape.boundingRect();
        QPainterPath copy;
        copy.addEllipse(box.adjusted(-grow, -grow + dy, grow, grow + dy));
        painter.drawPath(copy);
    }
    painter.restore();
}

}  // namespace

FileThumbnailView::FileThumbnailView(QWidget* parent) : QWidget(parent) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Theme::pointingCursor());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setAccessibleName(tr("Preview"));
}

void FileThumbnailView::setFile(const QUrl& fileURL, FileType type, bool isMoved, bool isMissing) {
    if (m_fileURL == fileURL && m_type == type && m_isMoved == isMoved && m_isMissing == isMissing) return;
    m_fileURL = fileURL;
    m_type = type;
    m_isMoved = isMoved;
    m_isMissing = isMissing;
    update();
}

QString FileThumbnailView::symbolName(FileType type) {
    switch (type) {
    case FileType::text:
    case FileType::log:
    case FileType::csv:
    case FileType::json:
    case FileType::xml:
    case FileType::yaml:
    case FileType::toml:
    case FileType::ini:
    case FileType::conf:
    case FileType::tsv: return QStringLiteral("text.page");
    case FileType::pdf:
    case FileType::epub:
    case FileType::word: return QStringLiteral("doc.richtext");
    case FileType::markdown:
    case FileType::rtf:
    case FileType::html:
    case FileType::htm: return QStringLiteral("text.rectangle.page");
    case FileType::excel: return QStringLiteral("chart.bar.horizontal.page");
    case FileType::powerpoint: return QStringLiteral("list.dash.header.rectangle");
    case FileType::image: return QStringLiteral("photo");
    case FileType::unsupported: break;
    }
    return QStringLiteral("questionmark.text.page");
}

qreal FileThumbnailView::symbolPoints(FileType type) {
    return type == FileType::image ? 34.0 : 38.0;
}

QString FileThumbnailView::badgeSymbol(bool isMoved, bool isMissing) {
    if (isMoved) return QStringLiteral("checkmark.circle.fill");
    if (isMissing) return QStringLiteral("slash.circle.fill");
    return {};
}

QSize FileThumbnailView::sizeHint() const {
    return {frameSide + 2 * sideMargin, frameSide};
}

void FileThumbnailView::click() {
    Q_EMIT clicked();
}

void FileThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(sideMargin, 0, frameSide, frameSide);

    const qreal points = symbolPoints(m_type);
    const QPixmap picture =
        Theme::symbol(symbolName(m_type), points, Theme::colour(Colour::Gray, 0.7), this);
    const QRectF target(frame.center().x() - points / 2, frame.center().y() - points / 2, points, points);
    painter.drawPixmap(target, picture, QRectF(picture.rect()));

    paintBadge(painter, frame);

    if (hasFocus()) {
        QPen pen(Theme::colour(Colour::Accent), 1.5);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 4, 4);
    }
}

void FileThumbnailView::paintBadge(QPainter& painter, const QRectF& frame) {
    const QString badge = badgeSymbol(m_isMoved, m_isMissing);
    if (badge.isEmpty()) return;
    const qreal circle = 24;
    const QRectF disc(frame.center().x() - circle / 2, frame.center().y() - circle / 2, circle, circle);
    QPainterPath discPath;
    discPath.addEllipse(disc);
    paintShadow(painter, discPath, 0.3, 2, 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(discPath);

    const qreal points = 20;
    const QColor colour = Theme::colour(m_isMoved ? Colour::Green : Colour::Red);
    const QPixmap mark = Theme::symbol(badge, points, colour, this);
    const QRectF target(frame.center().x() - points / 2, frame.center().y() - points / 2, points, points);
    painter.drawPixmap(target, mark, QRectF(mark.rect()));
}

void FileThumbnailView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FileThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint())) click();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void FileThumbnailView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        click();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void FileThumbnailView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
    QWidget::changeEvent(event);
}

void FileThumbnailView::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void FileThumbnailView::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace sorvane::ui
