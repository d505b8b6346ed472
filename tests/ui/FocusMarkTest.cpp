#include "UiTestSupport.h"

#include "ui/main/DropZoneView.h"
#include "ui/main/FileListView.h"
#include "ui/main/FileThumbnailView.h"
#include "ui/main/PreviewWindow.h"
#include "ui/main/RowControls.h"
#include "ui/main/SuggestionRowView.h"
#include "ui/main/SuggestionsView.h"
#include "ui/settings/SettingsWindow.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace sorvane;
using namespace sorvane::uitest;

namespace {

// The band around a control's edge, four pixels outside to three inside, as
// its window draws it now: where a focus ring lies. The inside is left out
// (a text cursor blinks there).
QImage edgeOf(QWidget* control) {
    constexpr int outside = 4, inside = 3;
    QWidget* window = control->window();
    const QRect area(control->mapTo(window, QPoint(-outside, -outside)),
                     control->size() + QSize(2 * outside, 2 * outside));
    QImage image = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(outside + inside, outside + inside, control->width() - 2 * inside,
                           control->height() - 2 * inside),
                     Qt::magenta);
    return image;
}

// How many pixels differ between two pictures of one size.
int differing(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return count;
}

// Whether the focused control's edge shows that it has the focus: it is drawn
// otherwise with the focus on `other` (nowhere when null). The focus moves by
// calls, which leave the window's keyboard mark as it is.
bool focusShows(QWidget* control, QWidget* other = nullptr) {
    EXPECT_TRUE(control->hasFocus());
    const QImage focused = edgeOf(control);
    if (other != nullptr) other->setFocus(Qt::OtherFocusReason);
    else control->clearFocus();
    const QImage unfocused = edgeOf(control);
    control->setFocus(Qt::OtherFocusReason);
    return focused != unfocused;
}

class FocusMarkTest : public WindowTest {
protected:
    void TearDown() override {
        if (ui::SettingsWindow* settings = ui::SettingsWindow::current()) settings->close();
        if (ui::PreviewWindow* preview = ui::PreviewWindow::instance()) preview->close();
        WindowTest::TearDown();
    }

    // The visible "Edit" buttons of the settings window once its first one has
    // the keyboard: the page has loaded and the window is in front.
    static QList<QPushButton*> settingsEdits() {
        ui::SettingsWindow* settings = ui::SettingsWindow::current();
        QList<QPushButton*> edits;
        const bool ready = waitUntil([&] {
            if (settings == nullptr || !settings->isActiveWindow()) return false;
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            if (focused == nullptr || focused->text() != QStringLiteral("Edit")) return false;
            edits = {focused};
            for (QPushButton* button : settings->findChildren<QPushButton*>()) {
                if (button != focused && button->isVisible() && button->text() == QStringLiteral("Edit"))
                    edits << button;
            }
            return edits.size() > 1;
        });
        EXPECT_TRUE(ready);
        return ready ? edits : QList<QPushButton*>{};
    }

    // The preview's text once it has the keyboard.
    static QPlainTextEdit* previewText() {
        QPlainTextEdit* text = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            ui::PreviewWindow* preview = ui::PreviewWindow::instance();
            if (preview == nullptr || !preview->isLoaded() || !preview->isActiveWindow()) return false;
            text = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
            return text != nullptr && text->window() == preview;
        }));
        return text;
    }

    void bringMainWindowBack() {
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    }
};

// A window that a key opens or brings to the front shows where its focus is
// at once, as a Tab would: Settings from Space on "Manage Categories", the
// preview from Space on a thumbnail, a new preview window or one already
// open. Opened by the mouse, it does not. The ring stays at the edge of the
// preview's text as it scrolls.
TEST_F(FocusMarkTest, AWindowTheKeyboardOpensShowsItsFocusAtOnce) {
    QPushButton* manage = content()->dropZone()->manageCategoriesButton();
    QTest::mouseClick(manage, Qt::LeftButton);
    QList<QPushButton*> edits = settingsEdits();
    ASSERT_FALSE(edits.isEmpty());
    EXPECT_FALSE(focusShows(edits[0], edits[1])) << "opened by the mouse";
    ui::SettingsWindow::current()->close();

    bringMainWindowBack();
    manage->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(manage, Qt::Key_Space);
    edits = settingsEdits();
    ASSERT_FALSE(edits.isEmpty());
    EXPECT_TRUE(focusShows(edits[0], edits[1])) << "opened by Space";
    saveScreenshot(ui::SettingsWindow::current(), QStringLiteral("focus-settings-opened-by-keyboard"));
    ui::SettingsWindow::current()->close();

    ui::DesktopActions::setHandler({});  // the real preview window
    bringMainWindowBack();
    QByteArray lines;
    for (int i = 1; i <= 400; ++i) lines += "Line " + QByteArray::number(i) + " of the notes.\n";
    listFiles({file(QStringLiteral("notes.txt"), lines)});
    ui::SuggestionRowView* row = content()->fileList()->suggestionsView()->rows().value(0);
    ASSERT_TRUE(row);
    row->thumbnail()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(row->thumbnail(), Qt::Key_Space);
    QPlainTextEdit* text = previewText();
    ASSERT_TRUE(text);
    EXPECT_TRUE(focusShows(text)) << "new preview opened by Space";
    saveScreenshot(ui::PreviewWindow::instance(), QStringLiteral("focus-preview-opened-by-keyboard"));
    ui::PreviewWindow::instance()->close();

    bringMainWindowBack();
    QTest::mouseClick(row->thumbnail(), Qt::LeftButton);
    text = previewText();
    ASSERT_TRUE(text);
    EXPECT_FALSE(focusShows(text)) << "opened by the mouse";

    // Still open, behind the main window: Space brings it back to the front.
    bringMainWindowBack();
    ASSERT_TRUE(ui::PreviewWindow::instance()->isVisible());
    row->thumbnail()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(row->thumbnail(), Qt::Key_Space);
    text = previewText();
    ASSERT_TRUE(text);
    EXPECT_TRUE(focusShows(text)) << "open preview brought back by Space";

    // The ring stays at the edge of the text as it scrolls: the screen shows
    // what the window draws afresh, with no ring line moved into the text.
    ui::PreviewWindow* preview = ui::PreviewWindow::instance();
    QImage shown;
    int stale = -1;
    const auto shownAsDrawn = [&] {
        const auto picture = [](const QPixmap& pixmap) {
            return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
        };
        shown = picture(preview->screen()->grabWindow(preview->winId()));
        const QImage drawn = picture(preview->grab());
        stale = shown.size() == drawn.size() ? differing(shown, drawn) : -1;
        return stale == 0;
    };
    ASSERT_TRUE(waitUntil(shownAsDrawn)) << stale << " pixels on the screen are not what the window draws";
    for (int page = 1; page <= 2; ++page) {
        QTest::keyClick(text, Qt::Key_PageDown);
        EXPECT_TRUE(waitUntil(shownAsDrawn)) << "after Page Down " << page << ": " << stale
                                             << " pixels on the screen are not what the window draws";
    }
    EXPECT_GT(text->verticalScrollBar()->value(), 0);
    saveScreenshot(QPixmap::fromImage(shown), QStringLiteral("focus-preview-scrolled"));
}

// A mouse press on a row's control shows no ring, even right after the
// keyboard moved the focus; the next Tab shows it again.
TEST_F(FocusMarkTest, AMousePressEndsTheKeyboardsMark) {
    listFiles({file(QStringLiteral("invoice.pdf"))});
    ui::SuggestionRowView* row = content()->fileList()->suggestionsView()->rows().value(0);
    ASSERT_TRUE(row);
    ASSERT_FALSE(row->categoryChips().isEmpty());
    const std::pair<const char*, QWidget*> controls[] = {
        {"thumbnail", row->thumbnail()},
        {"name", row->nameButton()},
        {"source folder", row->sourceButton()},
        {"destination folder", row->destinationButton()},
        {"chip", row->categoryChips().constFirst()},
    };
    for (const auto& [kind, control] : controls) {
        SCOPED_TRACE(kind);
        // Reached by the keyboard: Tab on, Shift+Tab back.
        control->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(control, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, control);
        const QImage unfocused = edgeOf(control);
        QTest::keyClick(next, Qt::Key_Backtab);
        ASSERT_TRUE(control->hasFocus());
        EXPECT_GT(differing(edgeOf(control), unfocused), 0) << "no ring after Shift+Tab";

        // Pressed, and let go outside it, so that it does nothing.
        QTest::keyClick(control, Qt::Key_Tab);
        QTest::mousePress(control, Qt::LeftButton);
        ASSERT_TRUE(control->hasFocus());
        QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(-40, -40));
        EXPECT_EQ(differing(edgeOf(control), unfocused), 0) << "ring pixels after the mouse press";

        QTest::keyClick(control, Qt::Key_Tab);
        QTest::keyClick(next, Qt::Key_Backtab);
        EXPECT_GT(differing(edgeOf(control), unfocused), 0) << "no ring after the next Shift+Tab";
    }
    EXPECT_TRUE(desktopCalls.empty());
}

}  // namespace
