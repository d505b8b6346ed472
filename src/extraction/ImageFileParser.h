#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"
#include "platform/TextRecognizer.h"

#include <QStringList>
#include <QUrl>

#include <chrono>

namespace sorvane {

// Pictures: the text recognised in them, line by line.
// Recognition holds the one serial reader, so it has a time limit: a picture
// whose recognition does not end within it is stopped there, gives the text
// recognised by then and a log line.
class ImageFileParser final : public FileParser {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{15000};

    explicit ImageFileParser(std::chrono::milliseconds timeLimit = kDefaultTimeLimit) : timeLimit_(timeLimit) {}

    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;

private:
    std::chrono::milliseconds timeLimit_;
};

namespace ImageText {

// Runs on the extractor's executor. The file is opened here and handed to
// the recogniser's child, which decodes it (pictures above
// TextRecognizer::kMaxRecognitionPixels are scaled down first) and
// recognises it; decoding and recognition are stopped once timeLimit has
// passed since they started, keeping the text recognised so far.
QString extractImageContent(const QUrl& url, const ExtractionConfiguration& config,
                            std::chrono::milliseconds timeLimit = ImageFileParser::kDefaultTimeLimit);
// The recognised lines joined by single spaces, stopping once the text holds
// maxImageTextSize characters, trimmed.
QString joinRecognizedLines(const QStringList& lines, const ExtractionConfiguration& config);
// The log line for the recognition of the picture `name` cut short: by the
// engine itself before timeLimit, with or without text read by then; by the
// end of its child at timeLimit; or when its child used up its processor
// time first.
QString cutShortLine(const QString& name, const TextRecognizer::Recognition& recognition,
                     std::chrono::milliseconds timeLimit);

}  // namespace ImageText

}  // namespace sorvane
