#include "UiTestSupport.h"

#include "ui/main/FileListView.h"
#include "ui/main/SuggestionsView.h"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>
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

// The spinner is there at once when a run starts (the run's first model run
// holds the main thread next, so an entry animation could not play), and
// leaves over 0.3 s, scaling and fading; it is hidden once it has left.
TEST_F(FileListTest, SpinnerAppearsAtOnceAndLeavesWithItsTransition) {
    ui::Spinner* spinner = list()->spinner();
    fake->defaultDelayMs = 600;
    state->handleDroppedFiles({file("a.txt")});
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->presence(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_TRUE(spinner->isVisible());  // leaving, not gone
    EXPECT_GT(spinner->presence(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return !spinner->isVisible(); }));
    EXPECT_EQ(spinner->presence(), 0.0);
}

// The status line changes with the spinner. A run's progress line is there
// at once, at full strength; a change of the flags within a run and the end
// of a run fade the new text in over the old, over 0.3 s, eased in and out.
// The label's text is the present one throughout, for assistive technologies.
TEST_F(FileListTest, StatusLineShowsARunAtOnceAndFadesOnTheOtherChangesOfTheFlags) {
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
    EXPECT_TRUE(stopped());
    EXPECT_EQ(list()->statusOpacity(), 1.0);
    EXPECT_EQ(list()->spinner()->presence(), 1.0);  // together

    // Other changes of the line are not faded.
    state->setIsGeneratingCategories(true);
    EXPECT_EQ(status(), QStringLiteral("Preparing categories..."));
    EXPECT_TRUE(stopped());
    state->setIsGeneratingCategories(false);

    // A second kind of run joining the first changes the flags within a run.
    state->handleDroppedFiles({file("c.txt"), file("d.txt")});
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);

    // The end of the run fades back to the count.
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(status(), QStringLiteral("(2 files)"));
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_LT(list()->statusOpacity(), 0.5);
    // The spinner leaves together with it.
    const auto leavings = list()->spinner()->findChildren<QVariantAnimation*>();
    ASSERT_EQ(leavings.size(), 1);
    QVariantAnimation* leaving = leavings.front();
    ASSERT_TRUE(waitUntil([&] { return fade->currentTime() >= 150; }));
    EXPECT_EQ(leaving->state(), QAbstractAnimation::Running);
    EXPECT_NEAR(leaving->currentTime(), fade->currentTime(), 100);
    // Both are looked at half-way, set there between two turns of the event
    // loop: a loaded machine may look only near the end.
    fade->setCurrentTime(150);
    leaving->setCurrentTime(150);
    const qreal middle = list()->statusOpacity();
    EXPECT_GT(middle, 0.2);
    EXPECT_LT(middle, 0.8);
    EXPECT_GT(list()->spinner()->presence(), 0.2);
    EXPECT_LT(list()->spinner()->presence(), 0.8);
    saveMidFade(QStringLiteral("main-status-crossfade"));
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

// What the window has painted (its backing store), not what its widgets say.
QImage painted(QWidget* window) { return window->screen()->grabWindow(window->winId()).toImage(); }

// The columns of the area that hold ink (pixels unlike the area's last
// column, which is background), and how far the strongest ink stands from
// that background (0 to 255).
struct Ink {
    int left = -1;
    int right = -1;
    int contrast = 0;
};

Ink inkIn(const QImage& image, const QRect& area) {
    Ink ink;
    const QRect inside = area.intersected(image.rect());
    const QColor background = image.pixelColor(inside.right(), inside.center().y());
    for (int x = inside.left(); x <= inside.right(); ++x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            const int d =
                std::max({std::abs(c.red() - background.red()), std::abs(c.green() - background.green()),
                          std::abs(c.blue() - background.blue())});
            ink.contrast = std::max(ink.contrast, d);
            if (d < 40) continue;
            if (ink.left < 0) ink.left = x;
            ink.right = x;
        }
    }
    return ink;
}

// A file added to a listed file shows its run before the model first runs:
// the progress line at full strength in place of the count, the spinner at
// its full size and the title moved aside for it, all painted, as the first
// run of a list shows them.
TEST_F(FileListTest, AnAddedFilesRunIsPaintedBeforeItsFirstModelRun) {
    QList<QUrl> seven;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"})
        seven << file(name);
    listFiles(seven);
    ASSERT_TRUE(waitUntil([&] { return !list()->spinner()->isVisible(); }));
    QTest::qWait(50);
    QLabel* statusLabel = list()->statusLabel();
    QLabel* title = list()->titleLabel();
    const auto statusArea = [&] {
        return QRect(statusLabel->mapTo(window.get(), QPoint()), statusLabel->size());
    };
    const auto titleArea = [&] { return QRect(title->mapTo(window.get(), QPoint()), title->size()); };
    const Ink idleLine = inkIn(painted(window.get()), statusArea());
    const int titleBefore = inkIn(painted(window.get()), titleArea()).left;
    ASSERT_GT(idleLine.contrast, 80) << "the count at rest is drawn";

    fake->defaultDelayMs = 300;
    QImage atFirstRun;
    QString textAtFirstRun;
    QRect statusAtFirstRun, titleAtFirstRun, spinnerAtFirstRun;
    fake->onStart = [&] {
        if (!atFirstRun.isNull()) return;
        atFirstRun = painted(window.get());
        textAtFirstRun = status();
        statusAtFirstRun = statusArea();
        titleAtFirstRun = titleArea();
        ui::Spinner* spinner = list()->spinner();
        spinnerAtFirstRun = QRect(spinner->mapTo(window.get(), QPoint()), spinner->size());
    };
    // From a posted event, as a hand-over from another launch arrives: what
    // the change posts waits for the next pass over the posted events.
    const QUrl added = file("h.txt");
    QMetaObject::invokeMethod(
        state.get(), [&] { state->handleAdditionalFiles({added}); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return state->isProcessingNewFiles(); }));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    ASSERT_FALSE(atFirstRun.isNull());
    saveScreenshot(QPixmap::fromImage(atFirstRun.copy(0, 0, window->width(), 140)),
                   QStringLiteral("main-added-file-run-at-first-model-run"));

    EXPECT_EQ(textAtFirstRun, QStringLiteral("(0/1) files"));
    // The new line, at full strength: as wide as its text, as strong as the
    // count at rest.
    const Ink line = inkIn(atFirstRun, statusAtFirstRun);
    const QFontMetrics metrics(statusLabel->font());
    EXPECT_NEAR(line.right - line.left + 1, metrics.horizontalAdvance(textAtFirstRun), 4);
    EXPECT_GE(line.contrast, idleLine.contrast * 9 / 10)
        << "faded: " << line.contrast << " of " << idleLine.contrast;
    // The spinner at its full size, the title beside it.
    const Ink spinner = inkIn(atFirstRun, spinnerAtFirstRun.adjusted(0, 0, 1, 0));
    EXPECT_GE(spinner.right - spinner.left + 1, spinnerAtFirstRun.width() * 2 / 3);
    const Ink titleInk = inkIn(atFirstRun, titleAtFirstRun);
    EXPECT_GT(titleInk.left, titleBefore) << "the title is painted where it was";
    EXPECT_GT(titleAtFirstRun.left(), spinnerAtFirstRun.right());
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
