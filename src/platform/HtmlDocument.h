#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <stdexcept>

struct GumboInternalOutput;
struct GumboInternalNode;

namespace sorvane {

// A selector this matcher does not understand.
class HtmlSelectorError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A parsed HTML document over gumbo. Parsing never loads anything: external
// resources (scripts, images, style sheets, frames) stay unresolved text.
//
// gumbo's work grows with the square of the nesting depth, so nesting beyond
// maxNestingDepth is flattened before parsing: deeper start tags (and their
// end tags) are dropped, their text is kept.
class HtmlDocument {
public:
    using Element = const GumboInternalNode*;

    static constexpr int maxNestingDepth = 256;

    // nullptr when the parser gives no document (it accepts any input).
    static std::unique_ptr<HtmlDocument> parse(const QByteArray& utf8);
    static std::unique_ptr<HtmlDocument> parse(const QString& html);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // The elements matching a selector group, in document order. Supported:
    // comma-separated compound selectors of a type ("p", "*"), classes
    // (".nav"), ids ("#menu") and attributes ("[role]", "[role='banner']").
    // Throws HtmlSelectorError for anything else.
    QList<Element> select(const QString& selectorGroup) const;
    // Removes the elements (and everything inside them) from the document.
    void remove(const QList<Element>& elements);

    // The body element, or nullptr.
    Element body() const;
    // An element's text: its descendants' text with white space runs folded
    // to single spaces and trimmed; block boundaries and line breaks part words.
    QString text(Element element) const;
    // The visible text of the whole document in reading order (no head,
    // scripts or styles), blocks on lines of their own; the text's own white
    // space as the source has it.
    QString visibleText() const;
    // The visible text laid out as a browser shows it: blocks and line
    // breaks on lines of their own (no empty lines between blocks), each run
    // of white space of the source one space, except inside <pre>.
    QString textInLines() const;

    // Flattens nesting deeper than maxDepth (exposed for measurement and tests).
    static QByteArray flattenDeepNesting(const QByteArray& html, int maxDepth);

private:
    explicit HtmlDocument(GumboInternalOutput* output);
    enum class Form { folded, visible, lines };
    QString collectText(Element root, Form form) const;

    GumboInternalOutput* output_;
    QSet<Element> removed_;
};

}  // namespace sorvane
