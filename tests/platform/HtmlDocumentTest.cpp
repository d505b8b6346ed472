/*
 * Parses short HTML strings and compares the elements found by selectors, and the text they yield,
 * with fixed lists. Removal changes the parsed document, so queries made after it see the smaller
 * tree. The nesting tests also call the flattening step directly, on raw bytes before any parse.
 */
#include "platform/HtmlDocument.h"

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Keeps the order in which select() returned the elements, so comparing the list checks document
// order too.
QStringList texts(const HtmlDocument& document, const QList<HtmlDocument::Element>& elements) {
    QStringList result;
    for (auto element : elements) result.append(document.text(element));
    return result;
}

}  // namespace

TEST(HtmlDocument, SelectorsMatchTypeClassIdAndAttribute) {
    const auto document = HtmlDocument::parse(
        QStringLiteral("<div id='menu'>m</div><p class='Nav big'>n</p><section role='banner'>b</section>"
                       "<span role=other>o</span><MenuItem>i</MenuItem><p>plain</p>"));
    ASSERT_TRUE(document);
    EXPECT_EQ(texts(*document, document->select("#menu")), QStringList{"m"});
    EXPECT_EQ(texts(*document, document->select(".nav")), QStringList{"n"});  // class names ignore case
    EXPECT_EQ(texts(*document, document->select("p.big")), QStringList{"n"});
    EXPECT_EQ(texts(*document, document->select("[role='banner']")), QStringList{"b"});
    EXPECT_EQ(texts(*document, document->select("[role]")), (QStringList{"b", "o"}));
    EXPECT_EQ(document->select("menuitem").size(), 1);  // a void element to this parser
    EXPECT_EQ(texts(*document, document->select("p, #menu")),
              (QStringList{"m", "n", "plain"}));  // document order
    EXPECT_THROW(document->select("div > p"), HtmlSelectorError);
    EXPECT_THROW(document->select("p,"), HtmlSelectorError);
}

TEST(HtmlDocument, RemovalTextAndBody) {
    const auto document = HtmlDocument::parse(
        QStringLiteral("<body><div>Keep <b>this</b>\n\n text<p>and&nbsp;this</p><nav><p>gone</p></nav>"
                       "<script>var hidden;</script></div></body>"));
    ASSERT_TRUE(document);
    document->remove(document->select("nav"));
    EXPECT_TRUE(document->select("nav").isEmpty());
    EXPECT_EQ(texts(*document, document->select("p")), QStringList{"and this"});
    // White space collapses to one space, the paragraph's start separates two words with no space
    // between them, and the script's code is left out.
    EXPECT_EQ(document->text(document->body()), "Keep this text and this");
    EXPECT_EQ(document->text(nullptr), "");
}

TEST(HtmlDocument, DeepNestingIsFlattenedAndKeepsText) {
    const int depth = 100000;
    QByteArray html;
    for (int i = 0; i < depth; ++i) html += "<div>";
    html += "deep text";
    for (int i = 0; i < depth; ++i) html += "</div>";
    html += "<p>after</p>";

    const QByteArray flat = HtmlDocument::flattenDeepNesting(html, HtmlDocument::maxNestingDepth);
    // As many end tags as start tags survive, so the flattened markup stays balanced and the
    // paragraph after it lies outside the divs.
    EXPECT_EQ(flat.count("<div>"), HtmlDocument::maxNestingDepth);
    EXPECT_EQ(flat.count("</div>"), HtmlDocument::maxNestingDepth);

    const auto document = HtmlDocument::parse(html);  // would take minutes unbounded
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text(document->body()), "deep text after");
    EXPECT_EQ(document->select("div").size(), HtmlDocument::maxNestingDepth);
}

TEST(HtmlDocument, FlatteningLeavesOrdinaryMarkupAlone) {
    const QByteArray html =
        "<!-- <div><div> --><p>a<p>b<br/><img src=x><script>if (a<b) x='<div>';</script>"
        "<ul><li>one<li>two</ul><div title='a>b'>c</div>";
    // With a limit of 2, counting the tags in the comment and in the script's string, or each p
    // and li without an end tag, as open levels would drop some of them.
    EXPECT_EQ(HtmlDocument::flattenDeepNesting(html, 2), html);
}
