#pragma once

#include "model/FileItem.h"
#include "model/FileSuggestion.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sorvane {

// One group of a keyword table: the first keyword found anywhere in the
// lower-cased text picks the group's category.
struct KeywordGroup {
    QStringList keywords;
    QString categoryName;
};

// The file-name rules, used when no model session exists.
class FileCategorizationUtility {
public:
    FileCategorizationUtility() = delete;

    // The whole last path component, extension included.
    static QString categorizeByFilename(const QString& fileName);

    // A suggestion for file from its name alone: folder, category and active
    // destination are categorizeByFilename of the name, with a new id; the
    // file exists and is not at a destination yet. What is known of the
    // content is the caller's to fill in.
    static FileSuggestion suggestionByFilename(const FileItem& file, double confidence,
                                               const QString& reasoning);

    static const QList<KeywordGroup>& filenameRules();
};

struct KeywordClassification {
    QString categoryName;
    double confidence = 0.0;
};

// The keyword rules that stand in for a failed or missing embedding.
namespace KeywordRules {

inline constexpr double hitConfidence = 0.8;
inline constexpr double defaultConfidence = 0.6;

const QList<KeywordGroup>& table();
KeywordClassification classify(const QString& documentText);

}  // namespace KeywordRules

// First group with a hit, or "Documents". Plain substring tests on the
// lower-cased text: no word boundaries, no diacritic folding.
QString firstMatchingCategory(const QList<KeywordGroup>& groups, const QString& text, bool* matched = nullptr);

}  // namespace sorvane
