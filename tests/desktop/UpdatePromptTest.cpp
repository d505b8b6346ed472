/*
 * Builds update prompts from made-up check results and checks what the user sees and what the
 * download button does. result() fills in a complete answer for a kind, texts() gathers the
 * visible strings, and screenshot() keeps a picture of each kind. The later tests read the notes
 * from the prompt's plain text box, replace the function that opens addresses, and measure the
 * processor time of hostile markup.
 */
#include "support/TestSupport.h"
#include "ui/UpdatePrompt.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::ui;

namespace {

// Searches nested children too, labels before buttons. The release notes sit in a QPlainTextEdit
// and are not part of the list.
QStringList texts(const QWidget& widget) {
    QStringList result;
    for (const QLabel* label : widget.findChildren<QLabel*>()) result << label->text();
    for (const QPushButton* button : widget.findChildren<QPushButton*>()) result << button->text();
    return result;
}

// A picture that cannot be written does not fail the test, and a later run overwrites it.
void screenshot(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(SORVANE_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Fills every field whatever the kind, so the prompt has to pick what to show by kind alone. The
// notes hold tags, an entity and a remote image for the plain text test.
UpdateCheckResult result(UpdateCheckResult::Kind kind) {
    UpdateCheckResult r;
    r.kind = kind;
    r.currentVersion = QStringLiteral("0.1.0");
    r.release.version = QStringLiteral("0.2.0");
    r.release.downloadPage = QUrl(QStringLiteral("https://sorvane.example/download/0.2.0"));
    r.release.releaseNotes = QStringLiteral(
        "<h2>What's new</h2><ul><li>Faster filing</li><li>Fewer &amp; better prompts</li></ul>"
        "<img src=\"https://tracker.example/pixel.png\">");
    r.error = QStringLiteral("The update feed could not be reached: Connection refused");
    return r;
}

TEST(UpdatePromptTest, EachAnswerShowsItsTexts) {
    using Kind = UpdateCheckResult::Kind;
    const std::vector<std::tuple<Kind, const char*, QStringList>> cases = {
        {Kind::upToDate,
         "update-up-to-date",
         {"You're up to date!", "Sorvane 0.1.0 is currently the newest version available."}},
        {Kind::noFeed, "update-no-feed", {"This build of Sorvane has no update feed."}},
        {Kind::failed,
         "update-failed",
         {"Update check failed", "The update feed could not be reached: Connection refused"}},
        {Kind::updateAvailable,
         "update-available",
         {"A new version of Sorvane is available!", "Sorvane 0.2.0 is now available. You have 0.1.0.",
          "Release Notes:", "Open Download Page", "Later"}},
    };
    for (const auto& [kind, name, expected] : cases) {
        UpdatePrompt prompt(result(kind));
        prompt.show();
        // Lets the event loop show and lay out the prompt before it is read and grabbed.
        QTest::qWait(30);
        const QStringList shown = texts(prompt);
        for (const QString& text : expected)
            EXPECT_TRUE(shown.contains(text)) << name << ": " << text.toStdString();
        screenshot(prompt, QString::fromLatin1(name));
    }
}

TEST(UpdatePromptTest, NotesArePlainTextAndTheButtonOnlyOpensTheBrowser) {
    QList<QUrl> opened;
    // The replacement is static and so serves every prompt; it records the address instead of
    // starting a browser.
    UpdatePrompt::setOpenURL([&](const QUrl& url) {
        opened << url;
        return true;
    });
    UpdatePrompt prompt(result(UpdateCheckResult::Kind::updateAvailable));
    const auto* notes = prompt.findChild<QPlainTextEdit*>();
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("Fewer & better prompts")));
    // Tags shown as literal text would still contain this character, so its absence means they
    // were removed.
    EXPECT_FALSE(notes->toPlainText().contains(QLatin1Char('<')));

    QPushButton* open = nullptr;
    for (QPushButton* button : prompt.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Open Download Page")) open = button;
    }
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://sorvane.example/download/0.2.0"))});
    // The function above holds a reference to the local list, so it is taken out before the list
    // is gone.
    UpdatePrompt::setOpenURL({});
}

TEST(UpdatePromptTest, CraftedReleaseNotesShowAtOnce) {
    // A table whose cells span tens of thousands of columns once took the
    // rich-text layout a minute and more than a gigabyte.
    QString notes = QStringLiteral("<table>");
    // A row has 51 characters, so the last one ends at least 50 below the cap and the closing tag
    // still fits: the notes are not shortened.
    while (notes.size() < Appcast::maxReleaseNotes - 100) {
        notes += QStringLiteral("<tr><td colspan=\"65000\" rowspan=\"65000\">x</td></tr>");
    }
    notes += QStringLiteral("</table>");
    UpdateCheckResult crafted = result(UpdateCheckResult::Kind::updateAvailable);
    crafted.release.releaseNotes = notes;

    // The layout is this thread's work: its processor time, unlike the wall
    // clock, does not grow with the machine's load.
    const qint64 before = test::threadMilliseconds();
    UpdatePrompt prompt(crafted);
    prompt.show();
    QTest::qWait(0);
    // Grabbing forces a full paint, so layout put off until then is inside the measured time.
    prompt.grab();
    EXPECT_LT(test::threadMilliseconds() - before, 500);
    const auto* text = prompt.findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    // Each row has become a line of its own holding the cell's text.
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("x\nx\n")));
}

}  // namespace
