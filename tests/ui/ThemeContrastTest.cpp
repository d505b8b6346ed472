#include "UiTestSupport.h"

#include "ui/settings/SettingsControls.h"

#include <QLabel>
#include <QStyle>
#include <QPushButton>

using namespace sorvane;
using namespace sorvane::uitest;
using ui::Colour;

namespace {

// Coloured texts read at 4.5:1 on the window and on the list plates, in both
// appearances, with their hue kept; the prominent buttons' labels read on
// their fill; a disabled coloured button looks like any disabled control.
TEST(ThemeContrastTest, TextsReadInBothAppearancesAndDisabledLooksDisabled) {
    ui::Theme::install();
    const QPalette light = QApplication::style()->standardPalette();
    for (const auto& [appearance, palette] : {std::pair{"light", light}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(appearance);
        QApplication::setPalette(palette);
        const QColor window = palette.color(QPalette::Window);
        const QColor plate = palette.color(QPalette::Base);
        for (const Colour name : {Colour::Label, Colour::Secondary, Colour::Blue, Colour::Green, Colour::Orange,
                                  Colour::Red, Colour::Gray}) {
            const QColor text = ui::Theme::textColour(name);
            SCOPED_TRACE(text.name(QColor::HexArgb).toStdString());
            EXPECT_GE(ui::Theme::contrast(text, window), ui::Theme::textContrast);
            EXPECT_GE(ui::Theme::contrast(text, plate), ui::Theme::textContrast);
            const QColor hue = ui::Theme::colour(name);
            if (hue.hslSaturationF() > 0.2f) {
                EXPECT_NEAR(text.hslHueF(), hue.hslHueF(), 0.02);
            }
        }

        // The settings page's status lines, green and orange.
        for (const auto kind : {ui::StatusLine::Kind::Success, ui::StatusLine::Kind::Error}) {
            ui::StatusLine line(kind);
            line.applyColours();
            const QList<QLabel*> labels = line.findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 2);
            EXPECT_GE(ui::Theme::contrast(labels[1]->palette().color(QPalette::WindowText), window),
                      ui::Theme::textContrast);
        }

        // Measured on what the style draws: its fill is lighter than the palette's.
        QPushButton prominent(QStringLiteral("Move"));
        ui::Theme::setButtonStyle(&prominent, ui::ButtonStyle::BorderedProminent);
        prominent.resize(120, 32);
        const QImage drawn = prominent.grab().toImage();
        const QColor label = prominent.palette().color(QPalette::ButtonText);
        for (const QPoint probe : {QPoint(8, 8), QPoint(8, 24), QPoint(112, 16)}) {
            EXPECT_GE(ui::Theme::contrast(label, drawn.pixelColor(probe)), ui::Theme::textContrast)
                << drawn.pixelColor(probe).name().toStdString();
        }

        QPushButton destructive(QStringLiteral("Delete"));
        ui::Theme::setTextColour(&destructive, Colour::Red);
        destructive.setEnabled(false);
        QPushButton plain(QStringLiteral("Cancel"));
        plain.setEnabled(false);
        EXPECT_EQ(destructive.palette().color(QPalette::Disabled, QPalette::ButtonText),
                  plain.palette().color(QPalette::Disabled, QPalette::ButtonText));
        EXPECT_NE(destructive.palette().color(QPalette::Active, QPalette::ButtonText),
                  plain.palette().color(QPalette::Active, QPalette::ButtonText));
    }
    QApplication::setPalette(light);
}

}  // namespace
