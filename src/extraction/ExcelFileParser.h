#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"
#include "extraction/TextQuality.h"
#include "platform/XmlEventParser.h"

#include <QUrl>

namespace sorvane {

// Spreadsheets (Office Open XML): the texts of the shared-string table.
class ExcelFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;
};

// Collects every "t" inside a shared string ("si") or a run ("r"), each
// piece followed by one space, until characterLimit characters are held.
// Laid out in lines, the pieces of one shared string are joined as they are
// and each shared string ends with a line feed.
class ExcelTextExtractor final : public XmlEventHandler {
public:
    explicit ExcelTextExtractor(qint64 characterLimit, TextLayout layout = TextLayout::flowing)
        : characterLimit(characterLimit), layout_(layout) {}
    void startElement(const QString& name, const XmlAttributes& attributes) override;
    void characters(const QString& text) override;
    void endElement(const QString& name) override;

    QString extractedText;
    QString currentElement;
    bool insideStringItem = false;
    bool insideRun = false;
    qint64 characterLimit;
    bool shouldStop = false;

private:
    TextLayout layout_;
    qint64 count_ = 0;
};

namespace ExcelText {

// Runs on the extractor's executor. Laid out in lines (the preview), each
// shared string stands on its own lines and nothing is cleared as noise.
QString extractExcelContent(const QUrl& url, const ExtractionConfiguration& config,
                            TextLayout layout = TextLayout::flowing);

}  // namespace ExcelText

}  // namespace sorvane
