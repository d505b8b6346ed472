/*
 * Parses HTML with gumbo and answers selector queries and text requests on the resulting tree.
 * Before parsing, a scan over the raw bytes drops start tags nested too deeply, with their end
 * tags, and keeps their text. The document owns the gumbo tree, and the elements it hands out are
 * pointers into it, valid only while the document lives. Removing elements changes no node: it
 * records them in a set that later queries and text collection consult, so a removal affects only
 * the calls made after it. Tree walks use explicit stacks instead of recursion.
 */
#include "platform/HtmlDocument.h"

#include <gumbo.h>

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvane {

namespace {

// ---- nesting guard -------------------------------------------------------

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The colon and the other marks keep a prefixed name such as "o:p" in one piece, so that its start
// and end tags compare equal.
bool isTagNameChar(char c) {
    return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_' || c == '.';
}

// Elements that never contain others, or whose open instances the parser
// closes implicitly: they do not deepen the tree.
bool neverNests(const QByteArray& name) {
    // Never destroyed: threads that read it may run on while the process exits.
    static const QSet<QByteArray>& names = *new const QSet<QByteArray>{
        "area",    "base",     "br",    "col",    "embed", "hr",    "img",      "input",   "keygen",
        "link",    "meta",     "param", "source", "track", "wbr",   "basefont", "bgsound", "frame",
        "image",   "isindex",  "html",  "head",   "body",  "p",     "li",       "dt",      "dd",
        "option",  "optgroup", "tr",    "td",     "th",    "thead", "tbody",    "tfoot",   "colgroup",
        "caption", "rb",       "rt",    "rtc",    "rp"};
    // The names are listed in lower case, so the caller must pass a lowered name.
    return names.contains(name);
}

// Elements whose content is raw text up to their end tag.
bool isRawText(const QByteArray& name) {
    // Never destroyed: threads that read it may run on while the process exits.
    static const QSet<QByteArray>& names =
        *new const QSet<QByteArray>{"script", "style",   "textarea", "title",    "xmp",
                                    "iframe", "noembed", "noframes", "noscript", "plaintext"};
    return names.contains(name);
}

// The end of the tag starting at `from` ('<'), past its '>', quotes honoured.
qsizetype tagEnd(const QByteArray& html, qsizetype from) {
    // Holds the quote character now open, or 0. In <a title="x>y"> the first '>' lies inside
    // quotes and is passed over; a tag that never closes runs to the end of the input.
    char quote = 0;
    for (qsizetype i = from + 1; i < html.size(); ++i) {
        const char c = html.at(i);
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// The needle must begin with '<': the search jumps from one '<' to the next and compares only
// there. Gives -1 when nothing matches.
qsizetype indexOfCaseInsensitive(const QByteArray& haystack, const QByteArray& needle, qsizetype from) {
    const qsizetype n = needle.size();
    for (qsizetype i = from; i + n <= haystack.size(); ++i) {
        i = haystack.indexOf('<', i);
        if (i < 0) return -1;
        if (i + n <= haystack.size() && qstrnicmp(haystack.constData() + i, needle.constData(), n) == 0)
            return i;
    }
    return -1;
}

// ---- gumbo helpers ---------------------------------------------------------

bool isElementNode(const GumboNode* node) {
    // Gumbo gives <template> a node type of its own, but its data lies in v.element just the same.
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Visits the elements from root depth-first in document order, without
// recursion, skipping removed ones with all they hold, until found(element)
// is true; gives that element, or nullptr.
template <typename Found>
const GumboNode* findElement(const GumboNode* root, const QSet<HtmlDocument::Element>& removed, Found found) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (!isElementNode(node) || removed.contains(node)) continue;
        if (found(node)) return node;
        const GumboVector& children = node->v.element.children;
        // Pushed last to first, so that the first child is popped next and the walk keeps document
        // order.
        for (unsigned int k = children.length; k > 0; --k) {
            stack.push_back(static_cast<const GumboNode*>(children.data[k - 1]));
        }
    }
    return nullptr;
}

QString tagName(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN) return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, static_cast<qsizetype>(piece.length)).toLower();
}

// A missing attribute and an empty one both give an empty string; only `present` tells them apart.
QString attribute(const GumboNode* node, const char* name, bool* present = nullptr) {
    const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
    if (present) *present = attr != nullptr;
    return attr ? QString::fromUtf8(attr->value) : QString();
}

// Tags that set their content apart from its surroundings in collected text. BR and HR hold
// nothing, so their start and end boundaries follow each other directly.
bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_MENU: return true;
    default: return false;
    }
}

// Left out of the visible forms of the text only; the folded form still reads noscript, template
// and head.
bool isHidden(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD: return true;
    default: return false;
    }
}

// White space as HTML defines it (no-break space is not).
bool isHtmlSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
}

// Folding also treats the no-break space U+00A0 as white space, unlike the HTML rule above.
bool isFoldedSpace(QChar c) { return isHtmlSpace(c) || c.unicode() == 0xA0; }

// ---- selectors -------------------------------------------------------------

struct AttributeTest {
    QString name;
    // Tells [name], which asks only that the attribute be there, from [name=""], which asks for an
    // empty value.
    bool hasValue = false;
    QString value;
};

// Tests on one single element, all of which must hold. There are no combinators such as descendant
// or child.
struct CompoundSelector {
    QString type;  // empty or "*": any element
    QStringList classes;
    QStringList ids;
    QList<AttributeTest> attributes;
};

// Reads from i and leaves i just past the name. An empty name throws, so a dangling "." or "#" is
// an error rather than a test that matches everything.
QString readIdentifier(const QString& text, qsizetype& i) {
    const qsizetype start = i;
    while (i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('-') ||
                               text.at(i) == QLatin1Char('_'))) {
        ++i;
    }
    if (i == start) throw HtmlSelectorError("HTML selector: name expected in '" + text.toStdString() + "'");
    return text.mid(start, i - start);
}

// Reads an optional type, then classes, ids and attribute tests in any order. For
// "a.ext[rel=nofollow]" the type is "a", the classes are "ext", and one attribute test wants rel
// to be "nofollow". A space reaches the last branch and throws, so "div p" is refused instead of
// being misread.
CompoundSelector parseCompound(const QString& text) {
    CompoundSelector selector;
    qsizetype i = 0;
    if (i < text.size() && text.at(i) == QLatin1Char('*')) {
        // The star is stored rather than left empty, so that "*" alone passes the check for an
        // empty selector below.
        selector.type = QStringLiteral("*");
        ++i;
    } else if (i < text.size() && text.at(i).isLetter()) {
        selector.type = readIdentifier(text, i).toLower();
    }
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.')) {
            ++i;
            selector.classes.append(readIdentifier(text, i));
        } else if (c == QLatin1Char('#')) {
            ++i;
            selector.ids.append(readIdentifier(text, i));
        } else if (c == QLatin1Char('[')) {
            ++i;
            AttributeTest test;
            test.name = readIdentifier(text, i).toLower();
            if (i < text.size() && text.at(i) == QLatin1Char('=')) {
                ++i;
                test.hasValue = true;
                if (i < text.size() && (text.at(i) == QLatin1Char('\'') || text.at(i) == QLatin1Char('"'))) {
                    const QChar quote = text.at(i++);
                    const qsizetype close = text.indexOf(quote, i);
                    if (close < 0)
                        throw HtmlSelectorError("HTML selector: unclosed quote in '" + text.toStdString() +
                                                "'");
                    test.value = text.mid(i, close - i);
                    i = close + 1;
                } else {
                    // An unquoted value must be a plain name: [width=10%] stops at '%' and fails
                    // the check for ']' that follows.
                    test.value = readIdentifier(text, i);
                }
            }
            if (i >= text.size() || text.at(i) != QLatin1Char(']'))
                throw HtmlSelectorError("HTML selector: ']' expected in '" + text.toStdString() + "'");
            ++i;
            selector.attributes.append(test);
        } else {
            throw HtmlSelectorError("HTML selector: unsupported syntax in '" + text.toStdString() + "'");
        }
    }
    if (selector.type.isEmpty() && selector.classes.isEmpty() && selector.ids.isEmpty() &&
        selector.attributes.isEmpty()) {
        throw HtmlSelectorError("HTML selector: empty selector");
    }
    return selector;
}

// Every part must hold. Class names compare without regard to case, while ids and attribute values
// compare exactly.
bool matches(const GumboNode* node, const CompoundSelector& selector) {
    if (!selector.type.isEmpty() && selector.type != QLatin1String("*") && tagName(node) != selector.type)
        return false;
    if (!selector.classes.isEmpty()) {
        // simplified() turns tabs, line breaks and runs of spaces into single spaces, so splitting
        // at one space finds each class.
        const QStringList classes =
            attribute(node, "class").simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& wanted : selector.classes) {
            const bool found = std::any_of(classes.begin(), classes.end(), [&](const QString& c) {
                return c.compare(wanted, Qt::CaseInsensitive) == 0;
            });
            if (!found) return false;
        }
    }
    for (const QString& id : selector.ids) {
        if (attribute(node, "id") != id) return false;
    }
    for (const AttributeTest& test : selector.attributes) {
        bool present = false;
        const QString value = attribute(node, test.name.toUtf8().constData(), &present);
        if (!present) return false;
        if (test.hasValue && value != test.value) return false;
    }
    return true;
}

}  // namespace

// Copies the input while tracking which kept elements are open. With maxDepth 2,
// <div><b><i>x</i></b></div> fills `open` with div and b, so <i> goes to `suppressed`; x is
// copied, </i> is dropped against that entry, and the result is <div><b>x</b></div>.
QByteArray HtmlDocument::flattenDeepNesting(const QByteArray& html, int maxDepth) {
    QByteArray out;
    out.reserve(html.size());
    std::vector<QByteArray> open;        // kept elements that deepen the tree
    std::vector<QByteArray> suppressed;  // start tags dropped for depth, innermost last
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0) {
            out.append(html.constData() + i, n - i);
            break;
        }
        out.append(html.constData() + i, lt - i);
        i = lt;
        // A comment is copied whole, so tags written inside it do not count as nesting; an
        // unclosed one takes the rest of the input.
        if (html.mid(i, 4) == "<!--") {
            const qsizetype close = html.indexOf("-->", i + 4);
            const qsizetype end = close < 0 ? n : close + 3;
            out.append(html.constData() + i, end - i);
            i = end;
            continue;
        }
        const bool isEnd = i + 1 < n && html.at(i + 1) == '/';
        const qsizetype nameStart = i + (isEnd ? 2 : 1);
        if (nameStart >= n || !isAsciiAlpha(html.at(nameStart))) {
            // Not a tag: doctype, processing instruction or a stray '<'.
            const qsizetype end =
                (nameStart < n && (html.at(i + 1) == '!' || html.at(i + 1) == '?')) ? tagEnd(html, i) : i + 1;
            // At least the '<' itself is consumed, so the loop always advances: in "1 < 2" that
            // one byte is copied and scanning resumes at the space.
            out.append(html.constData() + i, end - i);
            i = end;
            continue;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < n && isTagNameChar(html.at(nameEnd))) ++nameEnd;
        // Lowered once here, because the name sets and both stacks compare bytes exactly: </DIV>
        // has to find the entry made by <div>.
        const QByteArray name = html.mid(nameStart, nameEnd - nameStart).toLower();
        const qsizetype end = tagEnd(html, i);

        if (isEnd) {
            // Only the innermost dropped tag is compared. An end tag with another name is taken to
            // belong to a kept element.
            if (!suppressed.empty() && suppressed.back() == name) {
                suppressed.pop_back();  // drop the end tag of a dropped start tag
            } else {
                const auto found = std::find(open.rbegin(), open.rend(), name);
                // Closes the nearest open element of that name with all opened inside it: </b> on
                // div, b, i leaves div. The base() of the next reverse position points at the
                // found entry itself, so it is erased too. With no match, as for </p>, which is
                // never recorded, the stack stays as it is.
                if (found != open.rend()) open.erase(std::next(found).base(), open.end());
                out.append(html.constData() + i, end - i);
            }
            i = end;
            continue;
        }

        const bool selfClosing = end >= 2 && html.at(end - 2) == '/';
        if (isRawText(name)) {
            // Copy the element whole: its content is no markup.
            const qsizetype close = indexOfCaseInsensitive(html, "</" + name, end);
            // Without an end tag the element takes the rest of the input, and the loop ends.
            const qsizetype stop = close < 0 ? n : close;
            out.append(html.constData() + i, stop - i);
            i = stop;
            if (close >= 0) {
                const qsizetype closeEnd = tagEnd(html, close);
                out.append(html.constData() + close, closeEnd - close);
                i = closeEnd;
            }
            continue;
        }
        if (selfClosing || neverNests(name)) {
            out.append(html.constData() + i, end - i);
        } else if (static_cast<int>(open.size()) >= maxDepth) {
            // The name is remembered so that its end tag can be dropped as well; written out
            // alone, that tag could close a kept element of the same name.
            suppressed.push_back(name);  // too deep: keep the text, drop the tag
        } else {
            open.push_back(name);
            out.append(html.constData() + i, end - i);
        }
        i = end;
    }
    return out;
}

// Takes ownership of the parser's output, which the destructor releases.
HtmlDocument::HtmlDocument(GumboInternalOutput* output) : output_(output) {}

HtmlDocument::~HtmlDocument() {
    // The default options fit here because parse() changes only max_errors in its copy; the tree
    // is freed by the same allocator that made it.
    if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const QByteArray& utf8) {
    const QByteArray bounded = flattenDeepNesting(utf8, maxNestingDepth);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // errors are not read; do not collect them
    GumboOutput* output =
        gumbo_parse_with_options(&options, bounded.constData(), static_cast<size_t>(bounded.size()));
    // A null result tells the caller that gumbo gave no output.
    if (!output) return nullptr;
    return std::unique_ptr<HtmlDocument>(new HtmlDocument(output));
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const QString& html) { return parse(html.toUtf8()); }

// Every selector in the group is parsed before the walk, so a malformed one throws before any
// matching starts. An element that fits several selectors is listed once, in document order.
QList<HtmlDocument::Element> HtmlDocument::select(const QString& selectorGroup) const {
    QList<CompoundSelector> selectors;
    for (const QString& part : selectorGroup.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        // An empty group and a stray comma, as in "a,,b", both end here.
        if (trimmed.isEmpty()) throw HtmlSelectorError("HTML selector: empty selector in group");
        selectors.append(parseCompound(trimmed));
    }
    QList<Element> result;
    findElement(output_->root, removed_, [&](const GumboNode* node) {
        if (std::any_of(selectors.begin(), selectors.end(),
                        [&](const CompoundSelector& s) { return matches(node, s); })) {
            result.append(node);
        }
        // Never reporting a find makes findElement visit the whole tree, so its return value is of
        // no use here.
        return false;
    });
    return result;
}

// The nodes stay in the tree, and walks that reach one skip it with all it holds. Removing an
// element twice changes nothing.
void HtmlDocument::remove(const QList<Element>& elements) {
    for (Element element : elements) removed_.insert(element);
}

// Gives nullptr once the body or the root has been removed; text() then returns an empty string
// for it.
HtmlDocument::Element HtmlDocument::body() const {
    return findElement(output_->root, removed_,
                       [](const GumboNode* node) { return node->v.element.tag == GUMBO_TAG_BODY; });
}

// One walk serves three forms: folded joins everything into one line, visible keeps the source's
// white space and writes a line break at every block boundary, and lines merges those breaks. Only
// the nodes visited are checked for removal, so a root inside a removed element still yields its
// text.
QString HtmlDocument::collectText(Element root, Form form) const {
    if (!root) return {};
    const bool visibleOnly = form != Form::folded;
    const bool lines = form == Form::lines;
    QString raw;
    // Entries: a node to visit, or a marker: nullptr for a block's end,
    // &preEnd for the end of a <pre>.
    static const GumboNode preEnd{};
    std::vector<const GumboNode*> stack{root};
    const QChar separator = visibleOnly ? QLatin1Char('\n') : QLatin1Char(' ');
    int preDepth = 0;
    // Blocks start and end lines of their own; two boundaries in a row (the
    // end of one block, the start of the next) make one line break, not an
    // empty line.
    const auto blockBoundary = [&] {
        if (!lines) {
            raw.append(separator);
            return;
        }
        // For <div>a</div> <div>b</div>, raw is "a\n " when the second div starts. The trailing
        // space is passed over, a line break is found, and raw is cut back to "a\n" without a
        // second break. At the very start, end is 0 and nothing is added.
        qsizetype end = raw.size();
        while (end > 0 && raw.at(end - 1) == QLatin1Char(' ')) --end;
        if (end == 0 || raw.at(end - 1) == QLatin1Char('\n')) {
            raw.truncate(end);
            return;
        }
        raw.append(separator);
    };
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (!node) {
            blockBoundary();
            continue;
        }
        if (node == &preEnd) {
            --preDepth;
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const QString text = QString::fromUtf8(node->v.text.text);
            // The visible text lays out lines by its blocks: a line break of
            // the source is a space, as a browser shows it, outside <pre>.
            if (lines && preDepth == 0) {
                // Each run of HTML white space in this node becomes one space, so "a \n b" gives
                // "a b". A no-break space is not HTML white space and is copied.
                bool inSpace = false;
                for (QChar c : text) {
                    const bool space = isHtmlSpace(c);
                    if (!space) raw.append(c);
                    else if (!inSpace) raw.append(QLatin1Char(' '));
                    inSpace = space;
                }
            } else {
                raw.append(text);
            }
            break;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (removed_.contains(node)) break;
            const GumboTag tag = node->v.element.tag;
            // Script and style content is left out of all three forms, the folded one included.
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE) break;
            if (visibleOnly && isHidden(tag)) break;
            const bool block = isBlock(tag);
            if (block) {
                blockBoundary();
                // Pushed before the children, so it is popped after the last of them and closes
                // the block there.
                stack.push_back(nullptr);
            }
            if (tag == GUMBO_TAG_PRE) {
                ++preDepth;
                // Lies above the block's end marker, so preDepth drops before the closing boundary
                // is written. A count rather than a flag keeps an outer <pre> in force after a
                // nested one ends.
                stack.push_back(&preEnd);
            }
            const GumboVector& children = node->v.element.children;
            // Pushed in reverse, so that the text comes out in document order.
            for (unsigned int k = children.length; k > 0; --k) {
                stack.push_back(static_cast<const GumboNode*>(children.data[k - 1]));
            }
            break;
        }
        default: break;
        }
    }
    if (visibleOnly) return raw;
    // Fold white space runs to single spaces and trim.
    QString text;
    text.reserve(raw.size());
    bool pendingSpace = false;
    for (QChar c : raw) {
        if (isFoldedSpace(c)) {
            // A space is only noted here and written before the next visible character, so "  a \n
            // b " gives "a b": leading space is ignored while the text is empty, and trailing
            // space is never written.
            pendingSpace = !text.isEmpty();
        } else {
            if (pendingSpace) text.append(QLatin1Char(' '));
            pendingSpace = false;
            text.append(c);
        }
    }
    return text;
}

QString HtmlDocument::text(Element element) const { return collectText(element, Form::folded); }

// Boundaries are not merged in this form: a document holding only <div>a</div> gives two line
// breaks, "a" and two more, one each for body and div. textInLines() gives "a\n" for it.
QString HtmlDocument::visibleText() const { return collectText(output_->root, Form::visible); }

QString HtmlDocument::textInLines() const { return collectText(output_->root, Form::lines); }

}  // namespace sorvane
