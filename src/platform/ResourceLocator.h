#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the application's read-only resources (the model, its vocabulary) are
// found: the Linux stand-in for an application bundle's resource folder.
namespace sorvane::ResourceLocator {

// The resource roots, searched in this order:
//  1. $SORVANE_RESOURCE_DIR, when set and not empty. It replaces every other
//     root, so tools and tests can point the program at one folder and know
//     that nothing else is looked at.
//  2. <executable dir>/../share/sorvane: an installed, relocatable tree
//     (bin/sorvane beside share/sorvane).
//  3. <executable dir>/../../resources: a build inside the checkout, where the
//     executables live in build/bin, two levels below the repository root.
//  4. SORVANE_INSTALL_DATADIR: the data folder of the configured install prefix.
// Roots that do not exist are left out; duplicates are listed once.
QStringList roots();

// The first existing file "<root>/<name>.<type>" over the roots, as an
// absolute path; nothing when no root holds it. name may contain folders
// ("models/onnx_model/model"); an empty type means no extension.
std::optional<QString> path(const QString& name, const QString& type);

// The helper program of that name (every helper: the picture decoder, the
// text recognizer), as an absolute path, searched:
//  1. beside the executable (a build, where every program lives in build/bin);
//  2. <executable dir>/../libexec/sorvane (as configured): an installed,
//     relocatable tree;
//  3. SORVANE_INSTALL_HELPER_DIR: that folder of the configured install prefix.
// Nothing when none of them holds an executable file of that name.
std::optional<QString> helperProgram(const QString& name);

}  // namespace sorvane::ResourceLocator
