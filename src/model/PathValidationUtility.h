#pragma once

#include <QString>

#include <optional>

namespace sorvane {

struct PathValidationResult {
    bool isValid = false;
    std::optional<QString> message;  // the first failed test; absent when valid
};

// Checks of destination paths typed on the category page. Pure: looks at the
// text only and touches no file.
class PathValidationUtility {
public:
    PathValidationUtility() = delete;

    static constexpr int maxPathLength = 1024;       // user-perceived characters
    static constexpr int maxComponentLength = 255;   // user-perceived characters
    // What Linux itself takes, in bytes of the UTF-8 form: a name of 200 "é"
    // has 200 characters but 400 bytes, and no folder of that name can exist.
    static constexpr int maxPathBytes = 4095;
    static constexpr int maxComponentBytes = 255;

    static PathValidationResult validateCategoryPath(const QString& path);

    // `folder` plus a category name used as relative path components: nested
    // names ("Work/Projects") give nested folders, empty and "." parts are
    // dropped and ".." becomes "_", so the result never leaves `folder`.
    static QString appendCategoryName(const QString& folder, const QString& name);

private:
    static std::optional<QString> validatePathComponent(const QString& name);
    static bool isSystemPath(const QString& expandedPath);
    static bool isUnderUsersFolder(const QString& expandedPath);
};

}  // namespace sorvane
