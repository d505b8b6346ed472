#pragma once

#include <QByteArray>
#include <QString>

namespace sorvane {

class HtmlDocument;

// Removes navigation, page furniture and scripts from a parsed document.
void removeNoiseElements(HtmlDocument& document);

// Whether an element's text looks like prose rather than navigation: at least
// 20 characters, at most one navigation phrase, some sentence content.
bool isContentElement(const QString& text);

// The visible text of an HTML document given as UTF-8 bytes, in reading order,
// not yet cleaned. Loads nothing from the network. Throws ExtractionError when
// the document cannot be read.
QString importHtmlPlainText(const QByteArray& utf8);
// The same laid out in lines, as a browser shows it (HtmlDocument::textInLines).
QString importHtmlTextInLines(const QByteArray& utf8);

}  // namespace sorvane
