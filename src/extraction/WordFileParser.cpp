/*
 * Turns .docx and .doc files into flowing text for classification or into lines for the preview.
 * The work runs on the extractor's executor, where extractWordContent checks the extension, opens
 * the file and picks the full or the sampled road by its size. A .docx is unpacked and its body
 * streamed through an XML handler that collects text up to a limit; a .doc is imported whole from
 * memory, then cut or sampled. Both end in shared finishing steps that clean the text and cut it
 * to the document budget. A wrong extension or an unreadable file is logged and gives an empty
 * text.
 */
#include "extraction/WordFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/ReadingStop.h"
#include "platform/RegularFile.h"
#include "platform/Word97Document.h"

#include <QFileInfo>

namespace sorvane {

bool WordFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::word;
}

QCoro::Task<QString> WordFileParser::parse(const FileItem& file, bool shouldSample, TextLayout layout,
                                           FileContentExtractor& extractor) const {
    // The configuration is passed as a pointer into the extractor, which must therefore outlive
    // the reading. The URL and the flags are copied, because the work may run after the caller's
    // FileItem is gone.
    const ExtractionConfiguration* config = &extractor.config();
    return FileContentExtractor::awaitReading(
        extractor.runOnActor([config, url = file.url, shouldSample, layout] {
            return WordText::extractWordContent(url, shouldSample, *config, layout);
        }));
}

void DOCXTextExtractor::startElement(const QString& name, const XmlAttributes&) {
    // Set even after collection has stopped, and only the latest name is held, not a stack. That
    // is enough because the text elements matched in characters() hold text and no child elements.
    currentElement = name;
    if (layout_ != TextLayout::lines || shouldStop) return;
    if (name == QLatin1String("w:br") || name == QLatin1String("w:cr")) {
        append(QLatin1Char('\n'));
    } else if (name == QLatin1String("w:tab")) {
        append(QLatin1Char('\t'));
    }
}

// Keeps count_ in step with extractedText; a character added without it would make the limit test
// in characters() come late.
void DOCXTextExtractor::append(QChar c) {
    extractedText.append(c);
    ++count_;
}

void DOCXTextExtractor::characters(const QString& text) {
    if (shouldStop) return;
    // Skips the white space between elements of an indented file, and text of other elements such
    // as field codes. Both the prefixed and the bare name are accepted.
    if (currentElement != QLatin1String("w:t") && currentElement != QLatin1String("t")) return;
    extractedText.append(text);
    // Counting only the new piece keeps long bodies linear; a character
    // split across two pieces is counted twice, which errs on stopping early
    // by at most one character.
    count_ += Graphemes::count(text);
    // The piece that reaches the limit is kept whole: with a limit of 100 and 90 characters held,
    // a piece of 30 leaves 120. The exact cut is made by the finishing functions.
    if (count_ >= characterLimit) shouldStop = true;
}

void DOCXTextExtractor::endElement(const QString& name) {
    if (name == QLatin1String("w:p") || name == QLatin1String("p")) {
        // Also runs after shouldStop is set, so later paragraphs still add their separators. The
        // cleaning that follows trims them off the end.
        append(layout_ == TextLayout::lines ? QLatin1Char('\n') : QLatin1Char(' '));
    }
    currentElement.clear();
}

namespace WordText {

namespace {

using DocumentReaderSupport::fileName;

void logError(const QString& message) { FileContentExtractor::logError(message); }

// Cleaning, noise removal and the final cut shared by the roads.
QString finish(const QString& text, const ExtractionConfiguration& config) {
    // Cleaning first lets the noise patterns meet single spaces and no invisible characters.
    // Cutting last keeps removed noise from using up the budget.
    return TextCharacters::prefix(cleanTextContent(removeCommonNoisePatterns(cleanTextContent(text))),
                                  config.classificationInputLimitForDocuments);
}

enum class Road { full, sampled };

// The combined samples without noise, cut to the document budget.
QString finishSamples(const QStringList& samples, const ExtractionConfiguration& config) {
    const QString combined = combineContentSamples(samples, FileType::word, config);
    return TextCharacters::prefix(cleanTextContent(removeCommonNoisePatterns(combined)),
                                  config.classificationInputLimitForDocuments);
}

// The text as shown to a person: its breaks kept, nothing removed, cut to
// the document budget, saying so when it goes on.
QString finishLines(const QString& text, const ExtractionConfiguration& config, bool goesOn) {
    return previewBeginning(cleanTextKeepingLines(text), config.classificationInputLimitForDocuments, goesOn);
}

QString extractDOCX(const QUrl& url, const ExtractionConfiguration& config, Road road, TextLayout layout) {
    // Its failure lines read "❌ DOCX [sampled ]extraction failed for …".
    DocumentReaderSupport::UnpackedPackage package(road == Road::full ? QStringLiteral("DOCX")
                                                                      : QStringLiteral("DOCX sampled"));
    if (!package.open(url, {QStringLiteral("docx")})) return {};
    const QString& name = package.fileName();
    const QString bodyPath = package.folderPath() + QStringLiteral("/word/document.xml");
    // An archive can unpack well and still hold no Word body; this case gets a message of its own.
    if (!QFileInfo(bodyPath).isFile()) {
        logError(QStringLiteral("❌ word/document.xml not found in DOCX: ") + name);
        return {};
    }
    QByteArray body;
    QString error;
    if (!DocumentReaderSupport::readFile(bodyPath, &body, &error)) return package.failed(error);
    ReadingStop::check();
    // The limit bounds the text collected, not the XML: the body has been read whole and is parsed
    // to its end on either road.
    DOCXTextExtractor extractor(road == Road::full ? config.maxWordTextSize : config.maxCharactersPerSample,
                                layout);
    const bool parsed = XmlEventParser::parse(body, extractor);
    ReadingStop::check();
    // Comes before the test of parsed, so a preview shows what was collected up to a break in the
    // XML, while the full road for classification gives nothing. shouldStop tells previewBeginning
    // that the limit was reached.
    if (layout == TextLayout::lines) return finishLines(extractor.extractedText, config, extractor.shouldStop);
    if (road == Road::full) {
        if (!parsed) {
            logError(QStringLiteral("❌ Failed to parse word/document.xml: ") + name);
            return {};
        }
        return finish(extractor.extractedText, config);
    }
    // Sampled: the beginning of the body is the one excerpt, used whatever
    // its quality, also when the parse broke off.
    return finishSamples({cleanTextContent(extractor.extractedText)}, config);
}

QString fullDocText(const QString& text, const ExtractionConfiguration& config) {
    // An imported .doc has no collection limit like that of DOCXTextExtractor, so the text is cut
    // here before the noise patterns run over it.
    const QString cut = TextCharacters::prefix(cleanTextContent(text), config.maxWordTextSize);
    return TextCharacters::prefix(cleanTextContent(removeCommonNoisePatterns(cut)),
                                  config.classificationInputLimitForDocuments);
}

QString extractDOC(const QByteArray& data, const QUrl& url, const ExtractionConfiguration& config, Road road,
                   TextLayout layout) {
    const std::optional<QString> imported = Word97Document::readText(data);
    ReadingStop::check();
    // No value means the import failed; a document without text gives an empty string and passes
    // on.
    if (!imported) {
        logError((road == Road::full ? QStringLiteral("❌ Failed to parse Word document: ")
                                     : QStringLiteral("❌ Failed to parse large Word document: ")) +
                 fileName(url));
        return {};
    }
    if (layout == TextLayout::lines) {
        // The beginning, as the full road collects it; no excerpts from further on.
        const QString beginning = Graphemes::mid(*imported, 0, 2 * config.maxWordTextSize);
        // Both sizes count UTF-16 units of the same text, so a shorter beginning means that some
        // of it was left out.
        return finishLines(beginning, config, beginning.size() < imported->size());
    }
    if (road == Road::full) return fullDocText(*imported, config);

    const qint64 n = Graphemes::count(*imported);
    if (n == 0) return {};
    const qint64 perSample = config.maxCharactersPerSample;
    // Three windows would cover or overlap such a text, so it is taken whole. Above this length
    // they stay apart: 10000 characters with 1000 per sample give starts at 0, 4500 and 9000.
    if (n <= 3 * perSample) return fullDocText(*imported, config);
    const qint64 starts[3] = {0, std::max<qint64>(0, n / 2 - perSample / 2),
                              std::max<qint64>(0, n - perSample)};
    QStringList kept;
    for (qint64 start : starts) {
        const QString excerpt = cleanTextContent(Graphemes::mid(*imported, start, perSample));
        // Each excerpt is judged alone, so a poor one, such as a list at the end, drops out
        // without affecting the others.
        if (isQualityContent(excerpt, config)) kept.append(excerpt);
    }
    return finishSamples(kept, config);
}

}  // namespace

QString extractWordContent(const QUrl& url, bool shouldSample, const ExtractionConfiguration& config,
                           TextLayout layout) {
    const QString extension = DocumentReaderSupport::extension(url);
    const QString lower = extension.toLower();
    if (lower != QLatin1String("docx") && lower != QLatin1String("doc")) {
        logError(QStringLiteral("❌ Invalid Word document extension: ") + extension);
        return {};
    }
    QString error;
    // Holds error by reference and reads it when called, so it belongs directly after the step
    // that failed and filled it.
    const auto unreadable = [&] {
        logError(QStringLiteral("❌ Word Document Error for '") + fileName(url) + QStringLiteral("': ") + error);
        return QString();
    };
    const std::optional<RegularFile> file = RegularFile::open(url.toLocalFile(), &error);
    if (!file) return unreadable();
    // Sampling needs both the caller's request and a file above the threshold; a file of exactly
    // that size takes the full road.
    const Road road =
        shouldSample && file->size() > config.maxFileSizeBeforeSampling ? Road::sampled : Road::full;
    // The archive is unpacked from the file: its bytes are not read here.
    if (lower == QLatin1String("docx")) return extractDOCX(url, config, road, layout);
    // A .doc is loaded whole on both roads, because the importer works on bytes in memory;
    // sampling shortens only the text handled afterwards.
    const std::optional<QByteArray> data = file->readAll(&error);
    if (!data) return unreadable();
    return extractDOC(*data, url, config, road, layout);
}

}  // namespace WordText

}  // namespace sorvane
