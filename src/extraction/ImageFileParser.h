#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"

#include <QStringList>
#include <QUrl>

namespace sorvane {

// Pictures: the text recognised in them, line by line.
class ImageFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample,
                               FileContentExtractor& extractor) const override;
};

namespace ImageText {

// Runs on the extractor's executor.
QString extractImageContent(const QUrl& url, const ExtractionConfiguration& config);
// The recognised lines joined by single spaces, stopping once the text holds
// maxImageTextSize characters, trimmed.
QString joinRecognizedLines(const QStringList& lines, const ExtractionConfiguration& config);

}  // namespace ImageText

}  // namespace sorvane
