/*
 * Picks a category from keywords alone, without a model. Both rule tables go through
 * firstMatchingCategory: file names use filenameRules, document text uses KeywordRules::table. The
 * order of the groups is their priority, so moving one changes the result for texts that match
 * several.
 */
#include "classification/FallbackRules.h"

namespace sorvane {

namespace {

const QString kDocuments = QStringLiteral("Documents");

}  // namespace

// Group order decides, not the position in the text: "meeting invoice" is "Finance & Invoices"
// under filenameRules because that group comes first. Keywords must be lower case to match at all,
// and an empty keyword would match every text. Empty text ends at "Documents" with matched set to
// false.
QString firstMatchingCategory(const QList<KeywordGroup>& groups, const QString& text, bool* matched) {
    const QString lower = text.toLower();
    for (const KeywordGroup& group : groups) {
        for (const QString& keyword : group.keywords) {
            if (lower.contains(keyword)) {
                if (matched) *matched = true;
                return group.categoryName;
            }
        }
    }
    if (matched) *matched = false;
    return kDocuments;
}

// Hits inside longer words count: "network.txt" lands in "Work & Projects" through "work", whereas
// KeywordRules::table lists "network" itself under "Technology & Manuals".
const QList<KeywordGroup>& FileCategorizationUtility::filenameRules() {
    // Never destroyed: threads that read it may run on while the process exits.
    static const QList<KeywordGroup>& rules = *new const QList<KeywordGroup>{
        {{"invoice", "receipt", "tax"}, "Finance & Invoices"},
        {{"travel", "ticket", "hotel"}, "Travel & Vacation"},
        {{"medical", "health", "doctor"}, "Health & Medical"},
        {{"contract", "legal", "agreement"}, "Legal & Contracts"},
        {{"recipe", "cooking", "meal"}, "Recipes & Cooking"},
        {{"work", "project", "meeting"}, "Work & Projects"},
    };
    return rules;
}

// Nothing strips folders here: "/work/a.txt" would match "work", so pass the bare name.
QString FileCategorizationUtility::categorizeByFilename(const QString& fileName) {
    return firstMatchingCategory(filenameRules(), fileName);
}

// Looks the rule up once so that folder, category and active destination agree. The disk is not
// consulted: both existence flags are fixed values. The id is random, so two calls for the same
// file give different ids.
FileSuggestion FileCategorizationUtility::suggestionByFilename(const FileItem& file, double confidence,
                                                               const QString& reasoning) {
    const QString rule = categorizeByFilename(file.name);
    FileSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.file = file;
    suggestion.suggestedFolder = rule;
    suggestion.confidence = confidence;
    suggestion.reasoning = reasoning;
    suggestion.categoryName = rule;
    suggestion.fileExists = true;
    suggestion.fileExistsAtDestination = false;
    suggestion.activeDestinationName = rule;
    return suggestion;
}

namespace KeywordRules {

// The technology group stands first, so "network invoice" is "Technology & Manuals" although a
// finance keyword matches too.
const QList<KeywordGroup>& table() {
    // Never destroyed: threads that read it may run on while the process exits.
    static const QList<KeywordGroup>& rules = *new const QList<KeywordGroup>{
        {{"technical", "documentation", "manual", "installation", "configuration", "setup", "production",
          "system", "network", "virtual machine", "container", "deployment"},
         "Technology & Manuals"},
        {{"invoice", "receipt", "tax", "financial", "payment", "billing", "expense", "budget", "cost"},
         "Finance & Invoices"},
        {{"work", "project", "business", "meeting", "presentation", "company", "resume", "cv", "professional"},
         "Work & Projects"},
        {{"medical", "health", "doctor", "hospital", "prescription", "treatment", "anatomy", "body",
          "physiology"},
         "Health & Medical"},
        {{"legal", "contract", "agreement", "court", "attorney", "law"}, "Legal & Contracts"},
        {{"travel", "vacation", "flight", "hotel", "booking", "trip", "tourist", "destination"},
         "Travel & Vacation"},
        {{"education", "school", "university", "course", "learning", "academic", "study", "research"},
         "Education & Learning"},
        {{"recipe", "cooking", "food", "kitchen", "ingredient", "meal"}, "Recipes & Cooking"},
        {{"home", "house", "household", "maintenance", "property", "domestic"}, "Home & Household"},
        {{"shopping", "purchase", "order", "delivery", "store", "retail"}, "Shopping & Purchases"},
        {{"entertainment", "movie", "music", "gaming", "leisure", "recreation"}, "Entertainment"},
        {{"creative", "art", "design", "writing", "artistic"}, "Creative Projects"},
    };
    return rules;
}

// The flag, not the name, sets the confidence: "budget plan" gives "Finance & Invoices" at 0.8,
// "hello" gives "Documents" at 0.6.
KeywordClassification classify(const QString& documentText) {
    bool matched = false;
    QString name = firstMatchingCategory(table(), documentText, &matched);
    return {name, matched ? hitConfidence : defaultConfidence};
}

}  // namespace KeywordRules

}  // namespace sorvane
