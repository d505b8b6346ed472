#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "extraction/TextQuality.h"
#include "model/FileItem.h"
#include "model/FileType.h"

#include <QCoroTask>
#include <QString>

namespace sorvane {

class FileContentExtractor;

// A format reader. Readers are stateless; the extractor owns one of each, in
// trial order, and asks the first whose canParse accepts the file's kind.
class FileParser {
public:
    virtual ~FileParser() = default;

    // Whether this reader handles files of that kind. No reader looks at the
    // configuration.
    virtual bool canParse(FileType type, const ExtractionConfiguration& config) const = 0;

    // Started and awaited on the main thread. `file` is valid only until the
    // first suspension: copy what the reading needs before awaiting.
    // Never throws; returns the empty
    // text when nothing can be read. The reading itself must not run on the
    // main thread: hop to extractor.runOnActor (one reading at a time) or
    // extractor.runOnSharedPool and return FileContentExtractor::awaitReading
    // of the future; both cut the text to maxFinalContentSize and turn
    // exceptions into the empty text. `layout` says whose text it is: the
    // classification input (flowing) or the preview's (lines); readers whose
    // text has no breaks to keep (PDF, pictures) give the same for both.
    virtual QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                                       FileContentExtractor& extractor) const = 0;
};

}  // namespace sorvane
