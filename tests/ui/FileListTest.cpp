#include "UiTestSupport.h"

#include "ui/main/FileListView.h"
#include "ui/main/SuggestionsView.h"

#include <QLabel>
#include <QProgressBar>
#include <QTranslator>
#include <QVariantAnimation>

using namespace sorvane;
using namespace sorvane::uitest;

namespace {

class FileListTest : public WindowTest {
protected:
    ui::FileListView* list() const { return content()->fileList(); }
    QString status() const { return list()->statusLabel()->text(); }
    bool spinning() const { return list()->spinner()->isActive(); }
    bool mainBar() const { return list()->mainBar()->isVisible(); }
    bool addedBar() const { return list()->addedFilesBar()->isVisible(); }

    // The header as drawn now, for a look at the cross-fade.
    void saveMidFade(const QString& name) const {
        saveScreenshot(list()->grab(QRect(0, 0, list()->width(), 80)), name);
    }
};

// The spinner enters and leaves over 0.3 s, scaling and fading, and is hidden
// once it has left.
TEST_F(FileListTest, SpinnerEntersAndLeavesWithItsTransition) {
    ui::Spinner* spinner = list()->spinner();
    fake->defaultDelayMs = 600;
    state->handleDroppedFiles({file("a.txt")});
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_LT(spinner->presence(), 0.5);
    ASSERT_TRUE(waitUntil([&] { return spinner->presence() == 1.0; }));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_TRUE(spinner->isVisible());  // leaving, not gone
    EXPECT_GT(spinner->presence(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return !spinner->isVisible(); }));
    EXPECT_EQ(spinner->presence(), 0.0);
}

// The status line changes with the spinner: over 0.3 s, eased in and out, on
// each change of the two processing flags, the new text fading in over the
// old. Its text is the present one throughout, for assistive technologies.
TEST_F(FileListTest, StatusLineFadesWithTheSpinnerOnEachChangeOfTheFlags) {
    listFiles({file("a.txt")});
    QVariantAnimation* fade = list()->statusTransition();
    EXPECT_EQ(fade->duration(), ui::Spinner::transitionMs);
    EXPECT_EQ(fade->duration(), 300);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    const auto stopped = [&] { return fade->state() == QAbstractAnimation::Stopped; };
    ASSERT_TRUE(waitUntil(stopped));  // the end of the first run
    EXPECT_EQ(list()->statusOpacity(), 1.0);

    fake->defaultDelayMs = 900;
    state->handleAdditionalFiles({file("b.txt")});
    EXPECT_EQ(status(), QStringLiteral("(0/1) files"));
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_LT(list()->statusOpacity(), 0.5);
    EXPECT_LT(list()->spinner()->presence(), 0.5);  // together
    ASSERT_TRUE(waitUntil([&] { return fade->currentTime() >= 150; }));
    const qreal middle = list()->statusOpacity();
    EXPECT_GT(middle, 0.2);
    EXPECT_LT(middle, 0.8);
    saveMidFade(QStringLiteral("main-status-crossfade"));
    ASSERT_TRUE(waitUntil(stopped));
    EXPECT_EQ(list()->statusOpacity(), 1.0);
    EXPECT_EQ(status(), QStringLiteral("(0/1) files"));

    // Other changes of the line are not faded.
    state->setIsGeneratingCategories(true);
    EXPECT_EQ(status(), QStringLiteral("Preparing categories..."));
    EXPECT_TRUE(stopped());
    state->setIsGeneratingCategories(false);

    // The end of the run fades back to the count.
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(status(), QStringLiteral("(2 files)"));
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(waitUntil(stopped));
    EXPECT_EQ(status(), QStringLiteral("(2 files)"));
    EXPECT_EQ(list()->statusOpacity(), 1.0);
}

TEST_F(FileListTest, StatusLineSpinnerAndBarsOfARun) {
    fake->defaultDelayMs = 150;
    state->handleDroppedFiles({file("a.txt")});
    EXPECT_EQ(list()->titleLabel()->text(), QStringLiteral("Files to organize"));
    EXPECT_EQ(status(), QStringLiteral("(0/1) file"));
    EXPECT_TRUE(spinning());
    EXPECT_TRUE(mainBar());
    EXPECT_FALSE(addedBar());
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(status(), QStringLiteral("(1 file)"));
    EXPECT_FALSE(spinning() || mainBar() || addedBar());

    // Five files: counted against the run, then the idle count.
    fake->defaultDelayMs = 20;
    QList<QUrl> five;
    for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}) five << file(name);
    state->handleDroppedFiles(five);
    EXPECT_EQ(status(), QStringLiteral("(0/5) files"));
    EXPECT_EQ(list()->mainBar()->maximum(), 5);
    ASSERT_TRUE(waitUntil([&] { return state->processingProgress() == 3; }));
    EXPECT_EQ(status(), QStringLiteral("(3/5) files"));
    EXPECT_EQ(list()->mainBar()->value(), 3);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(status(), QStringLiteral("(5 files)"));
}

TEST_F(FileListTest, AddedFilesCountAgainstTheirRunWithThePluralOfTheList) {
    listFiles({file("a.txt"), file("b.txt"), file("c.txt"), file("d.txt")});
    fake->defaultDelayMs = 150;
    state->handleAdditionalFiles({file("new.txt")});
    // One file in the run, five listed: plural.
    EXPECT_EQ(status(), QStringLiteral("(0/1) files"));
    EXPECT_TRUE(addedBar());
    EXPECT_FALSE(mainBar());
    EXPECT_TRUE(spinning());

    // Category preparation replaces the count in the larger style.
    state->setIsGeneratingCategories(true);
    EXPECT_EQ(status(), QStringLiteral("Preparing categories..."));
    EXPECT_EQ(list()->statusLabel()->font().pixelSize(), list()->titleLabel()->font().pixelSize());
    EXPECT_TRUE(spinning());
    state->setIsGeneratingCategories(false);
    EXPECT_LT(list()->statusLabel()->font().pixelSize(), list()->titleLabel()->font().pixelSize());
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(status(), QStringLiteral("(5 files)"));
}

TEST_F(FileListTest, RemovingTheLastSuggestionKeepsTheHeaderWhileFilesAreListed) {
    listFiles({file("a.txt")});
    fake->defaultDelayMs = 300;
    state->handleAdditionalFiles({file("slow.txt")});
    state->removeSuggestion(state->suggestions().first());
    QTest::qWait(20);
    EXPECT_FALSE(list()->suggestionsView()->isVisible());
    EXPECT_TRUE(list()->isVisible());
    EXPECT_EQ(status(), QStringLiteral("(0/1) file"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_TRUE(list()->suggestionsView()->isVisible());
}

// Both counts are translatable texts with plural forms: a translation that
// knows them replaces the English ones, its plural chosen by the listed files.
TEST_F(FileListTest, CountsAreTranslatedWithTheirPluralForms) {
    class Plurals : public QTranslator {
    public:
        bool isEmpty() const override { return false; }
        QString translate(const char* context, const char* source, const char*, int n) const override {
            if (QLatin1String(context) != QLatin1String("sorvane::ui::FileListView")) return {};
            const QString form = n == 1 ? QStringLiteral("Datei") : QStringLiteral("Dateien");
            if (QLatin1String(source) == QLatin1String("(%n file(s))"))
                return QStringLiteral("(%n ") + form + ')';
            if (QLatin1String(source) == QLatin1String("(%1/%2) file(s)"))
                return QStringLiteral("(%1/%2) ") + form;
            return {};
        }
    } german;
    QCoreApplication::installTranslator(&german);
    listFiles({file("a.txt")});
    EXPECT_EQ(status(), QStringLiteral("(1 Datei)"));
    fake->defaultDelayMs = 150;
    state->handleAdditionalFiles({file("b.txt")});
    EXPECT_EQ(status(), QStringLiteral("(0/1) Dateien"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(status(), QStringLiteral("(2 Dateien)"));
    QCoreApplication::removeTranslator(&german);
}

}  // namespace
