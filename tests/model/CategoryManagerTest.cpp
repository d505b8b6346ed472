/*
 * Drives CategoryManager against a real categories file in a temporary home and checks the list it
 * shows, the file's bytes and the backups beside it. A typical test writes a file, loads it
 * through a manager, runs one change and reads the file back on its own path, so that memory and
 * disk are compared separately. Rewriting the file behind a loaded manager plays the part of
 * another process. The later tests make writes fail with taken names, file-size limits and a
 * forked child, to show that a reset loses no user data. Flush observers, limits and naming hooks
 * are process-wide and must be undone within each test.
 */
#include "model/CategoryDefaults.h"
#include "model/CategoryManager.h"
#include "platform/SafeFileMove.h"
#include "support/TestSupport.h"
#include "StorageTestHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace sorvane;
using namespace sorvane::test;
using Kind = CategoryManagerError::Kind;

namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own home and no
// categories file unless it writes one. The home is declared first and therefore still exists
// while the log capture is destroyed.
class CategoryManagerTest : public ::testing::Test {
protected:
    TemporaryHome home;
    LogCapture logs;

    QString cachePath() const { return home.appDataDir() + QStringLiteral("/categories.json"); }
    QString documents() const { return home.home() + QStringLiteral("/Documents"); }
    // This goes past the manager on purpose: after a load it acts as a change made by another
    // process.
    void writeFile(const QList<Category>& list) {
        writeBytes(cachePath(), CategoryCoding::encodeDocument(list));
    }
    // Decodes afresh from disk on each call and throws if the file is not a valid document, so it
    // also proves that the file is readable.
    QList<Category> fileContent() { return CategoryCoding::decodeDocument(readBytes(cachePath())); }
};

// Only CategoryManagerError is turned into a kind. No error gives an empty optional, which equals
// no kind, and other exceptions pass through and fail the test.
template <typename Fn>
std::optional<Kind> managerErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const CategoryManagerError& error) {
        return error.kind();
    }
    return std::nullopt;
}

QStringList defaultNames() {
    QStringList names;
    for (const auto& builtIn : CategoryDefaults::getDefaultCategories()) names.append(builtIn.name);
    return names;
}

}  // namespace

TEST(CategoryManagerErrorTest, DescriptionsAreExact) {
    const std::vector<std::pair<Kind, const char*>> cases = {
        {Kind::cacheUnavailable, "Category cache is not available"},
        {Kind::invalidName, "Category name cannot be empty"},
        {Kind::invalidPath, "Category path cannot be empty"},
        {Kind::invalidDescriptions, "Category descriptions cannot be empty"},
        {Kind::duplicateName, "A category with this name already exists"},
        {Kind::categoryNotFound, "Category not found"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(CategoryManagerError(kind).description(), QString::fromUtf8(text));
    }
}

TEST_F(CategoryManagerTest, FirstRunWritesTheCoreDefaults) {
    CategoryManager manager;
    // The spy has to be connected before the load starts. Two signals are expected, one when
    // loading begins and one when it ends.
    QSignalSpy loading(&manager, &CategoryManager::isLoadingChanged);
    runTask(manager.loadCategories());
    EXPECT_FALSE(manager.isLoading());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_EQ(namesOf(manager.categories()), defaultNames());
    for (const Category& category : manager.categories()) {
        EXPECT_EQ(category.embeddingStatus, Category::EmbeddingStatus::pending);
        EXPECT_TRUE(category.embeddings.empty());
        EXPECT_EQ(category.path, documents() + QLatin1Char('/') + category.name);
    }
    // The defaults must be on disk after the load and not only in memory, otherwise the next start
    // would count as a first run again.
    EXPECT_EQ(namesOf(fileContent()), defaultNames());
}

TEST_F(CategoryManagerTest, ExistingListsAreAdoptedAsTheyAre) {
    // A file with an empty array is a list the user emptied, which differs from having no file.
    // The defaults must not come back.
    writeFile({});
    CategoryManager manager;
    runTask(manager.loadCategories());
    EXPECT_TRUE(manager.categories().isEmpty());
    EXPECT_TRUE(fileContent().isEmpty());
}

TEST_F(CategoryManagerTest, EmptyPathsAreRepairedAndSaved) {
    Category noPath = readyCategory(QStringLiteral("Taxes"));
    // Only the missing folder is filled in, with the default below Documents. The entry beside it
    // has a folder and must keep it.
    noPath.path.clear();
    writeFile({readyCategory(QStringLiteral("Kept")), noPath});
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    CategoryManager manager;
    runTask(manager.loadCategories());
    const QList<Category> saved = fileContent();
    EXPECT_EQ(saved[0].path, QStringLiteral("/srv/Kept"));
    EXPECT_EQ(saved[1].path, documents() + QStringLiteral("/Taxes"));
    // A repaired folder does not touch the meaning of the category, so its learned vectors remain
    // valid and the status stays ready.
    EXPECT_EQ(saved[1].embeddingStatus, Category::EmbeddingStatus::ready);
    for (const Category& category : saved) EXPECT_GE(category.updatedAt, before);
}

TEST_F(CategoryManagerTest, WithoutFileAccessEveryOperationSaysCacheUnavailable) {
    // A regular file stands where a parent directory is needed, so no folder can be created below
    // it. Unlike removed permissions, this also stops a root user.
    writeBytes(home.dataHome() + QStringLiteral("/blocker"), "file");
    // The variable must be set before the manager is built, because the constructor already tries
    // to set up the cache.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.dataHome() + QStringLiteral("/blocker")));
    CategoryManager manager;
    // The constructor logs the failure and does not throw. The error reaches the caller only with
    // the first operation.
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to initialize CategoryManager cache: ")));
    EXPECT_EQ(managerErrorOf([&] { runTask(manager.loadCategories()); }), Kind::cacheUnavailable);
    // The loading flag must fall on the error path too, or the page would show a load that never
    // ends.
    EXPECT_FALSE(manager.isLoading());
    // A reset writes no backup, reports the missing cache and shows no list it could not save.
    manager.setCategories({makeCategory(QStringLiteral("Mine"))});
    EXPECT_EQ(managerErrorOf([&] { runTask(manager.resetToDefaults()); }), Kind::cacheUnavailable);
    EXPECT_EQ(namesOf(manager.categories()), QStringList{QStringLiteral("Mine")});
}

// A file that cannot be read is never replaced by an edit made on a list that is not the file's.
TEST_F(CategoryManagerTest, UnreadableFileIsProtected) {
    // This is well-formed JSON, but the status "Ready" with a capital letter is unknown, so the
    // decoder rejects the document. The user's category is still in there, which is why the bytes
    // matter.
    const QByteArray garbage = R"([{"name":"Mine","descriptions":["x"],"embeddingStatus":"Ready"}])";
    writeBytes(cachePath(), garbage);
    CategoryManager manager;
    try {
        runTask(manager.loadCategories());
        FAIL() << "load should fail";
    } catch (const CategoryCacheError& error) {
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("Failed to load categories cache: ")));
    }
    EXPECT_FALSE(manager.isLoading());
    EXPECT_TRUE(manager.categories().isEmpty());

    // The list in memory is empty after the failed load. Saving it with the new entry would
    // replace the user's file by a single category, so the add must fail as well.
    EXPECT_THROW(runTask(manager.addCategory(QStringLiteral("New"), QStringLiteral("a sentence"),
                                             QStringLiteral("~/New"))),
                 CategoryCacheError);
    EXPECT_EQ(readBytes(cachePath()), garbage);
    EXPECT_TRUE(manager.categories().isEmpty());

    // A reset replaces it, but only after its bytes were set aside.
    runTask(manager.resetToDefaults());
    EXPECT_EQ(namesOf(fileContent()), defaultNames());
    // Bytes that cannot be decoded cannot be written in the usual backup form. They are set aside
    // raw, under a different prefix from the .bak- files.
    const QStringList backups =
        filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.migration-backup-"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readBytes(home.appDataDir() + QLatin1Char('/') + backups[0]), garbage);
    // Afterwards the list is the file's again and edits work.
    runTask(manager.addCategory(QStringLiteral("New"), QStringLiteral("a sentence"), QStringLiteral("/srv/n")));
    // The reset wrote 7 defaults and the add appended one.
    EXPECT_EQ(fileContent().size(), 8);
}

TEST_F(CategoryManagerTest, AddChecksInputsInOrder) {
    writeFile({makeCategory(QStringLiteral("Taxes"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    struct Case {
        QString name;
        QStringList descriptions;
        QString path;
        Kind expected;
    };
    // Each case breaks the expected rule and often later ones too, which fixes the order: name,
    // path, descriptions, duplicate. The first is wrong in all three inputs and must still report
    // the name.
    const std::vector<Case> cases = {
        {QStringLiteral("  \n"), {}, QString(), Kind::invalidName},
        {QStringLiteral("X"), {}, QStringLiteral(" \t"), Kind::invalidPath},
        {QStringLiteral("X"), {}, QStringLiteral("/p"), Kind::invalidDescriptions},
        {QStringLiteral("X"),
         {QStringLiteral("ok"), QStringLiteral("  ")},
         QStringLiteral("/p"),
         Kind::invalidDescriptions},
        {QStringLiteral("Taxes"), {QStringLiteral("ok")}, QStringLiteral("/p"), Kind::duplicateName},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(managerErrorOf([&] { runTask(manager.addCategory(c.name, c.descriptions, c.path)); }),
                  c.expected)
            << c.name.toStdString();
    }
    // The text form is split into lines before it is checked. Here only blank lines are left, so
    // it counts as having no descriptions.
    EXPECT_EQ(
        managerErrorOf([&] {
            runTask(manager.addCategory(QStringLiteral("X"), QStringLiteral("\n \r\n"), QStringLiteral("/p")));
        }),
        Kind::invalidDescriptions);
    // None of the rejected adds may have reached the file.
    EXPECT_EQ(fileContent().size(), 1);

    // The text splits at CRLF, LF and the Unicode line separator. Each line is trimmed and blank
    // ones are dropped, which leaves three sentences. The name differs from "Taxes" in case alone
    // and is therefore no duplicate.
    runTask(manager.addCategory(QStringLiteral("taxes"), QStringLiteral(" First \r\n\n  \nSecond\u2028Third "),
                                QStringLiteral("~/Lower")));
    const Category added = manager.categories().last();
    EXPECT_EQ(added.descriptions, (QStringList{"First", "Second", "Third"}));
    // An add expands the leading tilde to the home folder before it stores the path.
    EXPECT_EQ(added.path, home.home() + QStringLiteral("/Lower"));
    EXPECT_EQ(added.embeddingStatus, Category::EmbeddingStatus::pending);
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"Taxes", "taxes"}));
}

TEST_F(CategoryManagerTest, UpdateDecidesWhatBecomesOfTheVectors) {
    // This entry has a leftover vector despite its failed status, so that the test can see whether
    // an update clears it.
    Category failed = makeCategory(QStringLiteral("Failed"), {QStringLiteral("x")},
                                   Category::EmbeddingStatus::failed, {{1.f}});
    writeFile({readyCategory(QStringLiteral("Ready")), failed, readyCategory(QStringLiteral("Other"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    // Name and sentences stay the same and only the folder changes. The vectors depend on the text
    // and not on the folder, so they stay valid and the status stays ready.
    runTask(manager.updateCategory(QStringLiteral("Ready"), QStringLiteral("Ready"),
                                   QStringList{QStringLiteral("about it")}, QStringLiteral("~/Moved")));
    Category c = *manager.getCategory(QStringLiteral("Ready"));
    EXPECT_EQ(c.embeddingStatus, Category::EmbeddingStatus::ready);
    EXPECT_FALSE(c.embeddings.empty());
    EXPECT_EQ(c.path, QStringLiteral("~/Moved"));  // stored as given
    EXPECT_GE(c.updatedAt, before);

    // A new name makes the vectors out of date, so the status goes back to pending. The old
    // vectors are kept in the meantime.
    runTask(manager.updateCategory(QStringLiteral("Ready"), QStringLiteral("Renamed"),
                                   QStringLiteral("about it"), QStringLiteral("/p")));
    c = *manager.getCategory(QStringLiteral("Renamed"));
    EXPECT_EQ(c.embeddingStatus, Category::EmbeddingStatus::pending);
    EXPECT_FALSE(c.embeddings.empty());

    // New sentences do more than a new name: the old vectors are thrown away and the status
    // changes from failed to pending.
    runTask(manager.updateCategory(QStringLiteral("Failed"), QStringLiteral("Failed"),
                                   QStringLiteral("new text"), QStringLiteral("/p")));
    c = *manager.getCategory(QStringLiteral("Failed"));
    EXPECT_EQ(c.embeddingStatus, Category::EmbeddingStatus::pending);
    EXPECT_TRUE(c.embeddings.empty());

    // The new name belongs to another entry. Keeping one's own name, as in the first update, is no
    // duplicate.
    EXPECT_EQ(managerErrorOf([&] {
                  runTask(manager.updateCategory(QStringLiteral("Renamed"), QStringLiteral("Other"),
                                                 QStringLiteral("x"), QStringLiteral("/p")));
              }),
              Kind::duplicateName);
    EXPECT_EQ(managerErrorOf([&] {
                  runTask(manager.updateCategory(QStringLiteral("Missing"), QStringLiteral("M"),
                                                 QStringLiteral("x"), QStringLiteral("/p")));
              }),
              Kind::categoryNotFound);
    // A rename keeps the entry's place in the list, and the two refused updates changed nothing on
    // disk.
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"Renamed", "Failed", "Other"}));
}

TEST_F(CategoryManagerTest, DeleteRemovesTheFirstOfThatName) {
    writeFile({makeCategory(QStringLiteral("A")), makeCategory(QStringLiteral("B"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    runTask(manager.deleteCategory(QStringLiteral("A")));
    EXPECT_EQ(namesOf(fileContent()), QStringList{"B"});
    // The first call removed the only entry of that name, so a repeated delete reports an error
    // and does not pass silently.
    EXPECT_EQ(managerErrorOf([&] { runTask(manager.deleteCategory(QStringLiteral("A"))); }),
              Kind::categoryNotFound);
}

// Another process (a second instance, the classification side) changes the
// file while the page is open: each change of the page goes into the file's
// list as it is then, and the page shows that list.
TEST_F(CategoryManagerTest, ChangesGoIntoTheFilesCurrentList) {
    writeFile({makeCategory(QStringLiteral("A")), makeCategory(QStringLiteral("B"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    // Names are sorted for the comparison because the shown order need not be the file's order.
    // Only membership is checked for the page.
    const auto shownNames = [&] {
        QStringList names = namesOf(manager.categories());
        names.sort();
        return names;
    };

    // Elsewhere: B deleted, C added, A's vectors learned.
    writeFile({readyCategory(QStringLiteral("A")), makeCategory(QStringLiteral("C"))});
    runTask(manager.addCategory(QStringLiteral("D"), QStringLiteral("a sentence"), QStringLiteral("/srv/d")));
    // B was still in the manager's memory when D was added. Saving that memory would have brought
    // B back and lost C.
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"A", "C", "D"}));
    EXPECT_EQ(shownNames(), (QStringList{"A", "C", "D"}));

    // A new folder for A keeps the vectors the file now holds.
    runTask(manager.updateCategory(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("about it"),
                                   QStringLiteral("/srv/new")));
    const Category a = fileContent().first();
    EXPECT_EQ(a.path, QStringLiteral("/srv/new"));
    // The manager loaded A without vectors. The ready status and the vectors can only come from
    // the file as another process left it.
    EXPECT_EQ(a.embeddingStatus, Category::EmbeddingStatus::ready);
    EXPECT_FALSE(a.embeddings.empty());

    // Elsewhere: E added, C renamed to F; the page still shows C.
    QList<Category> list = fileContent();
    // Index 1 is C, as the file holds A, C and D at this point.
    list[1].name = QStringLiteral("F");
    list.append(makeCategory(QStringLiteral("E")));
    writeFile(list);
    const QByteArray before = readBytes(cachePath());
    EXPECT_EQ(managerErrorOf([&] {
                  runTask(manager.updateCategory(QStringLiteral("C"), QStringLiteral("C2"), QStringLiteral("x"),
                                                 QStringLiteral("/p")));
              }),
              Kind::categoryNotFound);
    // A refused update must not write at all, not even the same list in another layout, hence the
    // comparison of bytes.
    EXPECT_EQ(readBytes(cachePath()), before);
    // The failed call still brings the page up to date: C disappears and E and F appear, so the
    // user sees why the name was not found.
    EXPECT_EQ(shownNames(), (QStringList{"A", "D", "E", "F"}));

    runTask(manager.deleteCategory(QStringLiteral("D")));
    EXPECT_EQ(namesOf(fileContent()), (QStringList{"A", "F", "E"}));
    EXPECT_EQ(shownNames(), (QStringList{"A", "E", "F"}));
}

TEST_F(CategoryManagerTest, ResetKeepsVectorsOfUnchangedDefaultsAndWritesIsoBackup) {
    const auto defaults = CategoryDefaults::getDefaultCategories();
    QList<Category> list;
    for (const auto& builtIn : defaults) {
        // Sentences equal to the built-in ones are what entitles an entry to keep its vectors. The
        // custom folder shows that a different path does not count as an edit.
        Category category = readyCategory(builtIn.name, 0.2f, builtIn.descriptions);
        category.path = QStringLiteral("/srv/custom");
        list.append(category);
    }
    // The edited entry is the counterpart: its vectors were learned from other text, so the reset
    // has to start it again as pending without vectors.
    list[1].descriptions = {QStringLiteral("edited")};
    list.append(readyCategory(QStringLiteral("Mine")));
    writeFile(list);

    CategoryManager manager;
    runTask(manager.loadCategories());
    runTask(manager.resetToDefaults());

    const QList<Category> saved = fileContent();
    EXPECT_EQ(namesOf(saved), defaultNames());
    EXPECT_EQ(saved[0].embeddingStatus, Category::EmbeddingStatus::ready);
    EXPECT_FALSE(saved[0].embeddings.empty());
    EXPECT_EQ(saved[1].embeddingStatus, Category::EmbeddingStatus::pending);
    EXPECT_TRUE(saved[1].embeddings.empty());
    // The folders go back to the defaults even where the vectors were kept.
    for (const Category& category : saved)
        EXPECT_EQ(category.path, documents() + QLatin1Char('/') + category.name);

    const QStringList backups = filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-"));
    ASSERT_EQ(backups.size(), 1);
    // The stamp has 17 characters, for example 2020-01-01-000000: 10 for the date, a hyphen and 6
    // for the time.
    EXPECT_EQ(backups[0].size(), QStringLiteral("categories.json.bak-").size() + 17);
    const QJsonArray backup =
        QJsonDocument::fromJson(readBytes(home.appDataDir() + QLatin1Char('/') + backups[0])).array();
    ASSERT_EQ(backup.size(), list.size());
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    // The seven defaults take indexes 0 to 6, so index 7 is the user's own category, which exists
    // only in the backup after the reset.
    EXPECT_TRUE(iso.match(backup[7].toObject().value(QStringLiteral("updatedAt")).toString()).hasMatch());
    EXPECT_EQ(backup[7].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Mine"));

    // Resetting an empty list writes no backup.
    manager.setCategories({});
    // The first reset's backup is removed, so that any file found below must come from the second
    // one.
    for (const QString& name : filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-"))) {
        QFile::remove(home.appDataDir() + QLatin1Char('/') + name);
    }
    runTask(manager.resetToDefaults());
    EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-")).isEmpty());
    // The same default was ready after the first reset. With the list emptied there are no vectors
    // to carry over, so it starts as pending.
    EXPECT_EQ(fileContent()[0].embeddingStatus, Category::EmbeddingStatus::pending);
}

TEST_F(CategoryManagerTest, DefaultFolderNeverLeavesDocuments) {
    // A slash in a name is allowed and gives a nested folder, as long as the result stays below
    // Documents.
    EXPECT_EQ(CategoryManager::generateDefaultPath(QStringLiteral("Work/Projects")),
              documents() + QStringLiteral("/Work/Projects"));
    const QString escaped = CategoryManager::generateDefaultPath(QStringLiteral("../../.ssh"));
    // cleanPath resolves the ".." parts before the comparison, since the raw text could begin with
    // the right prefix and still lead out. The slash at the end of the prefix rules out a sibling
    // such as Documents2.
    EXPECT_TRUE(QDir::cleanPath(escaped).startsWith(documents() + QLatin1Char('/'))) << escaped.toStdString();
}

// The reset backup reaches the disk, with its folder entry, before the reset's
// save starts replacing the categories file: after a crash it holds the old list.
TEST_F(CategoryManagerTest, ResetBackupIsOnDiskBeforeTheFileIsReplaced) {
    writeFile({readyCategory(QStringLiteral("Mine"))});
    CategoryManager manager;
    runTask(manager.loadCategories());

    // The observer notes each flushed path in order, which is the only trace of the sequence once
    // the reset is done.
    QStringList flushed;
    CategoryCacheManager::setFlushObserverForTesting([&](const QString& path) { flushed.append(path); });
    runTask(manager.resetToDefaults());
    // The observer is static and refers to a local variable, so it must be cleared before this
    // test ends.
    CategoryCacheManager::setFlushObserverForTesting({});

    const QStringList backups = filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-"));
    ASSERT_EQ(backups.size(), 1);
    const QString backup = home.appDataDir() + QLatin1Char('/') + backups[0];
    const qsizetype backupFlushed = flushed.indexOf(backup);
    // The search starts after the backup's entry because the folder may be flushed at other times
    // too. Only a flush after the backup makes its new name durable.
    const qsizetype folderFlushed = flushed.indexOf(home.appDataDir(), backupFlushed + 1);
    // The save writes a temporary file first and then replaces the categories file with it, so
    // this flush marks the start of the replacement.
    const qsizetype temporaryFlushed = flushed.indexOf(cachePath() + QStringLiteral(".tmp"));
    ASSERT_GE(backupFlushed, 0) << flushed.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(folderFlushed, backupFlushed);
    EXPECT_GT(temporaryFlushed, folderFlushed);
    // The backup holds the user's categories and folders, so neither group nor others may read it.
    EXPECT_EQ(QFile(backup).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// A reset drops what the file holds, so its backup keeps the categories that
// another process added after this page read the file.
TEST_F(CategoryManagerTest, ResetBackupKeepsWhatAnotherProcessAdded) {
    writeFile({readyCategory(QStringLiteral("Mine"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    // The manager has loaded only "Mine" and knows nothing of this addition. The backup must
    // therefore be made from the file and not from the list in memory.
    QList<Category> onDisk = fileContent();
    onDisk.append(readyCategory(QStringLiteral("Added elsewhere")));
    writeFile(onDisk);

    runTask(manager.resetToDefaults());

    const QStringList backups = filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-"));
    ASSERT_EQ(backups.size(), 1);
    const QJsonArray backup =
        QJsonDocument::fromJson(readBytes(home.appDataDir() + QLatin1Char('/') + backups[0])).array();
    QStringList names;
    for (const QJsonValue& entry : backup) names << entry.toObject().value(QStringLiteral("name")).toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Mine"), QStringLiteral("Added elsewhere")}));
}

// Two resets within one second: the second backup holds the defaults the first
// reset wrote, and must not replace the first backup, the user's own list.
TEST_F(CategoryManagerTest, ResetsInTheSameSecondKeepEveryBackup) {
    writeFile({readyCategory(QStringLiteral("Mine"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    // The stamp is taken before the resets and compared afterwards. If it changed, the two backups
    // may have different names anyway and the test would prove nothing.
    const QString stamp = CategoryCacheManager::backupStamp();
    runTask(manager.resetToDefaults());
    runTask(manager.resetToDefaults());
    if (CategoryCacheManager::backupStamp() != stamp) GTEST_SKIP() << "the clock passed a second boundary";

    const QStringList backups = filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-"));
    ASSERT_EQ(backups.size(), 2) << backups.join(QLatin1Char(' ')).toStdString();
    bool userListKept = false;
    for (const QString& name : backups) {
        const QJsonArray list =
            QJsonDocument::fromJson(readBytes(home.appDataDir() + QLatin1Char('/') + name)).array();
        // One entry called "Mine" identifies the user's list, as the other backup holds the seven
        // defaults.
        if (list.size() == 1 &&
            list[0].toObject().value(QStringLiteral("name")).toString() == QStringLiteral("Mine"))
            userListKept = true;
    }
    EXPECT_TRUE(userListKept);
}

// A reset whose save fails (the temporary file's name is taken by a folder)
// changes nothing: the file, the list shown and no backup left behind.
TEST_F(CategoryManagerTest, AResetWhoseSaveFailsLeavesNoBackup) {
    writeFile({readyCategory(QStringLiteral("Mine"))});
    const QByteArray before = readBytes(cachePath());
    CategoryManager manager;
    runTask(manager.loadCategories());
    // A folder cannot be opened as a file for writing, so the save fails after the backup has
    // already been written.
    ASSERT_TRUE(QDir().mkpath(cachePath() + QStringLiteral(".tmp")));

    EXPECT_THROW(runTask(manager.resetToDefaults()), CategoryCacheError);
    EXPECT_EQ(readBytes(cachePath()), before);
    // The shown list changes only after a successful save. Otherwise the page would show defaults
    // that are not on disk.
    EXPECT_EQ(namesOf(manager.categories()), QStringList{QStringLiteral("Mine")});
    EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-")).isEmpty());
}

namespace {

// Lets this process write files of at most `bytes` bytes, as a full disk
// would: a write past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, since a write in between would otherwise
    // end the process. The limit counts for the whole process, test output to a file included, so
    // an object of this class should live only briefly.
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit is lowered. A process without privileges may raise it again up to
        // the hard limit, which the destructor depends on.
        limited.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // The reverse order matters: the limit is lifted first, and only then may the signal act
    // again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // Tests must ask for this before they expect a failure, because without the limit the writes
    // would simply succeed.
    bool active() const { return active_; }

private:
    // The values found at construction, which the destructor puts back unchanged.
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

}  // namespace

// A backup that cannot be written whole is not left half-written under a
// backup's name, and the reset it was for changes nothing.
TEST_F(CategoryManagerTest, ABackupWhoseWriteFailsIsRemoved) {
    QList<Category> list;
    // Eight entries with 1000 characters each make a backup of more than 8000 bytes, well over the
    // 4096 allowed below.
    const QStringList longText = {QString(1000, QLatin1Char('d'))};
    for (int i = 0; i < 8; ++i) list.append(readyCategory(QStringLiteral("Mine %1").arg(i), 0.5f, longText));
    writeFile(list);
    const QByteArray before = readBytes(cachePath());
    CategoryManager manager;
    runTask(manager.loadCategories());
    const QString direct = home.appDataDir() + QStringLiteral("/direct.bak");
    {
        // The limit is bound to this block so that the checks after it run without restriction.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        // The direct call shows that the write function cleans up by itself, without help from the
        // reset.
        EXPECT_THROW(CategoryCacheManager::writeFileDurably(direct, QByteArray(8192, 'x')), StorageFileError);
        // The backup is the first write past the limit.
        try {
            runTask(manager.resetToDefaults());
            ADD_FAILURE() << "the reset did not fail";
        } catch (const StorageFileError& error) {
            // The name in the message proves that the backup failed and not the later save of the
            // categories file, which would be too long as well.
            EXPECT_TRUE(error.description().contains(QStringLiteral(".bak-")))
                << error.description().toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(direct));
    EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json.bak-")).isEmpty());
    // Names beginning with a dot are the hidden copies under which a backup is written first. An
    // ordinary write error must remove those too.
    EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral(".")).isEmpty());
    EXPECT_EQ(readBytes(cachePath()), before);
    EXPECT_EQ(manager.categories().size(), 8);
}

// A durable write removes only what it wrote: a file already standing at its
// path is neither truncated nor removed when the write fails.
TEST_F(CategoryManagerTest, ADurableWriteLeavesAFileItDidNotCreate) {
    const QString path = home.appDataDir() + QStringLiteral("/someone-else.bak");
    // No manager is built in this test, so the folder has to be created here.
    ASSERT_TRUE(QDir().mkpath(home.appDataDir()));
    {
        // The block closes the file, which brings its content to disk before the limit applies.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    // The content is twice the limit, so this write cannot succeed whatever happens with the
    // existing name.
    EXPECT_THROW(CategoryCacheManager::writeFileDurably(path, QByteArray(8192, 'x')), StorageFileError);
    EXPECT_EQ(readBytes(path), QByteArray("kept"));
}

namespace {

namespace fileHooks = SafeFileMove::testing;

// How a file system lets a backup take its name.
enum class Naming { noReplaceRename, hardLink, plainRename };

// Which naming the forked writer below uses, and whether it lowers its
// file-size limit as the naming begins.
Naming g_naming = Naming::noReplaceRename;
// Both settings are globals because the hooks receive nothing but the two paths. The child gets
// its copy at the fork, so they must be set before it.
bool g_limitAtNaming = false;

// For the forked child only: the hard limit is lowered too, and a process without privileges
// cannot raise that again. Exit code 2 tells a failed setup from an exception, which gives 3.
void limitFileSize() {
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
}

// Every naming path starts with a no-replace rename.
int renameOrNot(const char* from, const char* to) {
    // The limit falls when the copy is complete but not yet named. A write after this point would
    // end the child.
    if (g_limitAtNaming) limitFileSize();
    if (g_naming == Naming::noReplaceRename) return fileHooks::realRenameNoReplace(from, to);
    errno = EINVAL;  // as a file system without the call says
    return -1;
}

// The second way to take a name, tried when the rename is refused. If this is refused too, a plain
// rename is left.
int linkOrNot(const char* from, const char* to) {
    if (g_naming == Naming::hardLink) return fileHooks::realLink(from, to);
    errno = EPERM;  // as FAT says
    return -1;
}

}  // namespace

// A process that dies while it writes a backup (here by the signal of a
// write past its file-size limit, whose default action ends it) leaves
// nothing under the backup's name: the copy appears whole or not at all,
// however the file system lets it take its name. Once written, naming it
// writes nothing, so a limit that comes only then ends nothing. The hidden
// leftover is no backup's name, and the next backup takes its place.
TEST_F(CategoryManagerTest, ABackupCutOffByACrashIsNeverUnderItsName) {
    ASSERT_TRUE(QDir().mkpath(home.appDataDir()));
    // Twice the limit, so the child is stopped in the middle of the content.
    const QByteArray bytes(8192, 'x');
    const struct {
        const char* name;
        Naming naming;
    } namings[] = {
        {"no-replace rename", Naming::noReplaceRename},
        {"hard link", Naming::hardLink},
        {"plain rename", Naming::plainRename},
    };
    for (const auto& n : namings) {
        for (const bool limitAtNaming : {false, true}) {
            SCOPED_TRACE(std::string(n.name) +
                         (limitAtNaming ? ", limit at the naming" : ", limit from the start"));
            // The name is a valid backup name with a fixed stamp, so all rounds compete for the
            // same path.
            const QString path = home.appDataDir() + QStringLiteral("/categories.json.bak-2020-01-01-000000");
            g_naming = n.naming;
            g_limitAtNaming = limitAtNaming;
            // The hooks last for one round and are in place before the fork, so the child inherits
            // them.
            const fileHooks::ScopedHooks naming({renameOrNot, linkOrNot});
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Signal settings are inherited through a fork. If the signal were ignored, the
                // write would fail with an error, and the cleanup would run instead of the process
                // dying.
                std::signal(SIGXFSZ, SIG_DFL);
                if (!limitAtNaming) limitFileSize();
                // The child must leave by _exit on both paths. A return or an escaping exception
                // would run the fixture's cleanup and further tests in a second process.
                try {
                    CategoryCacheManager::writeFileDurably(path, bytes);
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // Here the content was complete before the limit came, so the child has to end
            // normally and the file must have its full length.
            if (limitAtNaming) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
                EXPECT_TRUE(readBytes(path) == bytes) << "cut off at " << QFileInfo(path).size() << " bytes";
            } else {
                // The child must have died by the signal itself. An exit with code 3 would mean
                // that it caught an error, and the crash would not have been tested.
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "child status " << status;
                EXPECT_FALSE(QFileInfo::exists(path)) << "cut off at " << QFileInfo(path).size() << " bytes";
                EXPECT_TRUE(filesStartingWith(home.appDataDir(), QStringLiteral("categories.json")).isEmpty());

                g_limitAtNaming = false;
                // The parent never had the limit, so this write succeeds. It also has to cope with
                // the hidden copy that the dead child left.
                CategoryCacheManager::writeFileDurably(path, QByteArray("whole"));
                EXPECT_EQ(readBytes(path), QByteArray("whole"));
            }
            // Hidden files are listed too, so a leftover copy would show up beside the backup.
            EXPECT_EQ(QDir(home.appDataDir()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')),
                      QFileInfo(path).fileName());
            // The next round needs the name free again.
            QFile::remove(path);
        }
    }
}

// A backup that outlives a failed save (it cannot be removed) is named in
// the log, so that the user can tell it from a good one.
TEST_F(CategoryManagerTest, ABackupLeftAfterAFailedSaveIsLogged) {
    writeFile({readyCategory(QStringLiteral("Mine"))});
    CategoryManager manager;
    runTask(manager.loadCategories());
    ASSERT_TRUE(QDir().mkpath(cachePath() + QStringLiteral(".tmp")));  // the save fails
    // Once written, the backup's name is taken by a folder that cannot simply be removed.
    QString backup;
    // The observer runs between the writing of the backup and the save that fails, which is just
    // when the backup can be made impossible to remove.
    CategoryCacheManager::setFlushObserverForTesting([&](const QString& path) {
        // Other flushes, such as that of the folder, are reported here as well and must be left
        // alone.
        if (!QFileInfo(path).fileName().startsWith(QStringLiteral("categories.json.bak-"))) return;
        backup = path;
        QFile::remove(path);
        // The inner folder matters: an empty folder could still be removed, one with content
        // cannot be removed by a simple call.
        QDir().mkpath(path + QStringLiteral("/inside"));
    });
    EXPECT_THROW(runTask(manager.resetToDefaults()), CategoryCacheError);
    CategoryCacheManager::setFlushObserverForTesting({});
    // Without this check the test could pass on to the log with an empty path when the observer
    // never saw a backup.
    ASSERT_FALSE(backup.isEmpty());
    // The line must appear exactly once and carry the full path, so that the user can find the
    // file it speaks of.
    EXPECT_EQ(logs.lines()
                  .filter(QStringLiteral("[System] The reset's backup ") + backup +
                          QStringLiteral(" was left behind after the failed save"))
                  .size(),
              1)
        << logs.lines().join('\n').toStdString();
}
