#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"
#include "extraction/TextQuality.h"
#include "platform/XmlEventParser.h"

#include <QUrl>

namespace sorvane {

// Word documents: .docx (Office Open XML) and .doc (Word 97-2003).
class WordFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;
};

// Collects the text of "word/document.xml": the runs of a paragraph joined
// as they are, paragraphs separated by one space, collection stopped once
// characterLimit characters are held (the parse itself runs to the end).
// Laid out in lines, each paragraph ends with a line feed instead, and line
// breaks and tabs of the runs are kept.
class DOCXTextExtractor final : public XmlEventHandler {
public:
    explicit DOCXTextExtractor(qint64 characterLimit, TextLayout layout = TextLayout::flowing)
        : characterLimit(characterLimit), layout_(layout) {}
    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(const QString& text) override;
    void endElement(const QString& name) override;

    QString extractedText;
    QString currentElement;
    qint64 characterLimit;
    bool shouldStop = false;

private:
    void append(QChar c);

    TextLayout layout_;
    qint64 count_ = 0;  // characters in extractedText
};

namespace WordText {

// Runs on the extractor's executor. Laid out in lines (the preview), the
// text keeps its breaks and is not cleared of noise; a large document gives
// its beginning.
QString extractWordContent(const QUrl& url, bool shouldSample, const ExtractionConfiguration& config,
                           TextLayout layout = TextLayout::flowing);

}  // namespace WordText

}  // namespace sorvane
