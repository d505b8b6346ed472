/*
 * Drives an AppState through its public calls and checks the lists, flags, counters and log lines
 * that result. Files are real ones in a temporary inbox, while the classifier and the file panels
 * are fakes whose delays and answers each test sets. The usual path is a drop, classification in
 * batches of three, suggestion rows, moves into category folders and reverts back to the source.
 * Work finishes on the event loop, so a test has to wait with waitIdle(), waitUntil() or act()
 * before it reads results. The last test uses a default-constructed AppState with its own service
 * instead of the fake.
 */
#include "AppTestSupport.h"

#include "app/AppState.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

using namespace sorvane;
using namespace sorvane::apptest;

namespace {

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inbox.isValid());
        // Built here and not as a plain member, so that the temporary home and the log capture are
        // already in place when the constructor runs.
        state = std::make_unique<AppState>(classifierFor(fake));
        state->setPanelProvider(&panels);
    }

    // The content is the file's own name, which lets a test recognise a file by what it holds
    // after moves and edits.
    QUrl file(const QString& name) { return makeFile(inbox.filePath(name), name.toUtf8()); }
    QList<QUrl> files(int count, const QString& prefix = QStringLiteral("f")) {
        QList<QUrl> urls;
        // Numbers are padded to two digits: files(51) gives f00.txt to f50.txt.
        for (int i = 0; i < count; ++i)
            urls << file(QStringLiteral("%1%2.txt").arg(prefix).arg(i, 2, 10, QChar('0')));
        return urls;
    }
    QString categoryFolder(const QString& name) {
        return state->settingsManager().getBaseDirectory(name).toLocalFile();
    }
    // Drops and additions have separate flags, and either run can still change the rows.
    bool idle() const { return !state->isProcessing() && !state->isProcessingNewFiles(); }
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
    }
    // Runs one action that returns at once and waits until it has published.
    template <typename Fn>
    void act(Fn fn) {
        // The spy is set up before the action, so a signal sent inside fn() is counted and the
        // wait is skipped. Tests also use this for actions that move nothing, so the signal has to
        // close every action and not only those that change the list of moves.
        QSignalSpy done(state.get(), &AppState::recentMovesChanged);
        fn();
        ASSERT_TRUE(done.count() > 0 || done.wait(5000));
    }
    // Finds the first row with this name. Tests with two files of one name go by index or URL
    // instead.
    const FileSuggestion& row(const QString& name) {
        for (const auto& s : state->suggestions()) {
            if (s.file.name == name) return s;
        }
        // Static because the function returns a reference, which must stay valid after the call.
        // ADD_FAILURE is used since the fatal assertions work only in functions that return void.
        static FileSuggestion none;
        ADD_FAILURE() << "no row " << name.toStdString();
        return none;
    }

    test::TemporaryHome home;
    test::LogCapture log;
    QTemporaryDir inbox;
    std::shared_ptr<FakeClassifier> fake = std::make_shared<FakeClassifier>();
    FakePanels panels;
    // Declared last and so destroyed first: it was given a pointer to the panels and works in the
    // temporary home, and both have to outlive it.
    std::unique_ptr<AppState> state;
};

TEST_F(AppStateTest, StartsEmptyAndRunsNoFilter) {
    QSignalSpy filtered(state.get(), &AppState::filteredSuggestionsChanged);
    EXPECT_TRUE(state->selectedFiles().isEmpty());
    EXPECT_TRUE(state->suggestions().isEmpty());
    EXPECT_TRUE(state->recentMoves().isEmpty());
    EXPECT_TRUE(state->searchText().isEmpty());
    EXPECT_TRUE(state->highlightedFileURLs().isEmpty());
    EXPECT_FALSE(state->isProcessing() || state->isProcessingNewFiles() || state->isGeneratingCategories());
    EXPECT_EQ(state->processingProgress() + state->totalFilesToProcess(), 0);
    EXPECT_FALSE(state->hasMovableFiles());
    EXPECT_EQ(state->config().maxFilesAtOnce, 50);
    // Passes by timing out: 200 ms go by on the event loop without a filter run.
    EXPECT_FALSE(filtered.wait(200));
}

TEST_F(AppStateTest, ServesTheClassificationServiceLink) {
    QSignalSpy generating(state.get(), &AppState::isGeneratingCategoriesChanged);
    AppStateLink* link = state.get();
    link->setIsGeneratingCategories(true);
    EXPECT_TRUE(state->isGeneratingCategories());
    link->setIsGeneratingCategories(false);
    // One signal for switching on and one for switching off.
    EXPECT_EQ(generating.count(), 2);
    EXPECT_EQ(link->useLazyCategoryStore(), state->settingsManager().useLazyCategoryStore());
}

// ---- Intake ------------------------------------------------------------------

TEST_F(AppStateTest, DroppedFilesAreCappedFilteredAndClassifiedInOrder) {
    // The unsupported files stand in front to show that filtering comes before the cap. Capping
    // first would keep the two of them and f00 to f47, leaving 48 files; this way f00 to f49
    // remain, which makes 50.
    QList<QUrl> urls = {file("skip.xyz"), file("skip.bin")};
    urls += files(51);
    state->handleDroppedFiles(urls);

    ASSERT_EQ(state->selectedFiles().size(), 50);
    // The file beyond the cap is left out without a word.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    EXPECT_EQ(state->selectedFiles().first().name, QStringLiteral("f00.txt"));
    EXPECT_EQ(state->selectedFiles().last().name, QStringLiteral("f49.txt"));
    EXPECT_EQ(state->totalFilesToProcess(), 50);
    // Sixteen pauses follow; a few batches show the order and the counting.
    ASSERT_TRUE(waitUntil([&] { return state->suggestions().size() >= 9; }));
    EXPECT_EQ(names(state->suggestions()), names(state->selectedFiles().mid(0, state->suggestions().size())));
    EXPECT_EQ(state->processingProgress(), state->suggestions().size());
    // Rounds up to whole batches: 9 rows give (9 + 2) / 3 = 3. The equality holds while the run
    // rests after a batch, before it prepares the next one.
    EXPECT_EQ(fake->prepareCount, (state->suggestions().size() + 2) / 3);  // once before every batch
    EXPECT_TRUE(state->isProcessing());
}

TEST_F(AppStateTest, OnlyUnsupportedFilesStartNothing) {
    // A directory with a supported extension: the name alone would let it through, so this checks
    // that only files are taken in.
    ASSERT_TRUE(QDir(inbox.path()).mkdir(QStringLiteral("folder.pdf")));
    state->handleDroppedFiles({file("a.xyz"), QUrl::fromLocalFile(inbox.filePath("folder.pdf"))});
    EXPECT_TRUE(state->selectedFiles().isEmpty());
    EXPECT_FALSE(state->isProcessing());
    EXPECT_TRUE(fake->calls.isEmpty());

    // processFiles on an empty list changes nothing.
    QSignalSpy suggestions(state.get(), &AppState::suggestionsChanged);
    state->processFiles();
    EXPECT_EQ(suggestions.count(), 0);
}

// A file named while it is not there is listed and classified like the
// others, by either route; its row is "Not found" and Move All passes it over.
TEST_F(AppStateTest, AMissingFileIsListedClassifiedAndNotFound) {
    const QUrl gone = QUrl::fromLocalFile(inbox.filePath("gone.pdf"));
    const QUrl alsoGone = QUrl::fromLocalFile(inbox.filePath("also-gone.docx"));
    state->handleDroppedFiles({gone, file("a.txt")});
    waitIdle();
    state->handleAdditionalFiles({alsoGone, file("b.txt")});
    waitIdle();

    // The classifier is asked about the missing files too, in the order in which they were given.
    EXPECT_EQ(fake->calls, (QStringList{"gone.pdf", "a.txt", "also-gone.docx", "b.txt"}));
    for (const char* name : {"gone.pdf", "also-gone.docx"}) EXPECT_FALSE(row(name).fileExists) << name;
    for (const char* name : {"a.txt", "b.txt"}) EXPECT_TRUE(row(name).fileExists) << name;
    // Progress belongs to the latest run: the second intake had two files, although four rows are
    // listed by now.
    EXPECT_EQ(state->processingProgress(), 2);

    act([&] { state->moveFiles(); });
    // Two of the four rows had a source to move. The missing ones are passed over without a log
    // line, as the last check shows.
    EXPECT_EQ(state->recentMoves().size(), 2);
    EXPECT_FALSE(row("gone.pdf").file.isMoved);
    EXPECT_FALSE(row("gone.pdf").fileExists);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(AppStateTest, AddingFilesPutsNewOnesFirstAndHighlightsListedOnes) {
    const QUrl a = file("a.txt"), b = file("b.txt");
    state->handleDroppedFiles({a, b});
    waitIdle();

    const QUrl x = file("x.txt"), y = file("y.txt");
    fake->defaultDelayMs = 20;
    QSignalSpy newFilesFlag(state.get(), &AppState::isProcessingNewFilesChanged);
    state->handleAdditionalFiles({x, a, y});
    // The list changes inside the call: the new files go to the front in their given order, and
    // the known file keeps its place and is not repeated.
    EXPECT_EQ(names(state->selectedFiles()), (QStringList{"x.txt", "y.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(state->highlightedFileURLs(), QSet<QUrl>{a});
    // Only x and y count; a is already classified.
    EXPECT_EQ(state->totalFilesToProcess(), 2);
    waitIdle();
    EXPECT_EQ(names(state->suggestions()), (QStringList{"x.txt", "y.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(state->processingProgress(), 2);
    EXPECT_EQ(newFilesFlag.count(), 2);

    // A listed file alone adds nothing and classifies nothing.
    const auto calls = fake->calls.size();
    QSignalSpy selected(state.get(), &AppState::selectedFilesChanged);
    state->handleAdditionalFiles({b});
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(fake->calls.size(), calls);
    EXPECT_TRUE(state->highlightedFileURLs().contains(b));
}

TEST_F(AppStateTest, AdditionsAreCappedButEveryDuplicateIsHighlighted) {
    state->handleDroppedFiles(files(3, "old"));
    waitIdle();
    QList<QUrl> urls = files(55, "new");
    // The three known files come after 55 new ones, so a scan that stopped at the cap would never
    // see them.
    for (const auto& f : state->selectedFiles()) urls << f.url;
    state->handleAdditionalFiles(urls);
    // The cap applies to the new files of one intake and not to the whole list: 3 + 50 = 53.
    EXPECT_EQ(state->selectedFiles().size(), 53);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    EXPECT_EQ(state->highlightedFileURLs().size(), 3);
    waitIdle();
    EXPECT_EQ(state->suggestions().size(), 53);
}

TEST_F(AppStateTest, HighlightLastsTwoSecondsFromTheFirstDrop) {
    const QUrl a = file("a.txt");
    state->handleDroppedFiles({a});
    waitIdle();

    QElapsedTimer clock;
    clock.start();
    state->handleAdditionalFiles({a});
    ASSERT_TRUE(state->highlightedFileURLs().contains(a));
    QTest::qWait(1000);
    // A busy machine may come back later than asked: the bound below
    // counts from when the second drop did come.
    const qint64 again = clock.elapsed();
    // Read before the second drop, because that drop would switch an expired highlight on again
    // and hide the difference.
    const bool stillOn = state->highlightedFileURLs().contains(a);
    state->handleAdditionalFiles({a});  // again, about a second later
    ASSERT_TRUE(waitUntil([&] { return state->highlightedFileURLs().isEmpty(); }, 6000));
    const qint64 elapsed = clock.elapsed();
    // The 100 ms below two seconds are tolerance for timer and clock rounding.
    EXPECT_GE(elapsed, 1900);
    // The first task clears it; the second finds nothing (it would clear two
    // seconds after its own drop).
    if (stillOn) {
        // Tells the two timings apart. With the second drop at 1000 ms, the first task clears at
        // about 2000, under the bound of 2900, while a restarted highlight would last until about
        // 3000. If the first highlight had already run out, the second drop began a new one and
        // the bound does not apply.
        EXPECT_LT(elapsed, again + 1900);
    }
}

TEST_F(AppStateTest, FilePanelsFeedTheIntake) {
    const QUrl a = file("a.txt"), b = file("b.txt");
    state->showFilePicker();  // cancelled
    // Gives the event loop a chance to deliver a result, so that the check does not pass merely by
    // coming too early.
    QTest::qWait(20);
    EXPECT_TRUE(state->selectedFiles().isEmpty());

    panels.nextFiles = QList<QUrl>{a};
    state->showFilePicker();
    ASSERT_TRUE(waitUntil([&] { return state->suggestions().size() == 1; }));

    panels.nextFiles = QList<QUrl>{b};
    state->addMoreFiles();
    ASSERT_TRUE(waitUntil([&] { return state->suggestions().size() == 2; }));
    EXPECT_EQ(names(state->suggestions()), (QStringList{"b.txt", "a.txt"}));
    // The cancelled panel counts as well: two from showFilePicker() and one from addMoreFiles().
    EXPECT_EQ(panels.opened, 3);
}

// ---- Batches and timing --------------------------------------------------------

// The first two batches' rows come without a pause; each later batch's rows
// are followed by one of half a second. A loaded machine comes back to the
// event loop late by any amount, so no wall-clock bound above the pause holds:
// "without a pause" is counted in turns of the loop, and the pause is set
// against a timer of 0.6 s started after it, on the same loop. Qt fires the
// timers that are due in the order they fell due, so a pause of 0.5 s ends
// before that timer fires however late the loop comes back, and a longer one
// does not.
TEST_F(AppStateTest, PausesHalfASecondAfterEachLaterBatch) {
    struct Case {
        int files;
        int pauses;
    };
    // With batches of three, 3 files make one batch and no pause, 4 make two batches and one
    // pause, and 7 make three batches and two pauses.
    for (const Case c : {Case{3, 0}, Case{4, 1}, Case{7, 2}}) {
        SCOPED_TRACE(c.files);
        state->clearAll();
        TurnCounter loop;
        QElapsedTimer clock;
        clock.start();
        struct Step {
            qint64 at;
            int turn;
        };
        QList<Step> arrivals;
        // Whether the run had gone on past what followed each list's rows
        // (the next batch prepares its categories at once; the last ends the
        // run) when the 0.6 s timer fired.
        QList<bool> wentOnFirst;
        std::vector<std::unique_ptr<QTimer>> references;
        const QMetaObject::Connection watch = QObject::connect(state.get(), &AppState::suggestionsChanged, [&] {
            arrivals.append({clock.elapsed(), loop.turns()});
            // Copied at the moment the rows arrive. A higher count later means that the next batch
            // has begun.
            const int prepared = fake->prepareCount;
            // In the next turn: after the run has started what follows.
            QTimer::singleShot(0, Qt::PreciseTimer, [&, prepared] {
                auto reference = std::make_unique<QTimer>();
                reference->setSingleShot(true);
                reference->setTimerType(Qt::PreciseTimer);
                QObject::connect(reference.get(), &QTimer::timeout, [&, prepared] {
                    wentOnFirst.append(fake->prepareCount > prepared || !state->isProcessing());
                });
                reference->start(600);
                // Keeps the timer alive after this callback returns; a destroyed QTimer would
                // never fire.
                references.push_back(std::move(reference));
            });
        });
        qint64 finished = -1;
        const QMetaObject::Connection end = QObject::connect(state.get(), &AppState::isProcessingChanged, [&] {
            if (!state->isProcessing()) finished = clock.elapsed();
        });
        // The prefix differs for each case, so no case reuses the file names of an earlier one.
        state->handleDroppedFiles(files(c.files, QStringLiteral("p%1-").arg(c.files)));
        // Waits for the reference timers as well as the run. Their callbacks write to variables of
        // this pass, and the checks below need one answer for each arrival.
        while ((state->isProcessing() || wentOnFirst.size() < arrivals.size()) && clock.elapsed() < 60000)
            QCoreApplication::processEvents();
        ASSERT_FALSE(state->isProcessing());
        QObject::disconnect(watch);
        QObject::disconnect(end);
        // The dropped files are listed at once, then each batch's rows come.
        ASSERT_EQ(arrivals.size(), c.pauses + 2);
        // The first batch's rows come with no pause before them, as do the
        // second's after them: within a few turns.
        EXPECT_LT(arrivals[1].turn - arrivals[0].turn, 20);
        // A single batch has no second arrival to compare with.
        if (arrivals.size() > 2) {
            EXPECT_LT(arrivals[2].turn - arrivals[1].turn, 20);
        }
        // Each later batch's rows are followed by a pause of half a second:
        // no shorter (the clock of this process), no longer (the timer).
        arrivals.append({finished, loop.turns()});
        for (qsizetype i = 2; i + 1 < arrivals.size(); ++i) {
            EXPECT_GE(arrivals[i + 1].at - arrivals[i].at, 500) << "after batch " << i;
            EXPECT_TRUE(wentOnFirst[i]) << "the pause after batch " << i << " outlasted 0.6 s";
        }
        EXPECT_EQ(state->suggestions().size(), c.files);
        EXPECT_EQ(state->processingProgress(), c.files);
    }
}

TEST_F(AppStateTest, FirstBatchShowsBeforeTheRestIsStarted) {
    fake->defaultDelayMs = 30;
    qsizetype callsAtFirstShow = -1;
    QObject::connect(state.get(), &AppState::suggestionsChanged, state.get(), [&] {
        // Skips the signal sent when the list is emptied at the drop and keeps the number seen
        // with the first real rows.
        if (callsAtFirstShow < 0 && !state->suggestions().isEmpty()) callsAtFirstShow = fake->calls.size();
    });
    state->handleDroppedFiles(files(7));
    EXPECT_TRUE(state->isProcessing());
    EXPECT_TRUE(state->suggestions().isEmpty());  // emptied at once
    EXPECT_EQ(state->totalFilesToProcess(), 7);
    waitIdle();
    // Only the first batch had been asked for when its rows appeared; a run that started all files
    // at once would show 7.
    EXPECT_EQ(callsAtFirstShow, 3);
    // The files of one batch are classified side by side, and batches do not overlap.
    EXPECT_EQ(fake->mostRunning, 3);
    EXPECT_EQ(state->suggestions().size(), 7);
}

// ---- Search filter -------------------------------------------------------------

class FilterTest : public AppStateTest {
protected:
    void SetUp() override {
        AppStateTest::SetUp();
        state->handleDroppedFiles({file("invoice.txt"), file("notes.txt"), file("plan.txt")});
        waitIdle();
        // The filter runs on its own after the rows have arrived. Waiting for it here keeps that
        // run out of the signal counts of the tests.
        ASSERT_TRUE(waitUntil([&] { return state->filteredSuggestions().size() == 3; }));
    }
};

TEST_F(FilterTest, TypingFiltersOnceWithTheWholeTextAfterThePause) {
    QSignalSpy filtered(state.get(), &AppState::filteredSuggestionsChanged);
    QElapsedTimer sinceLastKey;
    for (const char* text : {"i", "in", "inv", "invo", "invoi"}) {
        state->setSearchText(QString::fromLatin1(text));
        // Restarted at each key, so the pause is measured from the last one and not from the
        // first.
        sinceLastKey.start();
        QTest::qWait(20);
    }
    ASSERT_TRUE(filtered.count() > 0 || filtered.wait(2000));
    EXPECT_GE(sinceLastKey.elapsed(), 145);
    EXPECT_EQ(names(state->filteredSuggestions()), QStringList{"invoice.txt"});
    // Leaves time for a leftover run from one of the earlier keys, which would raise the count to
    // two.
    QTest::qWait(300);
    EXPECT_EQ(filtered.count(), 1);
}

TEST_F(FilterTest, NewSuggestionsReplaceAPendingSearchAndUseTheCurrentText) {
    QSignalSpy filtered(state.get(), &AppState::filteredSuggestionsChanged);
    // Leaves a debounced filter run pending. The assignment below asks for a run of its own, which
    // has to take the place of this one and still use the new text.
    state->setSearchText(QStringLiteral("notes"));
    const QList<FileSuggestion> before = state->filteredSuggestions();
    state->setSuggestions(state->suggestions());                    // an equal list still filters
    EXPECT_EQ(state->filteredSuggestions().size(), before.size());  // not inside the assignment
    ASSERT_TRUE(filtered.wait(2000));
    EXPECT_EQ(names(state->filteredSuggestions()), QStringList{"notes.txt"});
    QTest::qWait(300);
    EXPECT_EQ(filtered.count(), 1);  // the debounced one was dropped
}

// A row is movable when its file exists, its destination is free and it has not been moved; one
// such row is enough. Each step changes one of these conditions. Row 0 stays missing throughout,
// so the answer depends on rows 1 and 2 alone.
TEST_F(FilterTest, MovableRows) {
    EXPECT_TRUE(state->hasMovableFiles());
    auto rows = state->suggestions();
    for (auto& s : rows) s.fileExists = false;
    state->setSuggestions(rows);
    EXPECT_FALSE(state->hasMovableFiles());
    rows[1].fileExists = true;
    rows[1].fileExistsAtDestination = true;
    state->setSuggestions(rows);
    EXPECT_FALSE(state->hasMovableFiles());
    rows[2].fileExists = true;
    state->setSuggestions(rows);
    EXPECT_TRUE(state->hasMovableFiles());
    rows[2].file.isMoved = true;
    state->setSuggestions(rows);
    EXPECT_FALSE(state->hasMovableFiles());
}

// ---- Runs kept apart -------------------------------------------------------------

TEST_F(AppStateTest, ResultsOfAnEarlierRunAreDropped) {
    fake->defaultDelayMs = 100;
    state->handleDroppedFiles(files(9, "old"));
    // The first batch is shown and six files are still to come, so clearAll() interrupts a run
    // that is at work.
    ASSERT_TRUE(waitUntil([&] { return state->suggestions().size() == 3; }));
    state->clearAll();
    EXPECT_FALSE(state->isProcessing());

    fake->defaultDelayMs = 10;
    state->handleDroppedFiles({file("n1.txt"), file("n2.txt")});
    ASSERT_TRUE(waitUntil([&] { return !state->isProcessing(); }));
    EXPECT_EQ(names(state->suggestions()), (QStringList{"n1.txt", "n2.txt"}));

    // The old run's second batch would land within a few hundred ms.
    EXPECT_FALSE(waitUntil([&] { return state->suggestions().size() != 2; }, 1200));
    EXPECT_FALSE(state->isProcessing());
    EXPECT_EQ(state->processingProgress(), 2);
    EXPECT_EQ(state->totalFilesToProcess(), 2);
    // At most two batches of the old run and the two new files: 3 + 3 + 2 = 8. A run that went on
    // to its third batch would make it 11.
    EXPECT_LE(fake->calls.size(), 8);  // the stale run stopped at its batch boundary
}

TEST_F(AppStateTest, AddedFilesMergeIntoTheListAsItIsWhenTheyArrive) {
    state->handleDroppedFiles({file("a.txt"), file("b.txt"), file("c.txt")});
    waitIdle();
    // Holds x back long enough for the three changes below to happen while it is being classified.
    fake->delays[QStringLiteral("x.txt")] = 300;
    state->handleAdditionalFiles({file("x.txt")});
    ASSERT_TRUE(state->isProcessingNewFiles());

    act([&] { state->moveSingleFile(row("a.txt")); });
    state->selectAlternativeCategory(row("b.txt").id, QStringLiteral("Work & Projects"));
    state->removeSuggestion(row("c.txt"));
    // Without this the changes could have come after the merge, and the test would show nothing
    // about it.
    ASSERT_TRUE(state->isProcessingNewFiles());
    waitIdle();

    // Writing back a copy of the list from the start of the run would bring c.txt back and undo
    // the move of a.txt and the category chosen for b.txt.
    EXPECT_EQ(names(state->suggestions()), (QStringList{"x.txt", "a.txt", "b.txt"}));
    EXPECT_TRUE(row("a.txt").file.isMoved);
    EXPECT_EQ(row("b.txt").categoryName, QStringLiteral("Work & Projects"));
}

TEST_F(AppStateTest, AddedFilesAfterClearAllAreDropped) {
    state->handleDroppedFiles({file("a.txt")});
    waitIdle();
    fake->defaultDelayMs = 100;
    state->handleAdditionalFiles({file("x.txt")});
    state->clearAll();
    EXPECT_FALSE(state->isProcessingNewFiles());
    // Half a second is well beyond the 100 ms the classifier needs, so a result that was not
    // dropped would show up within it.
    EXPECT_FALSE(waitUntil([&] { return !state->suggestions().isEmpty(); }, 500));
}

// ---- Moves and reverts -----------------------------------------------------------

TEST_F(AppStateTest, MoveAllDoesNotCountMovedRowsAsMovable) {
    state->handleDroppedFiles({file("a.txt"), file("b.txt")});
    waitIdle();
    act([&] { state->moveSingleFile(row("a.txt")); });
    EXPECT_TRUE(row("a.txt").file.isMoved);
    EXPECT_TRUE(state->hasMovableFiles());

    act([&] { state->moveFiles(); });
    // One record from the single move and one from Move All, which took only b.txt.
    EXPECT_EQ(state->recentMoves().size(), 2);
    EXPECT_FALSE(state->hasMovableFiles());

    // Nothing is left to move. The sources are gone and the destinations are occupied by the moved
    // files themselves, so checking moved rows like the others would mark them wrongly.
    act([&] { state->moveFiles(); });
    for (const auto& s : state->suggestions()) {
        EXPECT_TRUE(s.file.isMoved);
        EXPECT_TRUE(s.fileExists) << "a moved row is not 'Not found'";
        EXPECT_FALSE(s.fileExistsAtDestination);
    }
    EXPECT_EQ(state->recentMoves().size(), 2);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(categoryFolder("Documents") + "/a.txt"));
}

TEST_F(AppStateTest, SingleMoveMarksAMissingSourceOrAnOccupiedTarget) {
    state->handleDroppedFiles({file("a.txt"), file("b.txt")});
    waitIdle();
    // Both obstacles are set up after classification, so the rows still say that the move is
    // possible and the move itself has to find out.
    QFile::remove(inbox.filePath("a.txt"));
    makeFile(categoryFolder("Documents") + "/b.txt", "already there");

    act([&] { state->moveSingleFile(row("a.txt")); });
    act([&] { state->moveSingleFile(row("b.txt")); });

    EXPECT_FALSE(row("a.txt").fileExists);
    EXPECT_TRUE(row("b.txt").fileExistsAtDestination);
    // An occupied destination leaves the source in place, so this row must not appear as missing.
    EXPECT_TRUE(row("b.txt").fileExists);
    EXPECT_TRUE(state->recentMoves().isEmpty());
    EXPECT_TRUE(log.contains("File not found: " + inbox.filePath("a.txt")));
    EXPECT_TRUE(log.contains("File already exists at destination: " + categoryFolder("Documents") + "/b.txt"));
}

TEST_F(AppStateTest, RevertTakesTheRowsOwnFileAmongSameNamedOnes) {
    const QUrl one = makeFile(inbox.filePath("one/report.pdf"), "one");
    const QUrl two = makeFile(inbox.filePath("two/report.pdf"), "two");
    state->handleDroppedFiles({one, two});
    waitIdle();
    const auto rows = state->suggestions();
    ASSERT_EQ(rows.size(), 2);
    // Both files are called report.pdf. Sending the second to another category lets both moves
    // succeed.
    state->selectAlternativeCategory(rows[1].id, QStringLiteral("Work & Projects"));
    act([&] { state->moveFiles(); });
    ASSERT_EQ(state->recentMoves().size(), 2);

    // The source URL picks the record; by name alone the record of the first file would fit just
    // as well.
    act([&] { state->revertSingleFile(two); });

    EXPECT_TRUE(QFile::exists(two.toLocalFile()));
    EXPECT_FALSE(QFile::exists(one.toLocalFile()));
    ASSERT_EQ(state->recentMoves().size(), 1);
    EXPECT_EQ(state->recentMoves()[0].sourceURL, one);
    EXPECT_TRUE(state->suggestions()[0].file.isMoved);
    EXPECT_FALSE(state->suggestions()[1].file.isMoved);

    act([&] { state->revertAllFiles(); });
    EXPECT_TRUE(QFile::exists(one.toLocalFile()));
    EXPECT_TRUE(state->recentMoves().isEmpty());
    EXPECT_FALSE(state->suggestions()[0].file.isMoved);
}

TEST_F(AppStateTest, RevertOfALostCopyMarksTheRowMissing) {
    state->handleDroppedFiles({file("a.txt")});
    waitIdle();
    act([&] { state->moveFiles(); });
    QFile::remove(categoryFolder("Documents") + "/a.txt");

    act([&] { state->revertSingleFile(row("a.txt").file.url); });

    EXPECT_FALSE(row("a.txt").fileExists);
    // The record is kept although the revert failed, so that a later revert can still settle it.
    EXPECT_EQ(state->recentMoves().size(), 1);
    EXPECT_TRUE(log.contains("Destination file not found: " + categoryFolder("Documents") + "/a.txt"));
}

// The user opened the moved file and saved it where it lies: the row's Revert
// takes it back, and the row is never "Not found".
TEST_F(AppStateTest, RevertTakesBackTheMovedFileAfterAnEdit) {
    state->handleDroppedFiles({file("a.txt")});
    waitIdle();
    act([&] { state->moveFiles(); });
    const QString moved = categoryFolder("Documents") + "/a.txt";
    {
        // The inner scope closes the file, which writes its buffer out before the revert moves it.
        QFile edited(moved);
        // Appending changes the content and size but leaves it the same file, unlike an editor
        // that renames a new file over the old one.
        ASSERT_TRUE(edited.open(QIODevice::Append));
        edited.write(" with a note");
    }

    act([&] { state->revertSingleFile(row("a.txt").file.url); });

    EXPECT_TRUE(row("a.txt").fileExists);
    EXPECT_FALSE(row("a.txt").file.isMoved);
    EXPECT_TRUE(state->recentMoves().isEmpty());
    QFile back(inbox.filePath("a.txt"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // The helper wrote the file's name as its content, so the text is "a.txt" followed by the
    // appended note.
    EXPECT_EQ(back.readAll(), "a.txt with a note");
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// A file listed twice is one file: Move All moves it once and reports no
// file in its own way.
TEST_F(AppStateTest, MoveAllTakesAFileListedTwiceOnce) {
    const QUrl a = file("a.txt");
    state->handleDroppedFiles({a, a});
    waitIdle();
    // A drop keeps repeated URLs, so one file stands behind two rows.
    ASSERT_EQ(state->suggestions().size(), 2);

    act([&] { state->moveFiles(); });

    EXPECT_EQ(state->recentMoves().size(), 1);
    // Both rows are marked from the single move; otherwise the second would look for a source that
    // is no longer there.
    for (const auto& s : state->suggestions()) EXPECT_TRUE(s.file.isMoved);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(categoryFolder("Documents") + "/a.txt"));
}

// The user put the moved file back by hand after a revert had found it
// missing: the row is found again, and can be moved again.
TEST_F(AppStateTest, AFilePutBackByHandIsFoundAgain) {
    state->handleDroppedFiles({file("a.txt"), file("b.txt")});
    waitIdle();
    act([&] { state->moveFiles(); });
    const QString movedA = categoryFolder("Documents") + "/a.txt";
    const QString movedB = categoryFolder("Documents") + "/b.txt";
    const QString aside = inbox.filePath("elsewhere.txt");
    // Neither the destination nor the source holds the file now, so the revert that follows has to
    // report it missing.
    ASSERT_TRUE(QFile::rename(movedA, aside));
    act([&] { state->revertSingleFile(row("a.txt").file.url); });
    ASSERT_FALSE(row("a.txt").fileExists);

    ASSERT_TRUE(QFile::rename(aside, inbox.filePath("a.txt")));
    // The second file goes straight back without a failed revert in between, so both ways of
    // returning by hand are covered.
    ASSERT_TRUE(QFile::rename(movedB, inbox.filePath("b.txt")));
    // The failed revert above has already written to the log, so later checks compare with this
    // count and not with an empty log.
    const int linesBefore = static_cast<int>(log.lines().size());
    act([&] { state->revertSingleFile(row("a.txt").file.url); });
    act([&] { state->revertAllFiles(); });

    for (const QString name : {"a.txt", "b.txt"}) {
        EXPECT_FALSE(row(name).file.isMoved) << name.toStdString();
        EXPECT_TRUE(row(name).fileExists) << name.toStdString();
    }
    // Finding the files at their sources settles both records, although neither revert had
    // anything to move.
    EXPECT_TRUE(state->recentMoves().isEmpty());
    EXPECT_EQ(log.lines().size(), linesBefore) << log.lines().join('\n').toStdString();
    // Shows that the rows are fully usable again and not merely marked as present.
    act([&] { state->moveFiles(); });
    EXPECT_EQ(state->recentMoves().size(), 2);
    EXPECT_TRUE(QFile::exists(movedA));
}

// A file that is not the moved one stands where the moved one was: the revert
// leaves it alone, and the row is not "Not found", since a file is there.
TEST_F(AppStateTest, RevertLeavesAFileThatIsNotTheMovedOne) {
    struct Case {
        const char* what;
        std::function<void(const QString& moved)> change;
    };
    const Case cases[] = {
        {"another program saved a file there after the moved one was taken on",
         [&](const QString& moved) {
             ASSERT_TRUE(QFile::rename(moved, inbox.filePath("taken-on.txt")));
             makeFile(moved, "someone else's a.txt");
         }},
        {"an editor saved the moved file by renaming a new file over it",
         [](const QString& moved) {
             makeFile(moved + ".tmp", "someone else's a.txt");
             // The POSIX call replaces an existing target in one step, whereas QFile::rename()
             // refuses when the target exists.
             ASSERT_EQ(
                 ::rename(QFile::encodeName(moved + ".tmp").constData(), QFile::encodeName(moved).constData()),
                 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->clearAll();
        // Removes what the previous case left behind. The stranger's file still lies at the
        // destination and would block the next move.
        QFile::remove(inbox.filePath("a.txt"));
        const QString moved = categoryFolder("Documents") + "/a.txt";
        QFile::remove(moved);
        state->handleDroppedFiles({file("a.txt")});
        waitIdle();
        act([&] { state->moveFiles(); });
        c.change(moved);
        // The log is shared by both cases, so only lines written from here on are examined.
        const qsizetype linesBefore = log.lines().size();

        act([&] { state->revertSingleFile(row("a.txt").file.url); });

        EXPECT_FALSE(QFile::exists(inbox.filePath("a.txt")));
        QFile other(moved);
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), "someone else's a.txt");
        // The record stays because nothing was reverted, and the row keeps its moved state with
        // it.
        EXPECT_EQ(state->recentMoves().size(), 1);
        EXPECT_TRUE(row("a.txt").file.isMoved);
        EXPECT_TRUE(row("a.txt").fileExists);
        const QStringList lines = log.lines().mid(linesBefore);
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains("Destination file is no longer the moved file, not reverted: " + moved));
    }
}

TEST_F(AppStateTest, CustomFolderOnAnotherFileSystemAndBack) {
    QTemporaryDir shm(QStringLiteral("/dev/shm/sorvane-app-XXXXXX"));
    struct stat a {
    }, b{};
    // A different device number proves a second file system. Between two of them a plain rename
    // fails, so the move has to copy the data and remove the source.
    if (!shm.isValid() || ::stat(QFile::encodeName(shm.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(inbox.path()).constData(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const QUrl source = makeFile(inbox.filePath("scan.pdf"), "scanned pages");
    state->handleDroppedFiles({source});
    waitIdle();

    // The test does not create this folder, so choosing it or moving into it has to.
    const QString folder = shm.path() + "/Archive/2024";
    panels.nextFolder = QList<QUrl>{QUrl::fromLocalFile(folder)};
    state->selectCustomDestination(row("scan.pdf").id);
    // The shown name is built from the last part of the path: "Archive/2024" becomes
    // "Custom:2024".
    ASSERT_TRUE(
        waitUntil([&] { return row("scan.pdf").activeDestinationName == QStringLiteral("Custom:2024"); }));

    act([&] { state->moveSingleFile(row("scan.pdf")); });
    EXPECT_FALSE(QFile::exists(source.toLocalFile()));
    QFile moved(folder + "/scan.pdf");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "scanned pages");
    moved.close();

    act([&] { state->revertSingleFile(source); });
    EXPECT_TRUE(QFile::exists(source.toLocalFile()));
    // The copy has to go on the way back too, or the file would exist on both file systems.
    EXPECT_FALSE(QFile::exists(folder + "/scan.pdf"));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

}  // namespace

namespace {

// The application's own construction: the on-device service without a model
// still answers every dropped file (by its fallback rules).
TEST(AppStateDefaultService, ClassifiesADropWithoutAModel) {
    test::TemporaryHome home;
    QTemporaryDir inbox, noResources;
    // The environment and the current directory belong to the whole process, so both are saved
    // here and put back for the tests that follow.
    const QByteArray savedResources = qgetenv("SORVANE_RESOURCE_DIR");
    qputenv("SORVANE_RESOURCE_DIR", QFile::encodeName(noResources.path()));
    const QString savedCurrent = QDir::currentPath();
    // The current directory is an empty one as well, so resources looked up relative to it are not
    // found either.
    QDir::setCurrent(noResources.path());
    {
        // The block ends the life of the AppState before the environment is restored, so it sees
        // one consistent setting throughout.
        test::LogCapture log;
        AppState state;
        EXPECT_EQ(state.classifier().service->engineName().isEmpty(), false);
        const QUrl invoice = makeFile(inbox.filePath("invoice-2024.txt"), "Invoice total due 300 EUR");
        state.handleDroppedFiles({invoice});
        EXPECT_TRUE(waitUntil([&] { return !state.isProcessing(); }, 60000));
        ASSERT_EQ(state.suggestions().size(), 1);
        EXPECT_EQ(state.suggestions()[0].file.url, invoice);
        EXPECT_FALSE(state.suggestions()[0].categoryName.isEmpty());
        EXPECT_FALSE(state.isGeneratingCategories());
    }
    QDir::setCurrent(savedCurrent);
    // A variable that was not set before is removed again; putting back an empty value would leave
    // it defined.
    if (savedResources.isNull()) {
        qunsetenv("SORVANE_RESOURCE_DIR");
    } else {
        qputenv("SORVANE_RESOURCE_DIR", savedResources);
    }
}

}  // namespace
