#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"
#include "platform/XmlEventParser.h"

#include <QUrl>

namespace sorvane {

// Presentations (Office Open XML): the texts of the slides in slide order.
class PowerPointFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample,
                               FileContentExtractor& extractor) const override;
};

// Collects the character data of text elements ("t", "a:t" or any "…:t") of
// one slide, each piece followed by one space, until characterLimit
// characters are held.
class PowerPointTextExtractor final : public XmlEventHandler {
public:
    explicit PowerPointTextExtractor(qint64 characterLimit) : characterLimit(characterLimit) {}
    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(const QString& text) override;
    void endElement(const QString& name) override;

    QString extractedText;
    bool isInsideTextElement = false;
    qint64 characterLimit;
    bool shouldStop = false;

private:
    qint64 count_ = 0;
};

namespace PowerPointText {

// Runs on the extractor's executor.
QString extractPowerPointContent(const QUrl& url, const ExtractionConfiguration& config);
// Orders names case-insensitively with embedded numbers compared by value
// ("slide2" before "slide10").
bool naturalLess(const QString& a, const QString& b);

}  // namespace PowerPointText

}  // namespace sorvane
