#pragma once

#include "extraction/FileParser.h"
#include "extraction/TextQuality.h"
#include "platform/XmlEventParser.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace sorvane {

// EPUB books: a few chapters spread over the spine, as prose.
class EPUBFileParser final : public FileParser {
public:
    bool canParse(FileType type, const ExtractionConfiguration& config) const override;
    QCoro::Task<QString> parse(const FileItem& file, bool shouldSample, TextLayout layout,
                               FileContentExtractor& extractor) const override;
};

// Finds the package document in "META-INF/container.xml".
class OPFPathParser final : public XmlEventHandler {
public:
    void startElement(const QString& name, const XmlAttributes& attributes) override;
    std::optional<QString> opfPath;
    QString currentElement;
};

// Reads the manifest and the reading order of the package document. Names
// are matched as written: prefixed names ("opf:item") are not package names.
class OPFSpineParser final : public XmlEventHandler {
public:
    void startElement(const QString& name, const XmlAttributes& attributes) override;
    QStringList spineFiles;
    QHash<QString, QString> manifest;
};

namespace EpubText {

// Runs on the extractor's executor.
// Laid out in lines (the preview), the book is read from its start: the
// chapters in reading order, whole, their breaks kept and nothing cleared as
// noise, up to the documents' limit.
QString extractEPUBContent(const QUrl& url, const FileContentExtractor& extractor,
                           TextLayout layout = TextLayout::flowing);
QList<int> strategicSampleIndices(int chapterCount, bool sampling);

}  // namespace EpubText

}  // namespace sorvane
