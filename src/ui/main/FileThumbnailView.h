#pragma once

#include "model/FileType.h"

#include <QCoroTask>
#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

namespace sorvane::ui {

// The small picture at the leading edge of a suggestion row: the file's
// thumbnail (a photo framed in white, any other kind plain), else its icon,
// else the symbol of its kind, with a green check over a moved file and a red
// slash over a missing one. It is the row's thumbnail button: a click, Space
// or Enter emits clicked().
//
// The picture is loaded from the thumbnail generator each time the view comes
// on screen, one load at a time, and never again once it holds one.
class FileThumbnailView : public QWidget {
    Q_OBJECT

public:
    // Width and height of the picture; the view adds a margin at each side.
    static constexpr int frameSide = 48;
    static constexpr int sideMargin = 4;

    explicit FileThumbnailView(QWidget* parent = nullptr);

    void setFile(const QUrl& fileURL, FileType type, bool isMoved, bool isMissing);

    QUrl fileURL() const { return m_fileURL; }
    FileType fileType() const { return m_type; }
    bool isMoved() const { return m_isMoved; }
    bool isMissing() const { return m_isMissing; }

    // The design name of the kind's symbol, and its size in points.
    static QString symbolName(FileType type);
    static qreal symbolPoints(FileType type);
    // The badge's symbol: a check for a moved file (moved wins), a slash for a
    // missing one, else none.
    static QString badgeSymbol(bool isMoved, bool isMissing);

    QSize sizeHint() const override;

    // Emits clicked() (the accessibility bridge's press action uses it).
    void click();

    // Which of the three pictures the view draws now.
    enum class Picture { symbol, framedPhoto, plainImage };
    Picture picture() const;
    const QImage& thumbnail() const { return m_thumbnail; }
    bool isLoading() const { return m_isLoading; }
    bool isQuickLookThumbnail() const { return m_isQuickLookThumbnail; }

    // Loads the picture unless the file is missing, a load is under way or a
    // picture is held. Started on every show.
    QCoro::Task<> loadThumbnail();

Q_SIGNALS:
    void clicked();
    // A load ended (with or without a picture).
    void thumbnailLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void paintBadge(QPainter& painter, const QRectF& frame);
    void paintImage(QPainter& painter, const QRectF& frame);
    void startLoad();

    QUrl m_fileURL;
    FileType m_type = FileType::unsupported;
    bool m_isMoved = false;
    bool m_isMissing = false;
    bool m_pressed = false;
    QImage m_thumbnail;
    bool m_isLoading = false;
    bool m_isQuickLookThumbnail = false;
    QPixmap m_pixmap;  // m_thumbnail for this screen, made on first paint
    QPixmap m_shadow;
};

}  // namespace sorvane::ui
