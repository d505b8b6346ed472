#pragma once

#include <QWidget>

class QLabel;

namespace sorvane::ui {

// The banner above the drop zone: the logo and the two lines that say what
// the application does, on a fixed white plate no taller than 125 points.
class TitleBannerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxBannerHeight = 125;
    static constexpr int logoSide = 100;

    // logoPath names the SVG logo; when it cannot be read the banner shows the
    // texts alone.
    explicit TitleBannerView(QWidget* parent = nullptr,
                             const QString& logoPath = QStringLiteral(":/sorvane.svg"));

    // The logo's label, or nullptr without a logo.
    QLabel* logo() const { return m_logo; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void renderLogo();

    QString m_logoPath;
    QLabel* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};

}  // namespace sorvane::ui
