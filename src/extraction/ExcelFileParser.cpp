/*
 * Reads a spreadsheet's text from its shared-string part alone, without opening the sheets. The
 * parser queues a job on the extractor's executor; the job unpacks the package, feeds the part to
 * an XML handler and cleans what was collected. The handler keeps its place in the XML through the
 * current element name and two flags, and stops collecting at a character limit. The layout
 * decides both how pieces are joined and which cleaning follows.
 */
#include "extraction/ExcelFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/ReadingStop.h"

#include <QFileInfo>

namespace sorvane {

bool ExcelFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::excel;
}

QCoro::Task<QString> ExcelFileParser::parse(const FileItem& file, bool, TextLayout layout,
                                            FileContentExtractor& extractor) const {
    // The job keeps this pointer, so the extractor must outlive it; the url is copied because
    // `file` is only a reference.
    const ExtractionConfiguration* config = &extractor.config();
    return FileContentExtractor::awaitReading(extractor.runOnActor(
        [config, url = file.url, layout] { return ExcelText::extractExcelContent(url, *config, layout); }));
}

void ExcelTextExtractor::startElement(const QString& name, const XmlAttributes&) {
    currentElement = name;
    if (name == QLatin1String("si")) {
        insideStringItem = true;
    } else if (name == QLatin1String("r")) {
        insideRun = true;
    }
}

void ExcelTextExtractor::characters(const QString& text) {
    if (shouldStop) return;
    // Text counts only directly after a "t" start tag; any end tag clears the name, so white space
    // between tags is not collected.
    if (currentElement != QLatin1String("t") || !(insideStringItem || insideRun)) return;
    extractedText.append(text);
    // The limit is tested after a whole piece is added, so it can be passed: at 5119 of 5120, a
    // flowing piece of 10 characters and its space make 5130.
    count_ += Graphemes::count(text);
    if (layout_ == TextLayout::flowing) {
        extractedText.append(QLatin1Char(' '));
        ++count_;
    }
    if (count_ >= characterLimit) shouldStop = true;
}

void ExcelTextExtractor::endElement(const QString& name) {
    if (name == QLatin1String("si")) {
        insideStringItem = false;
        if (layout_ == TextLayout::lines && !shouldStop) {
            extractedText.append(QLatin1Char('\n'));
            ++count_;
        }
    } else if (name == QLatin1String("r")) {
        insideRun = false;
    }
    currentElement.clear();
}

namespace ExcelText {

QString extractExcelContent(const QUrl& url, const ExtractionConfiguration& config, TextLayout layout) {
    DocumentReaderSupport::UnpackedPackage package(QStringLiteral("Excel"));  // folder removed on every way out
    if (!package.open(url, {QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("xltx"),
                            QStringLiteral("xltm")}))
        return {};
    const QString& name = package.fileName();
    const QString partPath = package.folderPath() + QStringLiteral("/xl/sharedStrings.xml");
    // A package without this part yields empty text and no log line.
    if (!QFileInfo::exists(partPath)) return {};
    QByteArray data;
    QString error;
    if (!DocumentReaderSupport::readFile(partPath, &data, &error)) return package.failed(error);

    ReadingStop::check();
    ExcelTextExtractor extractor(config.maxExcelTextSize, layout);
    QString parseError;
    const bool parsed = XmlEventParser::parse(data, extractor, &parseError);
    ReadingStop::check();
    // A parse error alone does not discard the text: what was collected before it is still used,
    // and the error is logged only when nothing was.
    if (extractor.extractedText.isEmpty()) {
        FileContentExtractor::logError(QStringLiteral("❌ No content extracted from Excel file: ") + name);
        if (!parsed) FileContentExtractor::logError(QStringLiteral("❌ Parser error: ") + parseError);
        return {};
    }
    if (layout == TextLayout::lines) {
        return previewBeginning(cleanTextKeepingLines(extractor.extractedText),
                                config.classificationInputLimitForDocuments, extractor.shouldStop);
    }
    // The cut comes last, so what the cleaning removes does not use up the limit: by default about
    // 5120 characters are collected and at most 4000 returned.
    return TextCharacters::prefix(
        cleanTextContent(removeCommonNoisePatterns(cleanTextContent(extractor.extractedText))),
        config.classificationInputLimitForDocuments);
}

}  // namespace ExcelText

}  // namespace sorvane
