/*
 * Pins the built-in category lists: their names and order, their sentences, and that callers get
 * values of their own. The core and template lists are checked against the description table, so
 * the three must be changed together. Other code relies on exact names and texts, as a reset keeps
 * learned vectors only for defaults whose sentences are unchanged.
 */
#include "model/CategoryDefaults.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QStringList names(const QList<CategoryDefaults::DefaultCategory>& list) {
    QStringList result;
    for (const auto& c : list) result << c.name;
    return result;
}

}  // namespace

TEST(CategoryDefaults, ListsInOrderAndDisjoint) {
    const auto core = CategoryDefaults::getDefaultCategories();
    const auto templates = CategoryDefaults::getTemplateCategories();
    EXPECT_EQ(names(core),
              (QStringList{"Technology & Manuals", "Work & Projects", "Finance & Invoices", "Travel & Vacation",
                           "Education & Learning", "Shopping & Purchases", "Documents"}));
    EXPECT_EQ(names(templates),
              (QStringList{"Personal", "Legal & Contracts", "Creative Projects", "Health & Medical",
                           "Home & Household", "Entertainment", "Recipes & Cooking", "Research & Studies"}));

    const auto table = CategoryDefaults::getCategoryDescriptions();
    // Names go into a set to find duplicates: 7 core and 8 template names leave 15 only if none
    // occurs twice.
    QSet<QString> all;
    for (const auto& c : core + templates) {
        all.insert(c.name);
        EXPECT_EQ(c.defaultFolderName, c.name);
        EXPECT_EQ(c.descriptions, table.value(c.name));
        // The size is checked as well because value() returns an empty list for a missing name,
        // and two empty lists would compare equal.
        EXPECT_EQ(c.descriptions.size(), c.name == QLatin1String("Documents") ? 2 : 3) << c.name.toStdString();
        for (const QString& sentence : c.descriptions) {
            EXPECT_FALSE(sentence.endsWith(QLatin1Char('.'))) << sentence.toStdString();
            EXPECT_EQ(sentence, sentence.trimmed());
        }
    }
    EXPECT_EQ(all.size(), 15);
    // With every listed name found above, 15 entries also mean that the table holds no description
    // without a category.
    EXPECT_EQ(table.size(), 15);
}

TEST(CategoryDefaults, SentencesVerbatim) {
    const auto table = CategoryDefaults::getCategoryDescriptions();
    EXPECT_EQ(table.value("Work & Projects").at(2),
              "resume, CV, cover letter, professional portfolio, career documents, job applications");
    EXPECT_EQ(table.value("Documents"),
              (QStringList{"general documents, miscellaneous files, unclassified content, various documents",
                           "mixed content, general information, diverse materials, general records"}));
    EXPECT_EQ(
        table.value("Research & Studies").at(2),
        "case studies, research reports, analytical documents, investigation records, conference proceedings");
}

TEST(CategoryDefaults, CallsReturnFreshValues) {
    auto first = CategoryDefaults::getDefaultCategories();
    // Emptying the sentences and dropping the last entry changes only this copy. A shared list
    // handed out by reference would show 6 entries in the second call.
    first[0].descriptions.clear();
    first.removeLast();
    const auto second = CategoryDefaults::getDefaultCategories();
    EXPECT_EQ(second.size(), 7);
    EXPECT_EQ(second[0].descriptions.size(), 3);
}
