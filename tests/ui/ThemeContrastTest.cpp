#include "UiTestSupport.h"

#include "ui/settings/SettingsControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QPushButton>

#include <algorithm>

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

        // Measured on what the style draws: its fill is lighter than the
        // palette's, the more so for a dialog's default button with focus.
        QWidget sheet;
        auto* prominent = new QPushButton(QStringLiteral("Add Category"), &sheet);
        ui::Theme::setButtonStyle(prominent, ui::ButtonStyle::BorderedProminent);
        prominent->setDefault(true);
        prominent->resize(120, 32);
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        prominent->setFocus();
        const QColor label = prominent->palette().color(QPalette::ButtonText);
        for (const bool focused : {false, true}) {
            if (!focused) prominent->clearFocus();
            prominent->setText(QString());  // the fill alone
            const QImage drawn = prominent->grab().toImage();
            prominent->setText(QStringLiteral("Add Category"));
            qreal lowest = 21;
            for (int y = 4; y < drawn.height() - 4; ++y) {
                for (int x = 4; x < drawn.width() - 4; ++x)
                    lowest = std::min(lowest, ui::Theme::contrast(label, drawn.pixelColor(x, y)));
            }
            EXPECT_GE(lowest, ui::Theme::bodyTextContrast) << "focused " << focused;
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

// Keyboard focus on a prominent button shows at its edge: styles outline a
// focused button in the highlight colour, which is the prominent fill itself.
// The cue reads at 3:1 against the fill inside it and against the window and
// the list plates around it, in both appearances. Plain buttons keep the
// style's own look.
TEST(ThemeContrastTest, FocusShowsOnProminentButtons) {
    ui::Theme::install();
    const QPalette light = QApplication::style()->standardPalette();
    // Light, the fill is too dark for a black ring, yet too light for one that
    // also reads on white; a pale accent with a dark label takes a dark one.
    QPalette pale = light;
    pale.setColor(QPalette::Highlight, QColor(246, 211, 45));
    pale.setColor(QPalette::HighlightedText, Qt::black);
    for (const auto& [appearance, palette] :
         {std::pair{"light", light}, std::pair{"pale", pale}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(appearance);
        QApplication::setPalette(palette);
        QWidget sheet;
        auto* before = new QPushButton(QStringLiteral("Cancel"), &sheet);
        auto* prominent = new QPushButton(&sheet);
        auto* plain = new QPushButton(&sheet);
        auto* unstyled = new QPushButton(&sheet);
        ui::Theme::setButtonStyle(prominent, ui::ButtonStyle::BorderedProminent);
        ui::Theme::setButtonStyle(plain, ui::ButtonStyle::Bordered);
        int x = 0;
        for (QPushButton* button : {before, prominent, plain, unstyled}) {
            button->setGeometry(x, 0, 96, 32);
            x += 100;
        }
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        before->setFocus();
        // As a keyboard user reaches it: styles show focus only then.
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(prominent->hasFocus());
        const QImage focused = prominent->grab().toImage();
        saveScreenshot(&sheet, QStringLiteral("prominent-button-focused-") + QLatin1String(appearance));
        before->setFocus();
        const QImage unfocused = prominent->grab().toImage();

        const QColor backgrounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base)};
        // The middle of each side, from the edge inwards.
        const struct {
            QPoint edge, inward;
        } sides[] = {{{48, 0}, {0, 1}}, {{48, 31}, {0, -1}}, {{0, 16}, {1, 0}}, {{95, 16}, {-1, 0}}};
        for (const auto& side : sides) {
            SCOPED_TRACE(testing::Message() << side.edge.x() << "," << side.edge.y());
            // The cue is the edge pixels that focus changes; the fill starts
            // at the first unchanged one.
            int depth = 0;
            while (depth < 6 && focused.pixel(side.edge + side.inward * depth) !=
                                    unfocused.pixel(side.edge + side.inward * depth))
                ++depth;
            ASSERT_GE(depth, 1) << "focus changes nothing at the edge";
            ASSERT_LT(depth, 6);
            const QColor outer = focused.pixelColor(side.edge);
            const QColor inner = focused.pixelColor(side.edge + side.inward * (depth - 1));
            const QColor fill = focused.pixelColor(side.edge + side.inward * depth);
            for (const QColor& background : backgrounds)
                EXPECT_GE(ui::Theme::contrast(outer, background), 3.0) << outer.name().toStdString();
            EXPECT_GE(ui::Theme::contrast(inner, fill), 3.0)
                << inner.name().toStdString() << " on " << fill.name().toStdString();
        }

        // A plain button, focused by keyboard, is drawn as the style draws it.
        plain->setFocus(Qt::TabFocusReason);
        const QImage plainFocused = plain->grab().toImage();
        unstyled->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(plainFocused, unstyled->grab().toImage());
        EXPECT_NE(plainFocused, plain->grab().toImage());

        // Styled back to plain (a moved file's Revert), the cue goes.
        ui::Theme::setButtonStyle(prominent, ui::ButtonStyle::Bordered);
        prominent->setFocus(Qt::TabFocusReason);
        plain->setFocus(Qt::TabFocusReason);
        prominent->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(prominent->grab().toImage(), plainFocused);
    }
    QApplication::setPalette(light);
}

// The ratio itself, pinned to known pairs.
TEST(ThemeContrastTest, ContrastOfKnownPairs) {
    const struct {
        QColor foreground, background;
        qreal ratio;
    } pairs[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {QColor(0, 0, 0, 128), Qt::white, 4.00},  // half black over white is #7f7f7f
        {Qt::white, Qt::white, 1.0},
    };
    for (const auto& pair : pairs) {
        EXPECT_NEAR(ui::Theme::contrast(pair.foreground, pair.background), pair.ratio, 0.01)
            << pair.foreground.name(QColor::HexArgb).toStdString();
    }
}

// Small text as drawn: the darkest twentieth of its ink reads at 4.5:1, and
// placeholders are readable, in both appearances, also when the desktop's
// palette leaves the placeholder colour unset.
TEST(ThemeContrastTest, SmallTextAndPlaceholdersReadAsDrawn) {
    ui::Theme::install();
    const QPalette light = QApplication::style()->standardPalette();
    QPalette darkWithoutPlaceholder;
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
          QPalette::ButtonText, QPalette::Highlight, QPalette::HighlightedText, QPalette::Mid})
        darkWithoutPlaceholder.setColor(role, darkPalette().color(role));
    for (const auto& [appearance, palette] : {std::pair{"light", light}, std::pair{"dark", darkPalette()},
                                              std::pair{"dark", darkWithoutPlaceholder}}) {
        SCOPED_TRACE(appearance);
        QApplication::setPalette(palette);
        const QColor window = palette.color(QPalette::Window);
        for (const auto style : {ui::TextStyle::Caption, ui::TextStyle::Subheadline}) {
            for (const Colour name :
                 {Colour::Secondary, Colour::Blue, Colour::Gray, Colour::Green, Colour::Orange, Colour::Red}) {
                QLabel label(QStringLiteral("Resolved path: /home/someone/Documents/Taxes (5 files)"));
                ui::Theme::setTextStyle(&label, style);
                ui::Theme::setTextColour(&label, name);
                label.setAutoFillBackground(true);
                label.adjustSize();
                const QImage drawn = label.grab().toImage();
                QList<qreal> ink;
                for (int y = 0; y < drawn.height(); ++y) {
                    for (int x = 0; x < drawn.width(); ++x) {
                        const qreal ratio = ui::Theme::contrast(drawn.pixelColor(x, y), window);
                        if (ratio > 1.1) ink << ratio;
                    }
                }
                ASSERT_FALSE(ink.isEmpty());
                std::sort(ink.begin(), ink.end());
                EXPECT_GE(ink[ink.size() * 95 / 100], ui::Theme::textContrast)
                    << label.font().pixelSize() << " px, " << static_cast<int>(name);
            }
        }

        const QPalette shown = QGuiApplication::palette();
        const QColor placeholder = shown.color(QPalette::PlaceholderText);
        EXPECT_EQ(placeholder, ui::Theme::placeholderColour(shown));
        EXPECT_GE(ui::Theme::contrast(placeholder, shown.color(QPalette::Base)), ui::Theme::bodyTextContrast);
        // Still told apart from typed text.
        EXPECT_LT(ui::Theme::contrast(placeholder, shown.color(QPalette::Base)),
                  ui::Theme::contrast(shown.color(QPalette::Text), shown.color(QPalette::Base)));
        QLineEdit field;
        field.setPlaceholderText(QStringLiteral("e.g., Taxes"));
        EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), placeholder);
    }
    QApplication::setPalette(light);
}

}  // namespace
