/*
 * Pins down two keyword tables that choose a category without a model: one for file names, one for
 * longer texts that also returns a confidence. Both walk their groups in order and take the first
 * with a keyword anywhere in the text, ignoring case, and both fall back to "Documents". Each
 * table is tested twice, through sample inputs and through its full size and order, so moving a
 * group or adding a keyword requires a change here as well.
 */
#include "classification/FallbackRules.h"

#include <gtest/gtest.h>

using namespace sorvane;

TEST(FileNameRules, TableOrderAndMatching) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // "cv_2024.pdf" and "holiday.jpg" hit no keyword and take the fallback, as does the empty
    // name. The first of these differs from the text rules below, where "cv" belongs to "Work &
    // Projects".
    const Case cases[] = {
        {"", "Documents"},
        {"invoice_march.pdf", "Finance & Invoices"},
        {"RECEIPT.png", "Finance & Invoices"},
        {"MY_TAX_2023.pdf", "Finance & Invoices"},
        {"ticket.pdf", "Travel & Vacation"},
        {"Hotel booking.pdf", "Travel & Vacation"},
        {"doctor-note.txt", "Health & Medical"},
        {"agreement.docx", "Legal & Contracts"},
        {"meal_and_contract.txt", "Legal & Contracts"},  // group 4 before group 5
        {"Cooking.md", "Recipes & Cooking"},
        {"network_setup.pdf", "Work & Projects"},  // "work" inside "network"
        {"project.txt", "Work & Projects"},
        {"cv_2024.pdf", "Documents"},
        {"holiday.jpg", "Documents"},
        {"syntax.txt", "Finance & Invoices"},  // "tax" inside "syntax"
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileCategorizationUtility::categorizeByFilename(QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.expected))
            << c.name;
}

TEST(FileNameRules, CompleteTable) {
    const auto& rules = FileCategorizationUtility::filenameRules();
    ASSERT_EQ(rules.size(), 6);
    int keywords = 0;
    for (const auto& group : rules) {
        keywords += group.keywords.size();
        // Wrapping the keyword proves that it matches inside a longer name. It must also return
        // its own group, which fails if a keyword of an earlier group is contained in it, since
        // that group would win.
        for (const QString& keyword : group.keywords)
            EXPECT_EQ(FileCategorizationUtility::categorizeByFilename("x_" + keyword + "_y"),
                      group.categoryName)
                << keyword.toStdString();
    }
    EXPECT_EQ(keywords, 18);
}

TEST(KeywordRules, TableOrderAndMatching) {
    struct Case {
        const char* text;
        const char* expected;
        double confidence;
    };
    // "network_setup.pdf" goes to technology here but to work under the file name rules, because
    // the groups differ in order. A keyword with a space needs exactly one space:
    // "virtual-machine" and a double space both miss.
    const Case cases[] = {
        {"", "Documents", 0.6},
        {"Document titled 'x' contains: nothing here", "Documents", 0.6},
        {"File named 'network_setup.pdf' with extension 'pdf'", "Technology & Manuals", 0.8},
        {"a recipe and an invoice", "Finance & Invoices", 0.8},  // group 2 before 8
        {"cv_2024.pdf", "Work & Projects", 0.8},
        {"the syntax of it", "Finance & Invoices", 0.8},
        {"the start", "Creative Projects", 0.8},
        {"mow the lawn", "Legal & Contracts", 0.8},
        {"an ARTISTIC piece", "Creative Projects", 0.8},
        {"a virtual machine", "Technology & Manuals", 0.8},
        {"a virtual-machine", "Documents", 0.6},
        {"virtual  machine", "Documents", 0.6},
        {"HOSPITAL", "Health & Medical", 0.8},
        {"gaming", "Entertainment", 0.8},
        {"retail", "Shopping & Purchases", 0.8},
        {"domestic", "Home & Household", 0.8},
        {"flight", "Travel & Vacation", 0.8},
        {"academic", "Education & Learning", 0.8},
        {"ingredient", "Recipes & Cooking", 0.8},
    };
    for (const Case& c : cases) {
        const auto result = KeywordRules::classify(QString::fromUtf8(c.text));
        EXPECT_EQ(result.categoryName, QString::fromUtf8(c.expected)) << c.text;
        // Compared exactly because confidence takes one of two fixed values: 0.8 for a hit, 0.6
        // for the fallback. Hits in two groups, as with recipe and invoice, do not raise it.
        EXPECT_EQ(result.confidence, c.confidence) << c.text;
    }
}

TEST(KeywordRules, CompleteTable) {
    const auto& table = KeywordRules::table();
    // Stops the test on a different group count, before the loop uses the table's size to index
    // names and sizes, which have 12 entries each.
    ASSERT_EQ(table.size(), 12);
    const QStringList names = {"Technology & Manuals", "Finance & Invoices", "Work & Projects",
                               "Health & Medical",     "Legal & Contracts",  "Travel & Vacation",
                               "Education & Learning", "Recipes & Cooking",  "Home & Household",
                               "Shopping & Purchases", "Entertainment",      "Creative Projects"};
    // Sizes run parallel to names: the first group has 12 keywords, the last 5, and together they
    // make the 90 checked below.
    const int sizes[] = {12, 9, 9, 9, 6, 8, 8, 6, 6, 6, 6, 5};
    int total = 0;
    for (int g = 0; g < table.size(); ++g) {
        EXPECT_EQ(table[g].categoryName, names[g]);
        EXPECT_EQ(table[g].keywords.size(), sizes[g]) << names[g].toStdString();
        total += table[g].keywords.size();
    }
    EXPECT_EQ(total, 90);
    // Spot checks of order within groups and the one keyword with a space.
    EXPECT_EQ(table[0].keywords[9], "virtual machine");
    EXPECT_EQ(table[0].keywords.last(), "deployment");
    EXPECT_EQ(table[2].keywords[7], "cv");
    EXPECT_EQ(table[11].keywords.last(), "artistic");
    // None of the input template words hits a keyword.
    for (const char* words : {"document titled", "contains", "file named", "with extension"})
        EXPECT_EQ(KeywordRules::classify(words).categoryName, "Documents") << words;
}
