/*
 * Draws a suggestion row's picture and turns clicks, keys and the accessibility press into one
 * clicked() signal. Showing the view, or giving a visible one its first file, starts a coroutine
 * that asks the shared generator for a thumbnail and then, if that is null, for an icon. The
 * result is stored as an image, and painting derives from it a pixmap scaled for the screen, kept
 * until a new picture arrives or the screen changes. While no image is held, the symbol of the
 * file type is painted instead. The badge goes on last, over whichever picture was drawn.
 */
#include "ui/main/FileThumbnailView.h"

#include "ui/Theme.h"
#include "ui/main/ThumbnailGenerator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShowEvent>

namespace sorvane::ui {
namespace {

// Shown to assistive technologies as a button with a press action, like the
// other buttons of the row.
class ThumbnailAccessible : public QAccessibleWidget {
public:
    explicit ThumbnailAccessible(FileThumbnailView* view) : QAccessibleWidget(view, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through click(), so the press action ends in the same signal as the mouse and the keys.
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<FileThumbnailView*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt offers factories the class names of an object, and a null answer leaves the object to other
// factories. The name must therefore stay equal to the view's full class name, namespace included,
// or the view loses its button role.
QAccessibleInterface* thumbnailFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("sorvane::ui::FileThumbnailView") && object != nullptr &&
        object->isWidgetType()) {
        return new ThumbnailAccessible(static_cast<FileThumbnailView*>(object));
    }
    return nullptr;
}

void installAccessibility() {
    // A static local is initialised once, so the factory is registered a single time however many
    // views are built.
    static const bool installed = [] {
        QAccessible::installFactory(thumbnailFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// A soft shadow under a shape: a few widening, fading copies offset downward.
void paintShadow(QPainter& painter, const QPainterPath& shape, qreal opacity, qreal radius, qreal dy) {
    // Only the bounding box of the shape counts, as the copies are ellipses. For the badge
    // (opacity 0.3, radius 2) they grow by 2, 1.33 and 0.67 points at alpha 0.1 each, so the shade
    // is darkest where all three overlap and fades outward.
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

// A soft shadow under a rounded rectangle.
void paintRectShadow(QPainter& painter, const QRectF& box, qreal radius, qreal opacity, qreal blur, qreal dy) {
    painter.save();
    painter.setPen(Qt::NoPen);
    const int steps = 3;
    for (int i = steps; i >= 1; --i) {
        const qreal grow = blur * i / steps;
        QColor colour(0, 0, 0);
        colour.setAlphaF(static_cast<float>(opacity / steps));
        painter.setBrush(colour);
        // The corner radius grows with the box, which keeps the curves parallel: a radius of 4
        // with blur 2 gives 6, 5.33 and 4.67.
        painter.drawRoundedRect(box.adjusted(-grow, -grow + dy, grow, grow + dy), radius + grow, radius + grow);
    }
    painter.restore();
}

// The picture's own shape in black: its shadow, drawn a little blurred.
QPixmap shadowOf(const QPixmap& picture) {
    QPixmap shadow(picture.size());
    shadow.setDevicePixelRatio(picture.devicePixelRatio());
    shadow.fill(Qt::transparent);
    QPainter painter(&shadow);
    painter.drawPixmap(QPointF(0, 0), picture);
    // SourceIn keeps the alpha already painted and replaces only the colour, so the black fill
    // takes the picture's outline, soft edges included.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), picture.deviceIndependentSize()), Qt::black);
    painter.end();
    return shadow;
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
    // The loaded picture stays with the view when its values change.
    const bool firstFile = m_fileURL.isEmpty() && !fileURL.isEmpty();
    // Whether this is the first file had to be worked out before this assignment, which overwrites
    // the empty URL it is judged by.
    m_fileURL = fileURL;
    m_type = type;
    m_isMoved = isMoved;
    m_isMissing = isMissing;
    update();
    // The first file given to a view that is already on screen: it has just
    // come on screen for that file.
    if (isVisible() && firstFile) startLoad();
}

FileThumbnailView::Picture FileThumbnailView::picture() const {
    if (m_thumbnail.isNull()) return Picture::symbol;
    // An image file that only got an icon is not framed: the white margin is for real thumbnails.
    if (m_isQuickLookThumbnail && m_type == FileType::image) return Picture::framedPhoto;
    return Picture::plainImage;
}

void FileThumbnailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startLoad();
}

void FileThumbnailView::startLoad() {
    // Runs to its end on its own; the result is stored if the view still exists.
    auto loading = loadThumbnail();
    Q_UNUSED(loading);
}

QCoro::Task<> FileThumbnailView::loadThumbnail() {
    if (m_isMissing || m_fileURL.isEmpty()) co_return;
    if (m_isLoading) co_return;
    if (!m_thumbnail.isNull()) co_return;
    // Set before the first co_await, so a view hidden and shown again while the load is suspended
    // does not start a second one.
    m_isLoading = true;
    // The view can be destroyed while the coroutine is suspended. Until this pointer has been
    // checked after the last co_await, only locals may be used, hence the copies of the URL and
    // type.
    const QPointer<FileThumbnailView> self(this);
    const QUrl url = m_fileURL;
    const FileType type = m_type;
    ThumbnailGenerator& generator = ThumbnailGenerator::shared();
    auto asking = generator.generateThumbnail(url, type);
    QImage image = co_await std::move(asking);
    bool isQuickLook = true;
    if (image.isNull()) {
        auto askingIcon = generator.generateSystemIcon(url);
        image = co_await std::move(askingIcon);
        isQuickLook = false;
    }
    if (!self) co_return;
    // If the icon was null too, the image stays null and the loading flag is cleared, so the next
    // show tries again.
    m_thumbnail = image;
    m_isQuickLookThumbnail = isQuickLook;
    m_isLoading = false;
    // Emptying the scaled copies makes the next paint build them from the new image.
    m_pixmap = QPixmap();
    m_shadow = QPixmap();
    update();
    Q_EMIT thumbnailLoaded();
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
    // Reached by unsupported. With no default label in the switch, compilers can warn when a new
    // type is left out.
    return QStringLiteral("questionmark.text.page");
}

qreal FileThumbnailView::symbolPoints(FileType type) { return type == FileType::image ? 34.0 : 38.0; }

QString FileThumbnailView::badgeSymbol(bool isMoved, bool isMissing) {
    if (isMoved) return QStringLiteral("checkmark.circle.fill");
    if (isMissing) return QStringLiteral("slash.circle.fill");
    return {};
}

QSize FileThumbnailView::sizeHint() const { return {frameSide + 2 * sideMargin, frameSide}; }

void FileThumbnailView::click() { Q_EMIT clicked(); }

void FileThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(sideMargin, 0, frameSide, frameSide);

    if (!m_thumbnail.isNull()) {
        paintImage(painter, frame);
    } else {
        const qreal points = symbolPoints(m_type);
        const QPixmap picture =
            Theme::symbol(symbolName(m_type), points, Theme::colour(Colour::Gray, 0.7), this);
        // The frame's centre is (28, 24), so a 38-point symbol lands at (9, 5).
        const QRectF target(frame.center().x() - points / 2, frame.center().y() - points / 2, points, points);
        painter.drawPixmap(target, picture, QRectF(picture.rect()));
        paintBadge(painter, frame);
    }
}

void FileThumbnailView::paintImage(QPainter& painter, const QRectF& frame) {
    const bool framed = picture() == Picture::framedPhoto;
    // A photo sits in a 3-point white margin; both fit the 48-point frame.
    const qreal margin = framed ? 3 : 0;
    // A 4000 x 3000 photo gets 42 x 42 points of room and becomes 42 x 31.5; with its margin the
    // box is 48 x 37.5.
    const QSizeF room(frame.width() - 2 * margin, frame.height() - 2 * margin);
    const QSizeF size = QSizeF(m_thumbnail.size()).scaled(room, Qt::KeepAspectRatio);
    const qreal ratio = devicePixelRatioF();
    if (m_pixmap.isNull() || !qFuzzyCompare(m_pixmap.devicePixelRatio(), ratio)) {
        // A very long, thin picture can round to a height of 0, and scaling to an empty size gives
        // a null image; one pixel is the least.
        const QSize pixels = (size * ratio).toSize().expandedTo(QSize(1, 1));
        m_pixmap =
            QPixmap::fromImage(m_thumbnail.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_pixmap.setDevicePixelRatio(ratio);
        // Made after the ratio is set, because shadowOf() copies it from the pixmap.
        m_shadow = framed ? QPixmap() : shadowOf(m_pixmap);
    }
    // Aligned to the top, centred across the frame.
    const QRectF box(frame.center().x() - size.width() / 2 - margin, frame.top(), size.width() + 2 * margin,
                     size.height() + 2 * margin);
    const QRectF imageRect = box.adjusted(margin, margin, -margin, -margin);

    if (framed) {
        // Painted before the clip is set, which would cut off everything outside the box.
        paintRectShadow(painter, box, 4, 0.2, 2, 1);
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(box, 4, 4);
        painter.setClipPath(clip);
        painter.fillRect(box, Qt::white);
        painter.drawPixmap(imageRect, m_pixmap, QRectF(m_pixmap.rect()));
        QPen hairline(Theme::colour(Colour::Gray, 0.3), 0.5);
        painter.setPen(hairline);
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so the whole 0.5-point line falls inside the clip.
        painter.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
        paintBadge(painter, box);
        painter.restore();
        return;
    }
    // Shadow: the picture's shape in black at 0.2, softened over a radius of
    // 2 points and moved down 1 point.
    painter.save();
    const QPointF offsets[] = {{0, 1}, {-1, 1}, {1, 1}, {0, 0}, {0, 2}};
    painter.setOpacity(0.2 / 2.5);
    for (const QPointF& offset : offsets)
        painter.drawPixmap(imageRect.translated(offset), m_shadow, QRectF(m_shadow.rect()));
    // Brings back full opacity before the picture itself is drawn.
    painter.restore();
    painter.drawPixmap(imageRect, m_pixmap, QRectF(m_pixmap.rect()));
    paintBadge(painter, imageRect);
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
    // A badge exists here, so a file that is not moved must be missing. Testing moved first
    // matches the order in badgeSymbol().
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
        // Releasing outside the view cancels the click, as with an ordinary button.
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
    // Other keys go to the base class, which lets them travel on to the parent.
    default: QWidget::keyPressEvent(event);
    }
}

void FileThumbnailView::changeEvent(QEvent* event) {
    // Repainting is enough here, since theme colours are looked up on each paint.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
    if (event->type() == QEvent::ScreenChangeInternal) m_pixmap = QPixmap();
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
