/*
 * Reads the text kinds through FileContentExtractor on the shared pool and hands back the awaited
 * text. The layout decides between the reader that keeps lines and the plain one. An
 * ExtractionError is logged and becomes empty text, so the result alone does not tell a failed
 * read from a file without text.
 */
#include "extraction/TextFileParser.h"

#include "extraction/ExtractionError.h"
#include "extraction/FileContentExtractor.h"

namespace sorvane {

bool TextFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    switch (type) {
    case FileType::text:
    case FileType::markdown:
    case FileType::rtf:
    case FileType::html:
    case FileType::htm:
    case FileType::log:
    case FileType::csv:
    case FileType::json:
    case FileType::xml:
    case FileType::yaml:
    case FileType::toml:
    case FileType::ini:
    case FileType::conf:
    case FileType::tsv: return true;
    default: return false;
    }
}

QCoro::Task<QString> TextFileParser::parse(const FileItem& file, bool shouldSample, TextLayout layout,
                                           FileContentExtractor& extractor) const {
    const FileContentExtractor* reader = &extractor;
    // The job holds its own copies of url and name and does not depend on file, but it keeps a
    // bare pointer to the extractor, which must outlive it.
    return FileContentExtractor::awaitReading(extractor.runOnSharedPool(
        [reader, url = file.url, name = file.name, shouldSample, layout]() -> QString {
            try {
                return layout == TextLayout::lines ? reader->extractTextContentInLines(url, shouldSample)
                                                   : reader->extractTextContent(url, shouldSample);
            } catch (const ExtractionError& error) {
                FileContentExtractor::logError(
                    QStringLiteral("[TextFileParser] Failed to extract text content from ") + name +
                    QStringLiteral(": ") + error.localizedDescription());
                return {};
            }
        }));
}

}  // namespace sorvane
