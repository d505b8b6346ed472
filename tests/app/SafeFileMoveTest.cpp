/*
 * Tests that moving a file either succeeds whole or leaves the source in place with nothing of its
 * own at the target. Each test builds temporary folders, installs a set of replaced system calls
 * through ScopedHooks, calls SafeFileMove::moveFile and then inspects both folders. The
 * replacement calls are plain functions, so they get their paths from file-level g_ variables,
 * which a test must set before the move and which hold encoded path bytes. The fixture repeats its
 * tests for each way a move can go, and tests that need a second file system skip themselves when
 * there is none.
 */
#include "platform/SafeFileMove.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sorvane;
namespace hooks = sorvane::SafeFileMove::testing;

namespace {

// Truncates a file that already exists. A failed ASSERT returns from this helper only, so the
// calling test goes on with its next line.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// The marker text lets a comparison tell an absent file from an empty one, which would read as no
// bytes.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// EINVAL is how rename reports a flag that the file system does not support, so the mover sees a
// missing no-replace rename rather than a real failure.
int failWithInvalid(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

// EPERM is what link() gives on file systems that have no hard links.
int failWithPermission(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// Refuses to remove exactly one path; everything else goes through.
std::string g_undeletable;
// The comparison is byte for byte, so g_undeletable must hold the path exactly as the mover passes
// it on.
int unlinkExceptUndeletable(const char* path) {
    if (g_undeletable == path) {
        errno = EACCES;
        return -1;
    }
    return hooks::realUnlink(path);
}

// Puts a stranger's file at the target just before the final naming.
std::string g_intruder;
int renameAfterIntruder(const char* from, const char* to) {
    if (g_intruder == to) {
        QFile file(QString::fromStdString(g_intruder));
        // NewOnly refuses an existing file, so the intruder is created at most once and an earlier
        // target is not overwritten.
        if (file.open(QIODevice::NewOnly)) file.write("intruder");
    }
    return hooks::realRenameNoReplace(from, to);
}

// Hidden entries have to be listed, because partial copies have names that begin with a dot.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool sameDevice(const QString& a, const QString& b) {
    struct stat sa {}, sb {};
    // A failed stat counts as the same device, so the caller skips its test instead of running it
    // without knowing that the devices differ.
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return true;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return true;
    return sa.st_dev == sb.st_dev;
}

// A fresh folder on a file system other than `root`'s, or none when the
// machine has no second one at /dev/shm.
std::unique_ptr<QTemporaryDir> folderOnOtherDevice(const QTemporaryDir& root) {
    // The folder and its contents go when the returned pointer is destroyed, so the test must keep
    // the pointer until its last check.
    auto other = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/sorvane-move-XXXXXX"));
    if (!other->isValid() || sameDevice(other->path(), root.path())) return nullptr;
    return other;
}

// The first three routes stay on one file system. The two fallbacks come from failing hooks, while
// crossDevice comes from where the target folder lies.
enum class Route { nativeRename, linkFallback, copyFallback, crossDevice };

// The hooks that send a move down the route's fallback.
hooks::Hooks routeHooks(Route route) {
    hooks::Hooks h;
    // The copy fallback needs both failures: with only the rename failing, the link would succeed
    // and the move would end as linkFallback.
    if (route == Route::linkFallback || route == Route::copyFallback) h.renameNoReplace = failWithInvalid;
    if (route == Route::copyFallback) h.link = failWithPermission;
    return h;
}

// These names end the test names, where gtest accepts only letters, digits and underscores.
std::string routeName(const ::testing::TestParamInfo<Route>& info) {
    switch (info.param) {
    case Route::nativeRename: return "nativeRename";
    case Route::linkFallback: return "linkFallback";
    case Route::copyFallback: return "copyFallback";
    case Route::crossDevice: return "crossDevice";
    }
    return "unknown";
}

// Each route a move can take: a plain no-replace rename, the link + unlink
// fallback, the copy under the final name for file systems without links, and
// the copy across file systems.
class SafeFileMoveRoutes : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        ASSERT_TRUE(sourceRoot_.isValid());
        scoped_ = std::make_unique<hooks::ScopedHooks>(routeHooks(GetParam()));
        if (GetParam() == Route::crossDevice) {
            otherRoot_ = folderOnOtherDevice(sourceRoot_);
            // A skip in SetUp also keeps the test body from running, so the bodies can rely on the
            // paths set below.
            if (!otherRoot_) GTEST_SKIP() << "no second file system at /dev/shm";
        }
        source_ = sourceRoot_.filePath(QStringLiteral("report.pdf"));
        targetFolder_ = otherRoot_ ? otherRoot_->path() : sourceRoot_.filePath(QStringLiteral("Finance"));
        // The Finance folder must exist beforehand, because a move creates no folders.
        QDir().mkpath(targetFolder_);
        target_ = targetFolder_ + QStringLiteral("/report.pdf");
    }

    using Hooks = hooks::Hooks;
    // Members are destroyed in reverse order, so scoped_ ends before the temporary folders are
    // removed.
    QTemporaryDir sourceRoot_;
    std::unique_ptr<QTemporaryDir> otherRoot_;
    std::unique_ptr<hooks::ScopedHooks> scoped_;
    QString source_, targetFolder_, target_;
};

TEST_P(SafeFileMoveRoutes, MovesTheFileWithItsContent) {
    writeFile(source_, "quarterly figures");
    // With the common umask of 022 a new file gets 0644, so 0640 shows whether a copying route
    // carries the permissions over.
    ASSERT_EQ(::chmod(QFile::encodeName(source_).constData(), 0640), 0);

    const auto result = SafeFileMove::moveFile(source_, target_);

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_FALSE(QFile::exists(source_));
    EXPECT_EQ(readFile(target_), "quarterly figures");
    // An exact listing also catches a temporary copy left beside the target.
    EXPECT_EQ(leftovers(targetFolder_), QStringList{QStringLiteral("report.pdf")});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target_).constData(), &info), 0);
    // st_mode holds the file type too; the mask keeps just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The two contents differ, so the checks would notice an overwritten target as well as a lost
// source.
TEST_P(SafeFileMoveRoutes, NeverReplacesAnExistingTarget) {
    writeFile(source_, "new");
    writeFile(target_, "old");

    const auto result = SafeFileMove::moveFile(source_, target_);

    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(readFile(source_), "new");
    EXPECT_EQ(readFile(target_), "old");
    EXPECT_EQ(leftovers(targetFolder_), QStringList{QStringLiteral("report.pdf")});
}

TEST_P(SafeFileMoveRoutes, KeepsTheSourceWhenItCannotBeRemoved) {
    writeFile(source_, "keep me");
    g_undeletable = QFile::encodeName(source_).toStdString();
    // Starts from the route's own hooks, so the move still goes down the same route and differs
    // only in the failing unlink.
    Hooks h = routeHooks(GetParam());
    h.unlink = unlinkExceptUndeletable;
    hooks::ScopedHooks failingUnlink(h);

    const auto result = SafeFileMove::moveFile(source_, target_);
    g_undeletable.clear();

    if (GetParam() == Route::nativeRename) {
        // A rename never removes the source separately.
        EXPECT_TRUE(result.ok);
        return;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(readFile(source_), "keep me");
    // The content has already reached the target when removing the source fails, so the move must
    // take the target back. The hook allows that, since it refuses the source's path alone.
    EXPECT_FALSE(QFile::exists(target_));
    EXPECT_TRUE(leftovers(targetFolder_).isEmpty()) << leftovers(targetFolder_).join(',').toStdString();
}

// Three test bodies times four routes give twelve tests, with names such as
// AllRoutes/SafeFileMoveRoutes.NeverReplacesAnExistingTarget/linkFallback.
INSTANTIATE_TEST_SUITE_P(AllRoutes, SafeFileMoveRoutes,
                         ::testing::Values(Route::nativeRename, Route::linkFallback,
                                           Route::copyFallback, Route::crossDevice),
                         routeName);

TEST(SafeFileMove, CrossDeviceCopyLosesToAFileThatAppearsMeanwhile) {
    QTemporaryDir sourceRoot;
    const auto otherRoot = folderOnOtherDevice(sourceRoot);
    if (!otherRoot) GTEST_SKIP() << "no second file system at /dev/shm";
    const QString source = sourceRoot.filePath(QStringLiteral("a.txt"));
    const QString target = otherRoot->filePath(QStringLiteral("a.txt"));
    writeFile(source, "mine");
    g_intruder = QFile::encodeName(target).toStdString();
    hooks::Hooks h;
    h.renameNoReplace = renameAfterIntruder;
    hooks::ScopedHooks intruding(h);

    const auto result = SafeFileMove::moveFile(source, target);
    g_intruder.clear();

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(readFile(source), "mine");
    // The stranger's content must survive, and the listing below shows that the losing copy was
    // cleaned up.
    EXPECT_EQ(readFile(target), "intruder");
    EXPECT_EQ(leftovers(otherRoot->path()), QStringList{QStringLiteral("a.txt")});
}

// Changes the source just before the finished copy takes the target's name.
enum class SourceChange { writtenTo, replaced };
std::string g_changingSource;
SourceChange g_change = SourceChange::writtenTo;
// Writing to the source keeps the same file but makes it longer, "mine" becoming "mine and more".
// Replacing it puts a different file under the same path. A mover has to notice both before it
// removes the source.
void changeSource() {
    const QString source = QString::fromStdString(g_changingSource);
    if (g_change == SourceChange::writtenTo) {
        QFile file(source);
        if (file.open(QIODevice::Append)) file.write(" and more");
    } else {
        const QString other = source + QStringLiteral(".other");
        writeFile(other, "another file");
        ::rename(QFile::encodeName(other).constData(), g_changingSource.c_str());
    }
}

int renameAfterSourceChange(const char* from, const char* to) {
    // A rename from the source itself is a direct move, not the naming of a copy. A change at that
    // point would come before the copying and test nothing, so only a rename from another name
    // triggers it.
    if (g_changingSource != from) changeSource();
    return hooks::realRenameNoReplace(from, to);
}

// An unnamed copy is known by its descriptor alone, so a call here is the naming of a copy and
// needs no check of the origin.
int nameAfterSourceChange(int fd, const char* to) {
    changeSource();
    return hooks::realNameUnnamed(fd, to);
}

TEST(SafeFileMove, CrossDeviceCopyKeepsASourceThatChangedMeanwhile) {
    for (const auto& [change, expected] :
         {std::pair{SourceChange::writtenTo, QByteArray("mine and more")},
          std::pair{SourceChange::replaced, QByteArray("another file")}}) {
        SCOPED_TRACE(static_cast<int>(change));
        QTemporaryDir sourceRoot;
        const auto otherRoot = folderOnOtherDevice(sourceRoot);
        if (!otherRoot) GTEST_SKIP() << "no second file system at /dev/shm";
        const QString source = sourceRoot.filePath(QStringLiteral("a.txt"));
        const QString target = otherRoot->filePath(QStringLiteral("a.txt"));
        writeFile(source, "mine");
        g_changingSource = QFile::encodeName(source).toStdString();
        g_change = change;
        hooks::Hooks h;
        // Which call names the copy depends on whether the file system supports unnamed files, so
        // both are hooked.
        h.renameNoReplace = renameAfterSourceChange;
        h.nameUnnamed = nameAfterSourceChange;
        hooks::ScopedHooks changing(h);

        const auto result = SafeFileMove::moveFile(source, target);
        g_changingSource.clear();

        EXPECT_FALSE(result.ok);
        // Deleting the source here would lose the newer content, which exists nowhere else.
        EXPECT_EQ(readFile(source), expected);
        const QStringList left = leftovers(otherRoot->path());
        EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
    }
}

TEST(SafeFileMove, OnlyRegularFilesAreMoved) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("folder.pdf"));
    const QString fifo = root.filePath(QStringLiteral("pipe.pdf"));
    const QString link = root.filePath(QStringLiteral("link.pdf"));
    const QString plain = root.filePath(QStringLiteral("plain.pdf"));
    QDir().mkpath(folder);
    // Opening a pipe for reading normally blocks until a writer comes, so a mover that opened
    // before checking the kind could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeFile(plain, "x");
    ASSERT_TRUE(QFile::link(plain, link));

    for (const QString& path : {folder, fifo, link}) {
        SCOPED_TRACE(path.toStdString());
        // The link points to a regular file and still counts as other: the item itself is judged,
        // not what it leads to.
        EXPECT_EQ(SafeFileMove::kindOf(path), SafeFileMove::ItemKind::other);
        EXPECT_TRUE(SafeFileMove::exists(path));
        const auto result = SafeFileMove::moveFile(path, root.filePath(QStringLiteral("moved.pdf")));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(SafeFileMove::exists(path));
        EXPECT_FALSE(SafeFileMove::exists(root.filePath(QStringLiteral("moved.pdf"))));
    }
    EXPECT_TRUE(SafeFileMove::isRegularFile(plain));
    EXPECT_EQ(SafeFileMove::kindOf(root.filePath(QStringLiteral("none.pdf"))),
              SafeFileMove::ItemKind::missing);
}

TEST(SafeFileMove, FailsWithTheSystemsReasonAndCreatesNoFolders) {
    QTemporaryDir root;
    const QString source = root.filePath(QStringLiteral("a.txt"));
    writeFile(source, "x");

    const auto intoMissingFolder =
        SafeFileMove::moveFile(source, root.filePath(QStringLiteral("gone/a.txt")));
    EXPECT_FALSE(intoMissingFolder.ok);
    // A missing target folder and a missing source both give ENOENT, so the two cases expect the
    // same text.
    EXPECT_EQ(intoMissingFolder.error, qt_error_string(ENOENT));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("gone"))));
    EXPECT_TRUE(QFile::exists(source));

    const auto missingSource = SafeFileMove::moveFile(root.filePath(QStringLiteral("none.txt")),
                                                      root.filePath(QStringLiteral("b.txt")));
    EXPECT_FALSE(missingSource.ok);
    EXPECT_EQ(missingSource.error, qt_error_string(ENOENT));
}

// What the target folder held each time a finished copy was given its name.
std::string g_watchedTarget;
QStringList g_seenAtNaming;
void noteFolderAt(const char* to) {
    // The listing is taken before the real call, and listings add up, so a name present at any
    // attempt stays on record.
    if (g_watchedTarget == to) g_seenAtNaming += leftovers(QFileInfo(QString::fromStdString(g_watchedTarget)).path());
}
int renameNoting(const char* from, const char* to) {
    noteFolderAt(to);
    return hooks::realRenameNoReplace(from, to);
}
int nameNoting(int fd, const char* to) {
    noteFolderAt(to);
    return hooks::realNameUnnamed(fd, to);
}

// A copy across file systems has no name in the user's folder until it is
// complete, so a process killed while copying leaves nothing there.
TEST(SafeFileMove, CrossDeviceCopyIsUnnamedUntilComplete) {
    QTemporaryDir sourceRoot;
    const auto otherRoot = folderOnOtherDevice(sourceRoot);
    if (!otherRoot) GTEST_SKIP() << "no second file system at /dev/shm";
    const QString source = sourceRoot.filePath(QStringLiteral("a.txt"));
    const QString target = otherRoot->filePath(QStringLiteral("a.txt"));
    writeFile(source, "mine");
    g_watchedTarget = QFile::encodeName(target).toStdString();
    g_seenAtNaming.clear();
    hooks::Hooks h;
    h.renameNoReplace = renameNoting;
    h.nameUnnamed = nameNoting;
    hooks::ScopedHooks noting(h);

    const auto result = SafeFileMove::moveFile(source, target);
    g_watchedTarget.clear();

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(readFile(target), "mine");
    EXPECT_TRUE(g_seenAtNaming.isEmpty()) << g_seenAtNaming.join(',').toStdString();
}

// EOPNOTSUPP is the usual answer to a request for an unnamed file where the file system has none.
int noUnnamedFiles(const char*) {
    errno = EOPNOTSUPP;
    return -1;
}

// Where the file system has no unnamed files, the next move into a folder
// removes the hidden copies that killed moves left there, and nothing else.
TEST(SafeFileMove, StalePartialCopiesOfOursAreRemovedByTheNextMove) {
    QTemporaryDir sourceRoot;
    const auto otherRoot = folderOnOtherDevice(sourceRoot);
    if (!otherRoot) GTEST_SKIP() << "no second file system at /dev/shm";
    const QString folder = otherRoot->path();
    // Sets access and modification time to the given number of seconds ago; 2 * 3600 makes a file
    // two hours old.
    const auto age = [&](const QString& name, qint64 seconds) {
        const struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + '/' + name).constData(), times,
                              AT_SYMLINK_NOFOLLOW),
                  0);
    };
    // This is the one entry that should go: an old regular file with a single link and six letters
    // or digits after the prefix. Each entry below differs from it in a way that must spare it.
    writeFile(folder + QStringLiteral("/.sorvane-move-Ab12Cd"), "partial, two hours old");
    age(QStringLiteral(".sorvane-move-Ab12Cd"), 2 * 3600);
    writeFile(folder + QStringLiteral("/.sorvane-move-Xy34Zw"), "a move copying right now");
    // "Folder" also has six letters and the entry is just as old, so only being a directory
    // protects it.
    QDir().mkpath(folder + QStringLiteral("/.sorvane-move-Folder"));
    age(QStringLiteral(".sorvane-move-Folder"), 2 * 3600);
    writeFile(folder + QStringLiteral("/.sorvane-move-notes.txt"), "the user's own file");
    age(QStringLiteral(".sorvane-move-notes.txt"), 2 * 3600);
    writeFile(folder + QStringLiteral("/kept.txt"), "linked twice");
    // The second name gives this file a link count of two, the only thing that sets it apart from
    // the stale copy. Ageing it ages kept.txt too, as both names share one file.
    ASSERT_EQ(::link(QFile::encodeName(folder + QStringLiteral("/kept.txt")).constData(),
                     QFile::encodeName(folder + QStringLiteral("/.sorvane-move-Linked")).constData()),
              0);
    age(QStringLiteral(".sorvane-move-Linked"), 2 * 3600);

    const QString source = sourceRoot.filePath(QStringLiteral("a.txt"));
    writeFile(source, "mine");
    hooks::Hooks h;
    // Forces the copy to use a hidden name, the case in which stale copies are looked for.
    h.openUnnamed = noUnnamedFiles;
    hooks::ScopedHooks named(h);
    const auto result = SafeFileMove::moveFile(source, folder + QStringLiteral("/a.txt"));

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(readFile(folder + QStringLiteral("/a.txt")), "mine");
    QStringList left = leftovers(folder);
    // Sorting by character code puts the dot before letters and capitals before small letters,
    // which is the order of the expected list.
    left.sort();
    EXPECT_EQ(left, (QStringList{".sorvane-move-Folder", ".sorvane-move-Linked", ".sorvane-move-Xy34Zw",
                                 ".sorvane-move-notes.txt", "a.txt", "kept.txt"}));
}

}  // namespace
