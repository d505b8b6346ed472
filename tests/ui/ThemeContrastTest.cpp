#include "UiTestSupport.h"

#include "ui/main/FileThumbnailView.h"
#include "ui/main/RowControls.h"
#include "ui/settings/SettingsControls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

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

// Keyboard focus shows on every kind of control the windows have, as a mark
// at the control's edge: the edge pixels that focus changes. Some of them
// contrast at 3:1 with how they look unfocused; the outermost reads at 3:1 on
// the window and on the list plates around the control, and the innermost
// that does on what lies just inside it (the fill, or a style's own fainter
// cue), in both appearances and with a pale accent. Styles give some controls
// no mark (a flat button, a multi-line editor), a faint one (a bordered
// button's border from grey to blue, a pale square on a tool button) or, on a
// prominent button, one in the button's own fill.
TEST(ThemeContrastTest, FocusShowsOnEveryKindOfControl) {
    ui::Theme::install();
    const QPalette light = QApplication::style()->standardPalette();
    // Light, the prominent fill is too dark for a black ring, yet too light for
    // one that also reads on white; a pale accent with a dark label takes a
    // dark one.
    QPalette pale = light;
    pale.setColor(QPalette::Highlight, QColor(246, 211, 45));
    pale.setColor(QPalette::HighlightedText, Qt::black);
    for (const auto& [appearance, palette] :
         {std::pair{"light", light}, std::pair{"pale", pale}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(appearance);
        QApplication::setPalette(palette);
        QWidget sheet;
        auto* before = new QPushButton(QStringLiteral("Before"), &sheet);
        before->setGeometry(0, 0, 96, 32);
        std::vector<std::pair<const char*, QWidget*>> controls;
        const auto add = [&](const char* kind, QWidget* control, QSize size) {
            control->resize(size);
            controls.emplace_back(kind, control);
        };
        auto* prominent = new QPushButton(QStringLiteral("Save Changes"), &sheet);
        ui::Theme::setButtonStyle(prominent, ui::ButtonStyle::BorderedProminent);
        add("prominent button", prominent, {120, 32});
        auto* bordered = new QPushButton(QStringLiteral("Manage Categories"), &sheet);
        ui::Theme::setButtonStyle(bordered, ui::ButtonStyle::Bordered);
        add("bordered button", bordered, {140, 32});
        auto* small = new QPushButton(QStringLiteral("Edit"), &sheet);
        ui::makeSmall(small);
        add("small button", small, small->sizeHint());
        // The edit sheet's Delete.
        auto* flat = new QPushButton(QStringLiteral("Delete"), &sheet);
        ui::makeSmall(flat);
        flat->setFlat(true);
        ui::Theme::setTextColour(flat, Colour::Red);
        add("flat button", flat, flat->sizeHint());
        // A row's Choose Custom Folder.
        auto* tool = new QToolButton(&sheet);
        tool->setAutoRaise(true);
        tool->setIcon(
            QIcon(ui::Theme::symbol(QStringLiteral("plus.circle"), 14, ui::Theme::colour(Colour::Label))));
        tool->setIconSize(QSize(14, 14));
        add("tool button", tool, tool->sizeHint());
        auto* field = new QLineEdit(&sheet);
        field->setPlaceholderText(QStringLiteral("Category name"));
        add("single-line field", field, {180, field->sizeHint().height()});
        // The list's search field: no frame, no fill, its text up to its edge.
        auto* search = new QLineEdit(&sheet);
        search->setPlaceholderText(QStringLiteral("Search files..."));
        search->setFrame(false);
        ui::Theme::setTextStyle(search, ui::TextStyle::Title3);
        QPalette clear = search->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        search->setPalette(clear);
        add("frameless field", search, {180, search->sizeHint().height()});
        // A sheet's Description, long enough for a scroll bar at its side.
        auto* editor =
            new QPlainTextEdit(QStringLiteral("Invoices\nReceipts\nTax forms\n").repeated(4), &sheet);
        editor->setTabChangesFocus(true);
        editor->document()->setDocumentMargin(8);
        add("multi-line editor", editor, {220, 120});
        // A row's folder paths, category chips and thumbnail.
        auto* path = new ui::PlainButton(&sheet);
        path->setText(QStringLiteral("/home/someone/Documents/Taxes"));
        add("plain button", path, path->sizeHint());
        auto* chip = new ui::ChipButton(&sheet);
        chip->setText(QStringLiteral("Finance"));
        add("chip", chip, chip->sizeHint());
        auto* thumbnail = new ui::FileThumbnailView(&sheet);
        thumbnail->setFile(QUrl::fromLocalFile(QStringLiteral("/nonexistent/a.pdf")), FileType::pdf, false,
                           true);
        add("thumbnail", thumbnail, thumbnail->sizeHint());
        // The folder chooser's.
        auto* combo = new QComboBox(&sheet);
        combo->addItems({QStringLiteral("/home/someone"), QStringLiteral("/")});
        add("combo box", combo, {180, combo->sizeHint().height()});
        // Empty: a focused list also marks its current item.
        add("list", new QListWidget(&sheet), {180, 80});
        // Side by side, clear of each other.
        QPoint place(12, 40);
        for (const auto& [kind, control] : controls) {
            if (place.x() + control->width() > 640) place = QPoint(12, place.y() + 130);
            control->move(place);
            place.rx() += control->width() + 16;
        }
        sheet.resize(660, place.y() + 130);
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        before->setFocus();
        // As a keyboard user reaches them: styles show focus only then.
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(prominent->hasFocus());

        const QColor backgrounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base)};
        // Each control unfocused and focused, side by side, to look at.
        QImage pairs(2 * 240, static_cast<int>(controls.size()) * 136, QImage::Format_RGB32);
        pairs.fill(backgrounds[0]);
        QPainter picture(&pairs);
        int y = 0;
        for (const auto& [kind, control] : controls) {
            SCOPED_TRACE(kind);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus());
            // With what is around it: a ring may lie just outside the edge.
            constexpr int margin = 4;
            const QRect around = control->geometry().adjusted(-margin, -margin, margin, margin);
            const QImage focused = sheet.grab(around).toImage();
            before->setFocus(Qt::TabFocusReason);
            const QImage unfocused = sheet.grab(around).toImage();
            picture.drawImage(8, y + 4, unfocused);
            picture.drawImage(248, y + 4, focused);
            y += unfocused.height() + 8;
            const int w = focused.width(), h = focused.height();
            // The middle of each side, from outside inwards.
            const struct {
                QPoint start, inward;
            } sides[] = {{{w / 2, 0}, {0, 1}},
                         {{w / 2, h - 1}, {0, -1}},
                         {{0, h / 2}, {1, 0}},
                         {{w - 1, h / 2}, {-1, 0}}};
            for (const auto& side : sides) {
                SCOPED_TRACE(testing::Message() << "side " << side.inward.x() << "," << side.inward.y());
                const auto at = [&](int depth) { return side.start + side.inward * depth; };
                const auto changes = [&](int depth) {
                    return focused.pixel(at(depth)) != unfocused.pixel(at(depth));
                };
                // The mark starts at the edge, a pixel inside it or a few outside.
                int outermost = 0;
                while (outermost < 2 * margin && !changes(outermost)) ++outermost;
                if (outermost == 0 || outermost > margin + 1) {
                    ADD_FAILURE() << "focus changes "
                                  << (outermost == 0 ? "what is around the control" : "nothing")
                                  << " at the edge";
                    continue;
                }
                int changed = outermost;
                while (changed < outermost + 6 && changes(changed)) ++changed;
                int innermost = -1;
                for (int depth = outermost; depth < changed; ++depth) {
                    if (ui::Theme::contrast(focused.pixelColor(at(depth)), unfocused.pixelColor(at(depth))) >=
                        3.0)
                        innermost = depth;
                }
                if (changed == outermost + 6) {
                    ADD_FAILURE() << "focus changes the whole control, not its edge";
                    continue;
                }
                if (innermost < 0) {
                    ADD_FAILURE() << "focus changes the edge by less than 3:1, from "
                                  << unfocused.pixelColor(at(outermost)).name().toStdString() << " to "
                                  << focused.pixelColor(at(outermost)).name().toStdString();
                    continue;
                }
                const QColor outer = focused.pixelColor(at(outermost));
                const QColor outside = focused.pixelColor(at(outermost - 1));
                for (const QColor& background : {outside, backgrounds[0], backgrounds[1]})
                    EXPECT_GE(ui::Theme::contrast(outer, background), 3.0)
                        << outer.name().toStdString() << " on " << background.name().toStdString();
                const QColor inner = focused.pixelColor(at(innermost));
                const QColor inside = focused.pixelColor(at(innermost + 1));
                EXPECT_GE(ui::Theme::contrast(inner, inside), 3.0)
                    << inner.name().toStdString() << " on " << inside.name().toStdString();
            }
        }
        picture.end();
        saveScreenshot(QPixmap::fromImage(pairs.copy(0, 0, pairs.width(), y)),
                       QStringLiteral("focus-marks-") + QLatin1String(appearance));

        // Styled back to plain (a moved file's Revert), the button is marked
        // like any bordered one.
        ui::Theme::setButtonStyle(prominent, ui::ButtonStyle::Bordered);
        prominent->resize(bordered->size());
        prominent->setText(bordered->text());
        bordered->setFocus(Qt::TabFocusReason);
        const QImage borderedFocused = bordered->grab().toImage();
        prominent->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(prominent->grab().toImage(), borderedFocused);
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
