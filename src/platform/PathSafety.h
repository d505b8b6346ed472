#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The cleaned path of `relative` taken below `root`, or absent when it would
// lead outside root (through "..", or to root itself). A leading "/" in
// relative stays below root. Symbolic links already inside root are resolved
// and must stay inside too.
std::optional<QString> pathInside(const QString& root, const QString& relative);

}  // namespace sorvane
