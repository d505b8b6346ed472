#pragma once

#include "app/WorkflowTypes.h"

#include <QList>
#include <QString>

namespace sorvane {

// The search filter of the suggestion list. Stateless.
class SearchFilterManager {
public:
    // Keeps, in order, the suggestions whose file name, source path or
    // destination path contains the search text, case-insensitively. An empty
    // text keeps everything. Each destination name is resolved at most once
    // per call, because the lookup reads the categories file.
    static QList<FileSuggestion> filterSuggestions(const QList<FileSuggestion>& suggestions,
                                                   const QString& searchText,
                                                   const BaseDirectoryLookup& baseDirectory);

    // The destination path the filter searches: the custom folder itself while
    // it is active, else the path of the file at its category's folder.
    static QString destinationPath(const FileSuggestion& suggestion, const BaseDirectoryLookup& baseDirectory);
};

}  // namespace sorvane
