#pragma once

#include "model/FileType.h"

#include <QSet>
#include <QString>

#include <cstdint>

namespace sorvane {

// The limits, thresholds and extension sets of content extraction and of the
// classification input. Only the default value is used; it is copied by value
// and never changed. Character counts are user-perceived characters; byte
// counts are bytes of the file.
struct ExtractionConfiguration {
    std::int64_t maxFileSizeBeforeSampling = 10485760;         // bytes: larger files are sampled
    std::int64_t maxTextSampleSize = 524288;                   // bytes: three text windows of a third each
    std::int64_t maxFinalContentSize = 1048576;                // characters: every reader's final cut
    std::int64_t maxFilesAtOnce = 50;                          // files taken from one hand-over
    std::int64_t maxPDFPages = 20;                             // carried, read by nothing
    std::int64_t maxPDFTextSize = 512000;                      // carried, read by nothing
    std::int64_t maxEPUBTextSize = 512000;                     // carried, read by nothing
    std::int64_t maxWordTextSize = 5120;                       // characters
    std::int64_t maxExcelTextSize = 5120;                      // characters
    std::int64_t maxPowerPointTextSize = 5120;                 // characters
    std::int64_t maxImageTextSize = 5120;                      // characters
    QSet<QString> textPlainExtensions;                         // carried, read by nothing
    QSet<QString> markupExtensions;                            // imported as HTML instead of decoded
    std::int64_t markupFallbackReadBytes = 3145728;            // bytes of a large markup file imported
    std::int64_t maxRtfPassedBytes = 67108864;                 // bytes of pictures a large RTF's preview passes
    std::int64_t classificationInputLimit = 2000;              // characters, kinds other than documents
    std::int64_t classificationInputLimitForDocuments = 4000;  // characters, document kinds
    std::int64_t numberOfSamples = 3;                          // carried, read by nothing
    std::int64_t maxCharactersPerSample = 4000;                // characters per sampled window
    std::int64_t minContentLength = 50;                        // characters
    std::int64_t minSentenceCount = 2;                         // sentence pieces
    double minLetterRatio = 0.3;                               // letters per character
    std::int64_t minWordCount = 10;                            // words
    std::int64_t minAverageWordLength = 2;                     // characters per word
    std::int64_t maxAverageWordLength = 20;                    // characters per word
    double maxDigitRatio = 0.5;                                // numbers per character
    double minPrintableASCIIRatio = 0.7;                       // printable characters per character

    // The one value in use, built once on first use (thread-safe).
    static const ExtractionConfiguration& defaults();

    // PDF, EPUB, Word, spreadsheets, presentations and images: the kinds whose
    // classification input and combining budget are the longer ones.
    static bool isDocumentKind(FileType type);
    // classificationInputLimitForDocuments for document kinds, else
    // classificationInputLimit.
    std::int64_t classificationInputLimitFor(FileType type) const {
        return isDocumentKind(type) ? classificationInputLimitForDocuments : classificationInputLimit;
    }
};

}  // namespace sorvane
