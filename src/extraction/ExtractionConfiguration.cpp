/*
 * Builds the one shared set of extraction limits and decides which file kinds count as documents.
 */
#include "extraction/ExtractionConfiguration.h"

namespace sorvane {

const ExtractionConfiguration& ExtractionConfiguration::defaults() {
    // Never destroyed: threads that read it may run on while the process exits.
    static const auto* value = new const ExtractionConfiguration([] {
        // The numbers come from the member initialisers in the struct; only the two extension sets
        // are filled in here.
        ExtractionConfiguration c;
        c.textPlainExtensions = {QStringLiteral("html"), QStringLiteral("htm"),  QStringLiteral("rtf"),
                                 QStringLiteral("log"),  QStringLiteral("csv"),  QStringLiteral("json"),
                                 QStringLiteral("xml"),  QStringLiteral("yaml"), QStringLiteral("toml"),
                                 QStringLiteral("ini"),  QStringLiteral("conf"), QStringLiteral("tsv")};
        c.markupExtensions = {QStringLiteral("html"), QStringLiteral("htm")};
        return c;
    }());
    return *value;
}

bool ExtractionConfiguration::isDocumentKind(FileType type) {
    switch (type) {
    case FileType::pdf:
    case FileType::epub:
    case FileType::word:
    case FileType::excel:
    case FileType::powerpoint:
    case FileType::image: return true;
    // A kind not listed above gets the shorter classification input, 2000 characters instead of
    // 4000 by default.
    default: return false;
    }
}

}  // namespace sorvane
