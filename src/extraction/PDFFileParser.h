#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileParser.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>

namespace sorvane {

class PdfDocument;

// PDF files: a few pages chosen past the front matter, cleaned, tested for
// quality and combined within the document budget.
class PDFFileParser final : public FileParser {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{5000};

    explicit PDFFileParser(std::chrono::milliseconds timeLimit = kDefaultTimeLimit) : timeLimit_(timeLimit) {}
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;

private:
    std::chrono::milliseconds timeLimit_;
};

namespace PdfText {

// Sends the PDF library's messages to the log under `system`, whichever part
// of the program opened the document (idempotent).
void routeLibraryMessages();

// The whole reading, run on the extractor's executor. Only the reading is
// timed, not any wait before it: a reading that took longer than timeLimit
// gives the empty text and the time-out line once it has ended.
QString extractPDFContent(const QUrl& url, const ExtractionConfiguration& config,
                          std::chrono::milliseconds timeLimit = PDFFileParser::kDefaultTimeLimit);

// The page indices sampled from a document of pageCount pages whose body
// starts at skip (repeats kept, in reading order).
QList<int> sampleIndices(int pageCount, int skip);
bool isFrontMatterPage(const QString& text);
int detectFrontMatterSkip(const PdfDocument& document, const ExtractionConfiguration& config);

}  // namespace PdfText

}  // namespace sorvane
