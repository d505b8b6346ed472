/*
 * Tests the steps a file goes through in the app's logic: intake into FileItem lists, text
 * filtering of rows, batch classification, choice of a destination, and moves with their reverts.
 * A row is a FileSuggestion that holds its FileItem, and suggestionFor builds one without
 * classifying anything. The move and revert functions take the current lists and return changed
 * ones, so a test feeds the updatedFiles and recentMoves of one call into the next. Batch tests
 * replace the model with a FakeClassifier; move tests work on real files below a temporary folder,
 * with the category folders under Sorted in it.
 */
#include "AppTestSupport.h"

#include "app/AIProcessingManager.h"
#include "app/FileInputManager.h"
#include "app/FileOperationsManager.h"
#include "app/FileProcessingHelper.h"
#include "app/SearchFilterManager.h"
#include "app/StateCoordinationManager.h"
#include "platform/Async.h"
#include "platform/SafeFileMove.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace sorvane;
using namespace sorvane::apptest;

namespace {

// Builds a row as it looks after classification with one category. The path is not checked:
// fileExists is simply set, so tests without disk access can use made-up paths. The id is new on
// each call, so two rows for one URL differ.
FileSuggestion suggestionFor(const QUrl& url, const QString& category = QStringLiteral("Documents")) {
    FileSuggestion s;
    s.id = QUuid::createUuid();
    s.file = FileItem(url);
    s.categoryName = category;
    s.suggestedFolder = category;
    s.activeDestinationName = category;
    s.fileExists = true;
    s.topCategories = {FakeClassifier::result(category, 0.9)};
    return s;
}

// ---- Intake ------------------------------------------------------------------

TEST(FileProcessingHelper, TakesOnlyRegularFilesOfSupportedKinds) {
    QTemporaryDir root;
    const QUrl pdf = makeFile(root.filePath(QStringLiteral("a.pdf")));
    const QUrl text = makeFile(root.filePath(QStringLiteral("b.txt")));
    const QUrl unsupported = makeFile(root.filePath(QStringLiteral("c.xyz")));
    const QUrl missing = QUrl::fromLocalFile(root.filePath(QStringLiteral("gone.pdf")));
    // Has a supported suffix, so it can be refused only for being a folder.
    QDir().mkpath(root.filePath(QStringLiteral("folder.pdf")));
    const QUrl folder = QUrl::fromLocalFile(root.filePath(QStringLiteral("folder.pdf")));
    const QString fifoPath = root.filePath(QStringLiteral("pipe.pdf"));
    // Likewise a .pdf by name. Opening a pipe for reading normally blocks until a writer comes, so
    // intake must turn it away without trying to read it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);

    // Nothing where a folder should be is as missing as nothing at all.
    const QUrl underAFile = QUrl::fromLocalFile(root.filePath(QStringLiteral("b.txt/c.pdf")));

    const auto files = FileProcessingHelper::extractSupportedFiles(
        {unsupported, pdf, missing, folder, QUrl::fromLocalFile(fifoPath), text, underAFile, pdf});

    // A missing file is listed, with size 0, for its row to say it is missing.
    EXPECT_EQ(names(files), (QStringList{"a.pdf", "gone.pdf", "b.txt", "c.pdf", "a.pdf"}));
    // There is no file to measure or look into, so the size is 0 and the kind can only come from
    // the name.
    EXPECT_EQ(files[1].size, 0);
    EXPECT_EQ(files[1].type, FileType::pdf);
    // The same URL twice is listed twice, as two different items.
    EXPECT_NE(files[0].id, files[4].id);
}

TEST(FileInputManager, AdditionsStandFirstAndEachGroupIsOrderedByTime) {
    const QDateTime t0 = QDateTime::currentDateTime();
    // addedAt is set by hand, as offsets from one base time, so the order by time does not hang on
    // how fast the items are created.
    auto item = [&](const QString& name, int secs) {
        FileItem f(QUrl::fromLocalFile(QStringLiteral("/docs/") + name));
        f.addedAt = t0.addSecs(secs);
        return f;
    };
    // Deliberately out of time order, so that sorting, or its absence when nothing is new, can be
    // seen.
    const QList<FileItem> existing = {item("late.txt", 5), item("early.txt", 1), item("dup.txt", 3)};
    const QList<FileItem> incoming = {item("y.txt", 20), item("dup.txt", 21), item("x.txt", 10)};

    // dup.txt is listed already, so its URL is reported and the listed item keeps its own time: at
    // 3 seconds it stands between early (1) and late (5). The additions are sorted among
    // themselves, x (10) before y (20), and go in front although their times are later.
    const auto added = FileInputManager::handleAdditionalFiles(incoming, existing);
    EXPECT_EQ(names(added.newFiles), (QStringList{"y.txt", "x.txt"}));  // intake order
    EXPECT_EQ(names(added.allFiles), (QStringList{"x.txt", "y.txt", "early.txt", "dup.txt", "late.txt"}));
    EXPECT_EQ(added.duplicateURLs, QList<QUrl>{incoming[1].url});

    // Nothing new: the listed files come back as they were, not re-sorted.
    const auto none = FileInputManager::handleAdditionalFiles({incoming[1]}, existing);
    EXPECT_TRUE(none.newFiles.isEmpty());
    EXPECT_EQ(names(none.allFiles), names(existing));
}

// ---- Search filter -------------------------------------------------------------

class SearchFilter : public ::testing::Test {
protected:
    SearchFilter() {
        rows = {suggestionFor(QUrl::fromLocalFile("/home/u/Inbox/Invoice-March.PDF"), "Finance & Invoices"),
                suggestionFor(QUrl::fromLocalFile("/home/u/Inbox/notes.txt"), "Work & Projects"),
                suggestionFor(QUrl::fromLocalFile("/home/u/Desktop/trip plan.docx"), "Travel & Vacation"),
                suggestionFor(QUrl::fromLocalFile(QString::fromUtf8("/home/u/Desktop/caf\u00e9.txt")),
                              "Documents")};
        // The row keeps Documents as its category while a custom folder is active, which lets the
        // filter test show that the active folder counts and the category's does not.
        rows[3].customDestination = QUrl::fromLocalFile("/mnt/archive/Receipts");
        rows[3].customDestinationName = QStringLiteral("Receipts");
        rows[3].activeDestinationName = QStringLiteral("Custom:Receipts");
        lookup = [this](const QString& name) {
            ++lookups;
            return QUrl::fromLocalFile(QStringLiteral("/home/u/Sorted/") + name);
        };
    }
    QStringList run(const QString& text) {
        return names(SearchFilterManager::filterSuggestions(rows, text, lookup));
    }

    QList<FileSuggestion> rows;
    BaseDirectoryLookup lookup;
    int lookups = 0;
};

TEST_F(SearchFilter, MatchesNameSourceAndDestination) {
    struct Case {
        const char* text;
        QStringList expected;
    };
    // Matching ignores case and looks inside paths: sorted/work is found in /home/u/Sorted/Work &
    // Projects. Spaces count as typed: "trip " occurs in trip plan.docx, but after notes comes a
    // dot. The last text spells its accented letter as e plus a combining accent and still finds
    // the single-character form.
    const Case cases[] = {
        {"", {"Invoice-March.PDF", "notes.txt", "trip plan.docx", QString::fromUtf8("caf\u00e9.txt")}},
        {"INVOICE", {"Invoice-March.PDF"}},
        {"inbox", {"Invoice-March.PDF", "notes.txt"}},       // source folder
        {"travel", {"trip plan.docx"}},                      // category folder
        {"sorted/work", {"notes.txt"}},                      // destination path
        {"receipts", {QString::fromUtf8("caf\u00e9.txt")}},  // active custom folder
        {"sorted/documents", {}},                            // ... and no longer its category's
        {"trip ", {"trip plan.docx"}},                       // not trimmed
        {"notes ", {}},
        {"cafe\u0301", {QString::fromUtf8("caf\u00e9.txt")}},  // canonically equal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST_F(SearchFilter, ResolvesEachDestinationOnceAndOnlyWhenNeeded) {
    EXPECT_EQ(run(QString()).size(), 4);
    EXPECT_EQ(lookups, 0);

    rows.clear();
    for (int i = 0; i < 10; ++i) {
        rows << suggestionFor(QUrl::fromLocalFile(QStringLiteral("/in/f%1.txt").arg(i)), "Work & Projects");
    }
    // zzz fits no name or source folder, so the destination of all ten rows has to be compared; as
    // they share one category, one lookup serves them.
    EXPECT_EQ(run(QStringLiteral("zzz")).size(), 0);
    EXPECT_EQ(lookups, 1);

    // After choosing another category the row is found by the new folder.
    FileSuggestion row = rows[0];
    row.topCategories << FakeClassifier::result(QStringLiteral("Health & Medical"), 0.3);
    rows[0] =
        StateCoordinationManager::selectAlternativeCategory({row}, row.id, QStringLiteral("Health & Medical"))
            ->first();
    // The text occurs in neither f0.txt nor /in, so the match can only come from the newly chosen
    // folder.
    EXPECT_EQ(run(QStringLiteral("health")), QStringList{"f0.txt"});
}

// ---- Batch driver --------------------------------------------------------------

TEST(AIProcessingManager, KeepsInputOrderWhateverOrderFilesFinishIn) {
    auto fake = std::make_shared<FakeClassifier>();
    // By these delays b would finish first, then c, then a, so results gathered as they finish
    // would come out as b, c, a.
    fake->delays = {{"a.txt", 120}, {"b.txt", 10}, {"c.txt", 60}};
    QList<FileItem> files;
    for (auto n : {"a.txt", "b.txt", "c.txt"})
        files << FileItem(QUrl::fromLocalFile(QStringLiteral("/in/") + n));
    QStringList ticks;

    // Locals and not temporaries, so they live until waitFor returns, however the coroutine holds
    // its parameters.
    const Classifier classifier = classifierFor(fake);
    const SuggestionCallback tick = [&](const FileSuggestion& s) { ticks << s.file.name; };
    auto task = AIProcessingManager::processAllFiles(files, classifier, tick);
    const auto result = QCoro::waitFor(task);

    EXPECT_EQ(names(result), (QStringList{"a.txt", "b.txt", "c.txt"}));
    // The callback follows input order too: b is done after 10 ms but is reported only after a,
    // which takes 120.
    EXPECT_EQ(ticks, (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(fake->mostRunning, 3);  // all started before the first is awaited
    EXPECT_EQ(fake->prepareCount, 1);
}

TEST(AIProcessingManager, AFailedPreparationIsLoggedAndTheFilesStillClassified) {
    test::LogCapture log;
    auto fake = std::make_shared<FakeClassifier>();
    fake->prepareError = QStringLiteral("noGenerationTaskProvided");
    const QList<FileItem> files = {FileItem(QUrl::fromLocalFile("/in/a.txt"))};

    const Classifier classifier = classifierFor(fake);
    const SuggestionCallback none;
    auto task = AIProcessingManager::processAllFiles(files, classifier, none);
    const auto result = QCoro::waitFor(task);

    // Preparation is not a condition for classifying: its failure costs one log line and no file.
    EXPECT_EQ(result.size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("[System] Failed to prepare batch classification: noGenerationTaskProvided"));
}

// The batches are told apart by what starts while a batch is held, not by
// how their classifications overlap in time.
TEST(AIProcessingManager, NewFilesSkipListedOnesAndRunInBatchesOfThree) {
    auto fake = std::make_shared<FakeClassifier>();
    // While held, a classification that has started does not finish until release is called, which
    // freezes the driver in the middle of a batch.
    fake->held = true;
    QList<FileItem> files;
    // n2 is listed already, so five of the six are new: the first batch is n0, n1, n3 and the
    // second n4, n5.
    for (int i = 0; i < 6; ++i) files << FileItem(QUrl::fromLocalFile(QStringLiteral("/in/n%1.txt").arg(i)));
    const QList<FileSuggestion> existing = {suggestionFor(files[2].url),
                                            suggestionFor(QUrl::fromLocalFile("/in/old.txt"))};
    int ticks = 0;
    TurnCounter loop;

    const Classifier classifier = classifierFor(fake);
    const SuggestionCallback tick = [&](const FileSuggestion&) { ++ticks; };
    auto task = AIProcessingManager::processNewFiles(files, existing, classifier, tick);
    // Each file starts in a turn of its own: many more turns than a batch
    // needs start nothing beyond it while it is held.
    loop.pass(30);
    EXPECT_EQ(fake->calls, (QStringList{"n0.txt", "n1.txt", "n3.txt"}));
    EXPECT_EQ(ticks, 0);
    // Lets the three waiting ones end. held stays set, so the next batch stops in its turn after
    // starting.
    fake->release();
    loop.pass(30);
    EXPECT_EQ(fake->calls, (QStringList{"n0.txt", "n1.txt", "n3.txt", "n4.txt", "n5.txt"}));
    EXPECT_EQ(ticks, 3);
    // Cleared before the release, so that a classification that starts later cannot wait for a
    // release that no longer comes.
    fake->held = false;
    fake->release();
    const auto merged = QCoro::waitFor(task);

    // New rows stand in front in intake order, then the existing rows in theirs; n2 appears once,
    // from its old row.
    EXPECT_EQ(names(merged),
              (QStringList{"n0.txt", "n1.txt", "n3.txt", "n4.txt", "n5.txt", "n2.txt", "old.txt"}));
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(fake->prepareCount, 1);

    // Nothing left to classify: no preparation, no callback, list unchanged.
    const QList<FileItem> listedOnly = {files[2]};
    auto again = AIProcessingManager::processNewFiles(listedOnly, existing, classifier, tick);
    const auto same = QCoro::waitFor(again);
    EXPECT_EQ(names(same), names(existing));
    EXPECT_EQ(fake->prepareCount, 1);
    EXPECT_EQ(ticks, 5);
}

TEST(AIProcessingManager, EachFileStartsInATurnOfTheEventLoopOfItsOwn) {
    QList<FileItem> files;
    for (int i = 0; i < 4; ++i) files << FileItem(QUrl::fromLocalFile(QStringLiteral("/in/t%1.txt").arg(i)));
    const SuggestionCallback none;
    const std::vector<std::function<QCoro::Task<QList<FileSuggestion>>(const Classifier&)>> drivers = {
        [&](const Classifier& c) { return AIProcessingManager::processAllFiles(files.mid(0, 3), c, none); },
        [&](const Classifier& c) { return AIProcessingManager::classifyNewFiles(files, {}, c, none); },
    };
    for (const auto& driver : drivers) {
        auto fake = std::make_shared<FakeClassifier>();
        // A zero timer fires once in every turn of the loop.
        int turns = 0;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start();
        QList<int> startedAt;
        fake->onStart = [&] { startedAt << turns; };

        const auto result = runToCompletion(driver(classifierFor(fake)));
        ASSERT_EQ(result.size(), fake->calls.size());
        // Each start must lie in a strictly later turn than the one before: 2, 3, 5 passes, while
        // 2, 2, 5 means the first two shared a turn.
        for (qsizetype i = 1; i < startedAt.size(); ++i)
            EXPECT_GT(startedAt[i], startedAt[i - 1]) << "files " << i - 1 << " and " << i << " shared a turn";
    }
}

// ---- Destination choice and list edits -------------------------------------------

TEST(StateCoordinationManager, DestinationChoices) {
    FileSuggestion row = suggestionFor(QUrl::fromLocalFile("/in/a.txt"), "Documents");
    // Six categories, one more than the five that count as alternatives for a picked folder.
    row.topCategories = {FakeClassifier::result("Documents", 0.9), FakeClassifier::result("B", 0.5),
                         FakeClassifier::result("C", 0.4),         FakeClassifier::result("D", 0.3),
                         FakeClassifier::result("E", 0.2),         FakeClassifier::result("Sixth", 0.1)};
    // Set so the test can see that a new destination clears it; the flag belongs to the folder
    // chosen before.
    row.fileExistsAtDestination = true;
    const auto lookup = [](const QString& name) { return QUrl::fromLocalFile(QStringLiteral("/cat/") + name); };

    // No row with that id, a category the row does not offer, and no custom folder to activate:
    // each gives no list instead of an unchanged one.
    EXPECT_FALSE(StateCoordinationManager::selectAlternativeCategory({row}, QUuid::createUuid(), "B"));
    EXPECT_FALSE(StateCoordinationManager::selectAlternativeCategory({row}, row.id, "Nope"));
    EXPECT_FALSE(StateCoordinationManager::activateCustomDestination({row}, row.id));

    // A folder that is no top-five category's becomes the custom folder.
    auto custom = StateCoordinationManager::selectCustomDestination({row}, row.id,
                                                                    QUrl::fromLocalFile("/cat/Sixth"), lookup)
                      ->first();
    // /cat/Sixth is what lookup gives for Sixth, yet that category stands sixth in the list, so
    // the folder is treated like an unrelated one. The prefix marks the active name as a custom
    // one; the category stays as it was.
    EXPECT_EQ(custom.activeDestinationName, QStringLiteral("Custom:Sixth"));
    EXPECT_EQ(custom.customDestinationName, QStringLiteral("Sixth"));
    EXPECT_EQ(custom.categoryName, QStringLiteral("Documents"));
    EXPECT_FALSE(custom.fileExistsAtDestination);

    // Choosing a category keeps the custom folder for later.
    custom.fileExistsAtDestination = true;
    auto chosen = StateCoordinationManager::selectAlternativeCategory({custom}, row.id, "C")->first();
    EXPECT_EQ(chosen.categoryName, QStringLiteral("C"));
    EXPECT_EQ(chosen.suggestedFolder, QStringLiteral("C"));
    EXPECT_EQ(chosen.activeDestinationName, QStringLiteral("C"));
    // Taken from C's entry in topCategories, so the row carries the confidence of the chosen
    // category, not the 0.9 of the first.
    EXPECT_DOUBLE_EQ(chosen.confidence, 0.4);
    EXPECT_FALSE(chosen.fileExistsAtDestination);
    auto back = StateCoordinationManager::activateCustomDestination({chosen}, row.id)->first();
    EXPECT_EQ(back.activeDestinationName, QStringLiteral("Custom:Sixth"));

    // A picked category folder turns the row to it and forgets the custom one.
    auto picked =
        StateCoordinationManager::selectCustomDestination({back}, row.id, QUrl::fromLocalFile("/cat/E"), lookup)
            ->first();
    // /cat/E belongs to the fifth category, so picking it equals choosing that category. With the
    // custom folder forgotten, activating it gives no list again.
    EXPECT_EQ(picked.activeDestinationName, QStringLiteral("E"));
    EXPECT_FALSE(picked.customDestination.has_value());
    EXPECT_FALSE(StateCoordinationManager::activateCustomDestination({picked}, row.id));
}

TEST(StateCoordinationManager, RemovalAndHighlights) {
    const QUrl a = QUrl::fromLocalFile("/in/a.txt");
    const QUrl b = QUrl::fromLocalFile("/in/b.txt");
    const auto rowA = suggestionFor(a);
    const auto rowA2 = suggestionFor(a);
    const auto rowB = suggestionFor(b);
    // Files and rows are removed by different keys: all files with the row's URL go, but only the
    // row with that id. So both a.txt files disappear while the second a.txt row stays.
    const auto removal = StateCoordinationManager::removeSuggestion(
        rowA, {FileItem(a), FileItem(b), FileItem(a)}, {rowA, rowB, rowA2});
    EXPECT_EQ(names(removal.updatedFiles), QStringList{"b.txt"});
    ASSERT_EQ(removal.updatedSuggestions.size(), 2);
    EXPECT_EQ(removal.updatedSuggestions[1].id, rowA2.id);

    // A URL to remove that is not highlighted is ignored, and an empty first argument removes
    // nothing.
    EXPECT_EQ(StateCoordinationManager::removeHighlightedFiles({a, QUrl("file:///x")}, {a, b}), QSet<QUrl>{b});
    EXPECT_EQ(StateCoordinationManager::removeHighlightedFiles({}, {a}), QSet<QUrl>{a});
}

// ---- Moves and reverts ---------------------------------------------------------

class FileOperations : public ::testing::Test {
protected:
    FileOperations() {
        lookup = [this](const QString& name) { return QUrl::fromLocalFile(root.filePath("Sorted/" + name)); };
    }
    // Creates a real file whose content is its relative path, so files of one name from different
    // folders can be told apart, and returns its row. It also appends to files, so positions in
    // files and updatedFiles follow the order of the listed calls.
    FileSuggestion listed(const QString& relative, const QString& category = QStringLiteral("Documents")) {
        const auto s = suggestionFor(makeFile(root.filePath(relative), relative.toUtf8()), category);
        files << s.file;
        return s;
    }
    QString sorted(const QString& relative) { return root.filePath("Sorted/" + relative); }

    test::LogCapture log;
    QTemporaryDir root;
    BaseDirectoryLookup lookup;
    QList<FileItem> files;
};

TEST_F(FileOperations, TargetRule) {
    auto s = listed("in/a.txt", "Finance & Invoices");
    EXPECT_EQ(FileOperationsManager::targetFor(s, lookup).file.toLocalFile(),
              sorted("Finance & Invoices/a.txt"));
    s.activeDestinationName.reset();
    s.categoryName = QStringLiteral("Work");
    EXPECT_EQ(FileOperationsManager::targetFor(s, lookup).folder, sorted("Work"));
    s.activeDestinationName = QStringLiteral("Custom:Box");  // no custom folder: used as a name
    EXPECT_EQ(FileOperationsManager::targetFor(s, lookup).folder, sorted("Custom:Box"));
    // With a custom folder set, the same active name leads to that folder itself, and the result
    // no longer lies under Sorted.
    s.customDestination = QUrl::fromLocalFile("/mnt/box");
    EXPECT_EQ(FileOperationsManager::targetFor(s, lookup).file.toLocalFile(), QStringLiteral("/mnt/box/a.txt"));
}

TEST_F(FileOperations, MoveAllThenOneBuildsTheHistoryNewestActionFirst) {
    const auto a = listed("in/a.txt"), b = listed("in/b.txt"), c = listed("in/c.txt"), d = listed("in/d.txt");
    auto all = FileOperationsManager::moveFiles({a, b, c}, files, {}, lookup);
    // Works on the lists the first call returned; with the old ones the first three files would
    // appear unmoved and have no history.
    auto one = FileOperationsManager::moveSingleFile(d, all.updatedFiles, all.recentMoves, lookup);

    QStringList history;
    for (const auto& m : one.recentMoves) history << m.fileName;
    EXPECT_EQ(history, (QStringList{"d.txt", "a.txt", "b.txt", "c.txt"}));
    for (const auto& f : one.updatedFiles) EXPECT_TRUE(f.isMoved) << f.name.toStdString();
    EXPECT_EQ(one.updatedFiles[0].url, a.file.url);  // the old location stays
    EXPECT_TRUE(QFile::exists(sorted("Documents/d.txt")));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(FileOperations, MoveFailuresAreLoggedInTheirOrder) {
    auto existing = listed("in/taken.txt");
    makeFile(sorted("Documents/taken.txt"), "someone else's");
    auto missing = listed("in/missing.txt");
    QFile::remove(missing.file.url.toLocalFile());
    auto blocked = listed("in/blocked.txt", "Blocked");
    // With a plain file at that name the category folder cannot be created, which makes the move
    // itself fail.
    makeFile(sorted("Blocked"), "a file where the folder should be");

    auto single = FileOperationsManager::moveSingleFile(existing, files, {}, lookup);
    EXPECT_TRUE(single.recentMoves.isEmpty());
    EXPECT_TRUE(log.contains("File already exists at destination: " + sorted("Documents/taken.txt")));
    // The size is enough to show that nothing was overwritten: the foreign text has 14 bytes, the
    // source's content in/taken.txt has 12.
    EXPECT_EQ(QFile(sorted("Documents/taken.txt")).size(), QByteArray("someone else's").size());

    FileOperationsManager::moveSingleFile(missing, files, {}, lookup);
    EXPECT_TRUE(log.contains("File not found: " + missing.file.url.toLocalFile()));

    FileOperationsManager::moveSingleFile(blocked, files, {}, lookup);
    EXPECT_TRUE(log.contains("Failed to move single file 'blocked.txt': "));
    FileOperationsManager::moveFiles({blocked}, files, {}, lookup);
    EXPECT_TRUE(log.contains("Failed to move file 'blocked.txt': "));
    EXPECT_TRUE(QFile::exists(blocked.file.url.toLocalFile()));
}

TEST_F(FileOperations, MoveAllPassesOverRowsThatCannotOrNeedNotMove) {
    auto moved = listed("in/a.txt");
    auto gone = listed("in/b.txt");
    gone.fileExists = false;
    auto blocked = listed("in/c.txt");
    blocked.fileExistsAtDestination = true;
    // On disk all three sources exist and their destinations are free, so it is only the flags set
    // above that hold back b and c.
    const auto first = FileOperationsManager::moveFiles({moved, gone, blocked}, files, {}, lookup);
    ASSERT_EQ(first.recentMoves.size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());

    // A moved row is not moved again (it would only be reported missing).
    moved.file.isMoved = true;
    // The source is gone by now, so a second try would log a missing file; the silent log shows
    // that the row was passed over.
    const auto again = FileOperationsManager::moveFiles({moved}, first.updatedFiles, first.recentMoves, lookup);
    EXPECT_EQ(again.recentMoves.size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(FileOperationsManager::isMovable(moved));
}

TEST_F(FileOperations, RevertFindsTheMoveBySourceNotByName) {
    const auto first = listed("one/report.pdf", "Finance & Invoices");
    const auto second = listed("two/report.pdf", "Work & Projects");
    auto moved = FileOperationsManager::moveFiles({first, second}, files, {}, lookup);
    ASSERT_EQ(moved.recentMoves.size(), 2);

    // Takes the second file's source URL; a search by name would meet two entries.
    const auto reverted =
        FileOperationsManager::revertSingleFile(second.file.url, moved.updatedFiles, moved.recentMoves);

    EXPECT_TRUE(QFile::exists(root.filePath("two/report.pdf")));
    EXPECT_FALSE(QFile::exists(root.filePath("one/report.pdf")));
    EXPECT_TRUE(QFile::exists(sorted("Finance & Invoices/report.pdf")));
    ASSERT_EQ(reverted.recentMoves.size(), 1);
    EXPECT_EQ(reverted.recentMoves[0].sourceURL, first.file.url);
    EXPECT_TRUE(reverted.updatedFiles[0].isMoved);
    EXPECT_FALSE(reverted.updatedFiles[1].isMoved);
    EXPECT_NE(reverted.updatedFiles[1].id, second.file.id);

    // The rows are taken through both steps in turn: the move marks both as moved, then the revert
    // clears only the row of the given source.
    const auto synced = SuggestionSyncManager::syncSuggestionsAfterRevert(
        SuggestionSyncManager::syncSuggestionsAfterMove({first, second}, moved.updatedFiles),
        reverted.updatedFiles, second.file.url);
    EXPECT_TRUE(synced[0].file.isMoved);
    EXPECT_FALSE(synced[1].file.isMoved);
}

// Records which file each move back takes, in order.
QStringList g_movedBack;
// A plain function without captures, so the names go into a global list. It still does the real
// rename and passes its result on, so the revert runs as usual.
int recordMoveBack(const char* from, const char* to) {
    g_movedBack << QFileInfo(QFile::decodeName(from)).fileName();
    return SafeFileMove::testing::realRenameNoReplace(from, to);
}

TEST_F(FileOperations, RevertAllTakesTheOldestActionFirst) {
    const auto a = listed("in/a.txt"), b = listed("in/b.txt"), c = listed("in/c.txt"), d = listed("in/d.txt");
    const auto all = FileOperationsManager::moveFiles({a, b, c}, files, {}, lookup);
    const auto moved = FileOperationsManager::moveSingleFile(d, all.updatedFiles, all.recentMoves, lookup);

    g_movedBack.clear();
    SafeFileMove::testing::Hooks h;
    h.renameNoReplace = recordMoveBack;
    SafeFileMove::testing::ScopedHooks recording(h);
    // The history holds d, a, b, c. Worked through from its end, this gives c, b, a, d.
    const auto reverted = FileOperationsManager::revertAllFiles(moved.updatedFiles, moved.recentMoves);

    // The Move All run (the older action) goes back first, its last file first.
    EXPECT_EQ(g_movedBack, (QStringList{"c.txt", "b.txt", "a.txt", "d.txt"}));
    EXPECT_TRUE(reverted.recentMoves.isEmpty());
    for (const auto& f : reverted.updatedFiles) EXPECT_FALSE(f.isMoved) << f.name.toStdString();
    for (const auto& s : {a, b, c, d}) EXPECT_TRUE(QFile::exists(s.file.url.toLocalFile()));
}

TEST_F(FileOperations, RevertFailuresKeepTheirHistory) {
    const auto a = listed("in/a.txt"), b = listed("in/b.txt"), c = listed("gone/c.txt");
    auto moved = FileOperationsManager::moveFiles({a, b, c}, files, {}, lookup);
    ASSERT_EQ(moved.recentMoves.size(), 3);
    QFile::remove(sorted("Documents/a.txt"));         // the moved copy was deleted
    QDir(root.filePath("gone")).removeRecursively();  // the source folder is gone

    // b is left untouched, so Revert All below has one entry it can carry out between two that
    // fail.
    const auto single =
        FileOperationsManager::revertSingleFile(a.file.url, moved.updatedFiles, moved.recentMoves);
    EXPECT_TRUE(log.contains("Destination file not found: " + sorted("Documents/a.txt")));
    EXPECT_EQ(single.recentMoves.size(), 3);
    FileOperationsManager::revertSingleFile(c.file.url, moved.updatedFiles, moved.recentMoves);
    EXPECT_TRUE(log.contains("Failed to revert file c.txt: "));
    EXPECT_TRUE(QFile::exists(sorted("Documents/c.txt")));

    const int before = static_cast<int>(log.lines().size());
    const auto all = FileOperationsManager::revertAllFiles(moved.updatedFiles, moved.recentMoves);
    QStringList left;
    for (const auto& m : all.recentMoves) left << m.fileName;
    EXPECT_EQ(left, (QStringList{"a.txt", "c.txt"}));
    EXPECT_TRUE(QFile::exists(b.file.url.toLocalFile()));
    EXPECT_FALSE(all.updatedFiles[1].isMoved);
    const QStringList newLines = log.lines().mid(before);
    ASSERT_EQ(newLines.size(), 1);  // a failed move back writes nothing
    EXPECT_TRUE(newLines[0].contains("Destination file not found for reverting: " + sorted("Documents/a.txt")));
}

namespace {

// A file that is missing or cannot be opened reads as empty, so a path with nothing at it can be
// compared before and after as well.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds to the existing file instead of replacing it, so it remains the same file on disk. It is
// closed on return, so the bytes are written out before the revert looks at it.
void appendTo(const QString& path, const QByteArray& more) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(more);
}

}  // namespace

// The moved file stays the moved file however it is changed where it lies:
// touched, written to in place. Single revert and Revert All both take it back.
TEST_F(FileOperations, EditsAndTouchesNeverBlockARevert) {
    struct Case {
        const char* what;
        std::function<void(const QString& moved)> change;
    };
    const std::vector<Case> cases = {
        {"touched",
         [](const QString& moved) {
             // Sets the access time to now and the modification time to a fixed old moment, so the
             // latter is sure to differ from what the file had when it was moved.
             const struct timespec times[2] = {{0, UTIME_NOW}, {1234567890, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(moved).constData(), times, 0), 0);
         }},
        {"written to in place", [](const QString& moved) { appendTo(moved, " and more"); }},
    };
    for (const bool all : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (all ? ", Revert All" : ", single"));
            files.clear();
            // Each run gets a source folder of its own. The destination is the same path in all
            // runs, free again only because the previous run's revert took the file back.
            const auto a =
                listed(QStringLiteral("in-%1-%2/a.txt").arg(all).arg(QString::fromUtf8(c.what).left(4)));
            const auto moved = FileOperationsManager::moveSingleFile(a, files, {}, lookup);
            ASSERT_EQ(moved.recentMoves.size(), 1);
            const QString destination = moved.recentMoves[0].destinationURL.toLocalFile();
            c.change(destination);
            // Read after the change, so the check below demands that the edited bytes come back,
            // not the ones first moved.
            const QByteArray content = contentOf(destination);

            const auto reverted =
                all ? FileOperationsManager::revertAllFiles(moved.updatedFiles, moved.recentMoves)
                    : FileOperationsManager::revertSingleFile(a.file.url, moved.updatedFiles,
                                                              moved.recentMoves);

            EXPECT_TRUE(reverted.recentMoves.isEmpty());
            EXPECT_FALSE(reverted.updatedFiles[0].isMoved);
            EXPECT_FALSE(QFile::exists(destination));
            EXPECT_EQ(contentOf(a.file.url.toLocalFile()), content);
            // The destination path is free now, yet the answer is false: the file is back at its
            // source, so the moved file is not missing.
            EXPECT_FALSE(FileOperationsManager::isDestinationEmpty(moved.recentMoves[0]));
        }
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// Another file where the moved one was, or another file at the source name:
// nothing is moved, the entry stays and the row stays moved, with the log
// line of the refusal. Only an empty destination makes the row "Not found".
TEST_F(FileOperations, RevertRefusesAnotherFileAtEitherEnd) {
    struct Case {
        const char* what;
        std::function<void(const QString& source, const QString& moved)> change;
        QString line;  // the refusal's line, the destination's path appended
        bool destinationEmpty;
    };
    const std::vector<Case> cases = {
        {"another file at the destination",
         [](const QString&, const QString& moved) {
             // Same path but a new file, so a check by name alone would take it for the moved one.
             QFile::remove(moved);
             makeFile(moved, "a new file of that name");
         },
         "Destination file is no longer the moved file, not reverted: ", false},
        {"the moved one saved by an editor that renames a new file over it",
         [](const QString&, const QString& moved) {
             const QString saved = moved + QStringLiteral(".new");
             makeFile(saved, "content, edited");
             // The rename puts the saved file in place of the moved one, so the path leads to a
             // different file although the name is unchanged.
             ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(moved).constData()), 0);
         },
         "Destination file is no longer the moved file, not reverted: ", false},
        {"another file at the source, the moved one touched",
         [](const QString& source, const QString& moved) {
             // An edit alone does not block a revert, as the test above shows, so the refusal has
             // to come from the occupied source name.
             appendTo(moved, " edited");
             makeFile(source, "a new file at the old name");
         },
         "Failed to revert file a.txt: ", false},
        {"another file at the source, the moved one gone",
         [](const QString& source, const QString& moved) {
             // With the moved file gone, the empty destination is what gets reported, although the
             // source name is taken as well.
             QFile::remove(moved);
             makeFile(source, "a new file at the old name");
         },
         "Destination file not found: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files.clear();
        const auto a = listed(QStringLiteral("in-%1/a.txt").arg(QString::fromUtf8(c.what).left(18)));
        const auto moved = FileOperationsManager::moveSingleFile(a, files, {}, lookup);
        ASSERT_EQ(moved.recentMoves.size(), 1);
        const QString source = a.file.url.toLocalFile();
        const QString destination = moved.recentMoves[0].destinationURL.toLocalFile();
        c.change(source, destination);
        const QByteArray atSource = contentOf(source);
        const QByteArray atDestination = contentOf(destination);

        const qsizetype linesBefore = log.lines().size();
        const auto single =
            FileOperationsManager::revertSingleFile(a.file.url, moved.updatedFiles, moved.recentMoves);
        const auto all = FileOperationsManager::revertAllFiles(moved.updatedFiles, moved.recentMoves);

        EXPECT_EQ(single.recentMoves.size(), 1);
        EXPECT_EQ(all.recentMoves.size(), 1);
        EXPECT_TRUE(single.updatedFiles[0].isMoved);
        EXPECT_TRUE(all.updatedFiles[0].isMoved);
        EXPECT_EQ(contentOf(source), atSource);
        EXPECT_EQ(contentOf(destination), atDestination);
        EXPECT_EQ(FileOperationsManager::isDestinationEmpty(moved.recentMoves[0]), c.destinationEmpty);
        const QStringList lines = log.lines().mid(linesBefore);
        ASSERT_FALSE(lines.isEmpty());
        // lines[0] comes from the single revert, which runs first. The destination's path is added
        // to the expected text except for the line that begins with Failed, which is matched by
        // its opening only.
        EXPECT_TRUE(lines[0].contains(c.line + (c.line.startsWith("Failed") ? QString() : destination)))
            << lines[0].toStdString();
        // The next case needs both paths free: the destination is the same throughout, and source
        // folders can coincide, since the first 18 characters of the descriptions are not unique.
        QFile::remove(source);
        QFile::remove(destination);
    }
}

// Each file of a supported kind that intake does not take is named in the
// log with its reason; unsupported kinds stay silent, and a missing file is
// taken without a word.
TEST(FileProcessingHelper, LogsEachSkippedFileWithItsReason) {
    test::LogCapture log;
    QTemporaryDir root;
    const QUrl plain = makeFile(root.filePath(QStringLiteral("plain.txt")));
    const QString link = root.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(plain.toLocalFile(), link));
    QDir().mkpath(root.filePath(QStringLiteral("folder.pdf")));
    // A name whose bytes are not UTF-8, as a drop hands it over.
    const QByteArray badName = QFile::encodeName(root.path()) + "/caf\xe9.txt";
    {
        QFile file(QFile::decodeName(badName));
        // Created by the system call with the raw bytes: a lone e9 byte is not valid UTF-8, and a
        // QString path might not carry it to the disk unchanged.
        const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Percent-encoding keeps the raw byte as %E9 in the URL; slashes are left alone so the path
    // keeps its parts.
    QUrl badUrl(QStringLiteral("file://") + QString::fromLatin1(badName.toPercentEncoding("/")));
    ASSERT_TRUE(badUrl.isLocalFile());

    // Seven URLs: plain and gone are taken; the link, the folder, the bad name and the remote URL
    // are refused with a line each; notes.xyz is left out silently.
    const auto files = FileProcessingHelper::extractSupportedFiles(
        {plain, QUrl::fromLocalFile(link), QUrl::fromLocalFile(root.filePath(QStringLiteral("folder.pdf"))),
         badUrl, QUrl::fromLocalFile(root.filePath(QStringLiteral("gone.txt"))),
         QUrl::fromLocalFile(root.filePath(QStringLiteral("notes.xyz"))),
         QUrl(QStringLiteral("https://example.org/report.pdf"))});

    EXPECT_EQ(names(files), (QStringList{"plain.txt", "gone.txt"}));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    for (const char* reason :
         {"it is a symbolic link", "it is a folder", "its name is not valid UTF-8", "it is not a local file"}) {
        EXPECT_EQ(lines.filter(QString::fromUtf8(reason)).size(), 1) << reason;
    }
    EXPECT_EQ(lines.filter(link).size(), 1);
    EXPECT_TRUE(lines.filter(QStringLiteral("notes.xyz")).isEmpty());
    // Refusals for safety are system events; nothing logs under FileProcessing.
    EXPECT_EQ(lines.filter(QStringLiteral("[System] Skipped ")).size(), 4) << lines.join('\n').toStdString();
}

}  // namespace
