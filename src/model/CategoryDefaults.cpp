/*
 * Builds the fixed starter categories with the sentences that describe them, split into a default
 * set and a template set. One table maps a category name to its sentences, and the two public list
 * functions only choose names and their order, which a shared helper resolves against that table.
 * The name is therefore the link between the parts: it has to be spelled identically in the table
 * and in the list that uses it. The table and lists are built afresh on every call, so no state is
 * kept between calls and callers may alter what they receive.
 */
#include "model/CategoryDefaults.h"

namespace sorvane::CategoryDefaults {

namespace {

// Sentences are used verbatim as classification input: changing a word
// changes the vectors, so keep them exactly as they are.
QList<DefaultCategory> build(const QStringList& names) {
    // Fetched once before the loop because every call to getCategoryDescriptions() constructs the
    // whole table again; calling it inside the loop would rebuild all 15 entries for each name.
    const QHash<QString, QStringList> table = getCategoryDescriptions();
    QList<DefaultCategory> list;
    list.reserve(names.size());
    // Walks the names rather than the table because a QHash has no dependable iteration order. The
    // result thus has the order and length of `names`, and an empty `names` gives an empty list. A
    // name passed twice would appear twice, as nothing here removes duplicates.
    for (const QString& name : names) {
        // Catches a name that differs from its table key, even by case or a space. Q_ASSERT is
        // compiled out when QT_NO_DEBUG is defined; there value() returns an empty QStringList for
        // an unknown name, and the category would be added without any sentences.
        Q_ASSERT(table.contains(name));
        // The name fills both the first and the third field, with the sentences between them.
        // "Documents", for example, becomes {"Documents", its two sentences, "Documents"}, so
        // renaming a category changes both fields at once.
        list.append(DefaultCategory{name, table.value(name), name});
    }
    return list;
}

}  // namespace

// Returns the full table, covering the default and the template categories alike. To add a
// category, put its entry here and its name in one of the two lists below; an entry without a
// listed name is reachable only through this function.
QHash<QString, QStringList> getCategoryDescriptions() {
    // Each inner list element is one separate sentence: three per category, except "Documents"
    // with two. Where a literal is broken over two source lines, the compiler joins the pieces, so
    // the space before the closing quote keeps the words apart, and a comma between the pieces
    // would turn one sentence into two. Keys must stay unique, since a repeated key leaves just
    // one of its entries in the hash.
    return {
        {QStringLiteral("Technology & Manuals"),
         {QStringLiteral("technical documentation, user manuals, API guides, system specifications, "
                         "troubleshooting guides"),
          QStringLiteral("software installation, configuration files, development tools, technical procedures, "
                         "setup instructions"),
          QStringLiteral(
              "system design documents, hardware guides, engineering specifications, operating manuals")}},
        {QStringLiteral("Finance & Invoices"),
         {QStringLiteral("invoices, receipts, payment records, billing statements, financial transactions"),
          QStringLiteral(
              "tax documents, accounting records, expense reports, budget planning, financial statements"),
          QStringLiteral(
              "banking information, credit statements, payment confirmations, financial correspondence")}},
        {QStringLiteral("Work & Projects"),
         {QStringLiteral("business documents, project plans, meeting notes, company presentations, proposals"),
          QStringLiteral(
              "professional correspondence, work assignments, team collaboration, project management"),
          QStringLiteral(
              "resume, CV, cover letter, professional portfolio, career documents, job applications")}},
        {QStringLiteral("Health & Medical"),
         {QStringLiteral("medical records, doctor appointments, prescriptions, lab results, treatment plans"),
          QStringLiteral(
              "health insurance, medical bills, hospital reports, patient information, healthcare documents"),
          QStringLiteral("anatomy, physiology, health education, medical knowledge, wellness information")}},
        {QStringLiteral("Legal & Contracts"),
         {QStringLiteral(
              "contracts, legal agreements, terms and conditions, licensing documents, legal notices"),
          QStringLiteral("court documents, attorney correspondence, legal forms, compliance documents"),
          QStringLiteral("intellectual property, patents, trademarks, legal rights, regulatory documents")}},
        {QStringLiteral("Travel & Vacation"),
         {QStringLiteral(
              "flight tickets, hotel reservations, travel itineraries, booking confirmations, trip planning"),
          QStringLiteral("passport, visa, travel insurance, destination guides, tourist information"),
          QStringLiteral(
              "vacation plans, sightseeing, travel experiences, destination recommendations, tourism")}},
        {QStringLiteral("Education & Learning"),
         {QStringLiteral("course materials, study notes, educational resources, learning materials, textbooks"),
          QStringLiteral("assignments, homework, class projects, educational content, student work"),
          QStringLiteral("training materials, skill development, knowledge acquisition, teaching resources")}},
        {QStringLiteral("Personal"),
         {QStringLiteral("personal letters, diary entries, private notes, family documents, personal memories"),
          QStringLiteral("personal development, self-improvement, wellness, mindfulness, personal growth"),
          QStringLiteral(
              "personal correspondence, individual thoughts, private communications, personal reflections")}},
        {QStringLiteral("Creative Projects"),
         {QStringLiteral("creative writing, stories, poems, artistic works, design projects, creative ideas"),
          QStringLiteral("art, photography, music, video projects, creative content, artistic expression"),
          QStringLiteral("design documents, creative briefs, artistic concepts, creative portfolios")}},
        {QStringLiteral("Home & Household"),
         {QStringLiteral("home maintenance, property documents, household bills, utilities, home improvement"),
          QStringLiteral("rent, mortgage, lease agreements, home insurance, property information"),
          QStringLiteral(
              "household organization, home management, domestic planning, living space documents")}},
        {QStringLiteral("Shopping & Purchases"),
         {QStringLiteral(
              "shopping lists, purchase receipts, order confirmations, product information, delivery tracking"),
          QStringLiteral(
              "online orders, retail purchases, product reviews, shopping records, purchase history"),
          QStringLiteral("warranties, product manuals, return documents, shopping correspondence")}},
        {QStringLiteral("Entertainment"),
         {QStringLiteral("movies, music, games, streaming content, entertainment media, leisure activities"),
          QStringLiteral("event tickets, concert information, entertainment schedules, show listings"),
          QStringLiteral(
              "hobbies, recreational activities, entertainment plans, leisure time, fun activities")}},
        {QStringLiteral("Recipes & Cooking"),
         {QStringLiteral("recipes, cooking instructions, meal plans, ingredient lists, culinary guides"),
          QStringLiteral("food preparation, cooking techniques, kitchen tips, dietary information, nutrition"),
          QStringLiteral("restaurant menus, food reviews, culinary experiences, dining recommendations")}},
        {QStringLiteral("Research & Studies"),
         {QStringLiteral(
              "research papers, academic publications, scientific investigations, scholarly articles"),
          QStringLiteral("research methodology, experimental results, technical reports, research findings"),
          QStringLiteral("case studies, research reports, analytical documents, investigation records, "
                         "conference proceedings")}},
        {QStringLiteral("Documents"),
         {QStringLiteral("general documents, miscellaneous files, unclassified content, various documents"),
          QStringLiteral("mixed content, general information, diverse materials, general records")}},
    };
}

// Shares no name with getTemplateCategories(): these 7 and the 8 there make up the 15 table
// entries. Keep the lists disjoint when moving a name, or a caller that combines them gets the
// category twice.
QList<DefaultCategory> getDefaultCategories() {
    // The order written here is the order returned, with the catch-all "Documents" last; it is
    // independent of the order of entries in the table.
    return build({QStringLiteral("Technology & Manuals"), QStringLiteral("Work & Projects"),
                  QStringLiteral("Finance & Invoices"), QStringLiteral("Travel & Vacation"),
                  QStringLiteral("Education & Learning"), QStringLiteral("Shopping & Purchases"),
                  QStringLiteral("Documents")});
}

// Entries are built by the same helper as the defaults, so they have the same shape and carry
// their sentences in full; only the choice of names sets the two lists apart.
QList<DefaultCategory> getTemplateCategories() {
    // Each name must match a table key exactly, including the ampersand and the spaces around it:
    // "Legal and Contracts" would not find "Legal & Contracts".
    return build({QStringLiteral("Personal"), QStringLiteral("Legal & Contracts"),
                  QStringLiteral("Creative Projects"), QStringLiteral("Health & Medical"),
                  QStringLiteral("Home & Household"), QStringLiteral("Entertainment"),
                  QStringLiteral("Recipes & Cooking"), QStringLiteral("Research & Studies")});
}

}  // namespace sorvane::CategoryDefaults
