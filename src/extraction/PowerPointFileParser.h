#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"
#include "extraction/TextQuality.h"
#include "platform/XmlEventParser.h"

#include <QUrl>

namespace sorvane {

// Presentations (Office Open XML): the texts of the slides in slide order.
class PowerPointFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;
};

// Collects the character data of text elements ("t", "a:t" or any "…:t") of
// one slide, each piece followed by one space, until characterLimit
// characters are held. Laid out in lines, the pieces of a paragraph ("…:p")
// are joined as they are and each paragraph and line break ("…:br") ends
// with a line feed.
class PowerPointTextExtractor final : public XmlEventHandler {
public:
    explicit PowerPointTextExtractor(qint64 characterLimit, TextLayout layout = TextLayout::flowing)
        : characterLimit(characterLimit), layout_(layout) {}
    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(const QString& text) override;
    void endElement(const QString& name) override;

    QString extractedText;
    bool isInsideTextElement = false;
    qint64 characterLimit;
    bool shouldStop = false;

private:
    void lineBreak();

    TextLayout layout_;
    qint64 count_ = 0;
};

namespace PowerPointText {

// Runs on the extractor's executor. Laid out in lines (the preview), each
// slide's text stands in its own block, with its breaks, and is not cleared
// of noise.
QString extractPowerPointContent(const QUrl& url, const ExtractionConfiguration& config,
                                 TextLayout layout = TextLayout::flowing);
// Orders names case-insensitively with embedded numbers compared by value
// ("slide2" before "slide10").
bool naturalLess(const QString& a, const QString& b);

}  // namespace PowerPointText

}  // namespace sorvane
