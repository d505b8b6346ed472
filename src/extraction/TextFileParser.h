#pragma once

#include "extraction/FileParser.h"

namespace sorvane {

// Plain text and markup: every kind declared before epub except pdf. Reads on
// the shared pool, never on the extractor's own executor.
class TextFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;
};

}  // namespace sorvane
