#pragma once

#include <QString>
#include <QStringList>

// The user's folders as this application sees them on Linux. Every function
// reads the environment at call time, so a changed HOME or XDG_DATA_HOME is
// seen by the next call.
namespace sorvane::UserFolders {

// $HOME (falling back to the password database).
QString home();
// Expands a leading "~" or "~user" the way a shell would; any other text, and
// a "~user" naming no known user, comes back unchanged.
QString expandTilde(const QString& path);
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QString dataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
QString configHome();
// The user's Documents folder (XDG user dirs, else ~/Documents).
QString documents();
// The folders that are the user's own wherever they lie: the home folder and
// the XDG user folders (Desktop, Documents, Downloads, Music, Pictures,
// Videos, Public, Templates), cleaned, without duplicates. The file-system
// root never counts as one.
QStringList ownFolders();
// Whether `path` is one of ownFolders() or lies inside one.
bool isInOwnFolder(const QString& path);
// Where the application keeps its own files: <data home>/<application id>.
QString appDataFolder();
// Creates a folder and its missing parents; the folders it creates get mode
// 0700. Returns an empty text on success, else a description of the failure.
QString makePrivateFolder(const QString& path);

}  // namespace sorvane::UserFolders
