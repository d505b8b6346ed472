#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace sorvane::SafeFileMove {

// What lies at a path, without following a final symbolic link.
enum class ItemKind { missing, regularFile, other };

ItemKind kindOf(const QString& path);
// Anything at all at the path (a file, a folder, a dangling link...).
inline bool exists(const QString& path) { return kindOf(path) != ItemKind::missing; }
// Only a plain file is a document: folders, pipes, devices and links are not.
inline bool isRegularFile(const QString& path) { return kindOf(path) == ItemKind::regularFile; }
// Nothing at all at the path, as far as the file system can tell: no file,
// folder or link of that name, or a path that cannot hold one (a file where a
// folder should be). A path that cannot be looked at (a folder without search
// permission) is not known to be empty.
bool nothingAt(const QString& path);
// Why the path is no document, in a few words ("it is a symbolic link", "no
// such file"...); empty when it is a regular file.
QString whyNotRegularFile(const QString& path);

// What tells one file from another that later takes its name: the file
// itself, not its content or times, so that edits and touches keep it the same
// file. Its inode, and its birth time where the file system records it (an
// inode number is reused soon after a file is deleted). The device number is
// left out: a disk attached again may get another one.
struct FileIdentity {
    quint64 inode = 0;
    std::optional<qint64> birthTimeNs;  // nanoseconds since the epoch

    // The same file, as far as both identities tell.
    bool isSameFile(const FileIdentity& other) const {
        if (inode != other.inode) return false;
        return !birthTimeNs || !other.birthTimeNs || *birthTimeNs == *other.birthTimeNs;
    }
};

// The identity of the regular file at the path (a final link is not
// followed); nothing when no regular file is there.
std::optional<FileIdentity> identityOf(const QString& path);

struct Result {
    bool ok = false;
    QString error;  // the failed system call's own description when !ok
    explicit operator bool() const { return ok; }
};

// Moves the regular file at sourcePath to targetPath and never replaces
// anything at the target, also when something appears there while the move
// runs. Within one file system the file is renamed; across file systems it is
// copied into an unnamed file in the target's folder (or, where the file
// system has none, an exclusively created hidden ".sorvane-move-*" file beside
// the target), flushed, given its final name and only then removed at the
// source. A process killed while copying so leaves nothing behind; hidden
// copies that an earlier killed move left (regular files of ours, untouched
// for an hour) are removed on the next such move into that folder. When the source cannot
// be removed, or was written to or replaced while it was copied, the copy is
// removed again and the move fails: a failed move leaves the source in place
// and nothing new at the target. Folders are not created.
Result moveFile(const QString& sourcePath, const QString& targetPath);

// Gives the complete file at `fromPath` a new name, `toPath`, in the same
// folder, for a caller that has just seen that nothing has that name and holds
// a lock under which nobody else gives it out: a no-replace rename, else a
// hard link (which refuses a taken name too) and the old name's removal, else,
// on a file system with neither, a plain rename. The content is never copied,
// so a process killed meanwhile leaves the file whole under one of its names.
Result nameNewFile(const QString& fromPath, const QString& toPath);

// Stand-ins for the system calls, so that tests can reach the fallbacks and
// failures that a healthy file system never shows. Each returns 0 or -1 with
// errno set, like the call it replaces; an unset hook uses the real call.
namespace testing {

struct Hooks {
    int (*renameNoReplace)(const char* from, const char* to) = nullptr;
    int (*link)(const char* from, const char* to) = nullptr;
    int (*unlink)(const char* path) = nullptr;
    // Opens an unnamed file in `folder` for writing (O_TMPFILE); a
    // descriptor or -1.
    int (*openUnnamed)(const char* folder) = nullptr;
    // Gives the unnamed file open as `fd` the name `to`, never replacing.
    int (*nameUnnamed)(int fd, const char* to) = nullptr;
};

// Installs hooks for its lifetime and restores the previous ones afterwards.
class ScopedHooks {
public:
    explicit ScopedHooks(const Hooks& hooks);
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

private:
    Hooks previous_;
};

// The real calls, for hooks that fail selectively and pass the rest through.
int realRenameNoReplace(const char* from, const char* to);
int realLink(const char* from, const char* to);
int realUnlink(const char* path);
int realOpenUnnamed(const char* folder);
int realNameUnnamed(int fd, const char* to);

}  // namespace testing

}  // namespace sorvane::SafeFileMove
