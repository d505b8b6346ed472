#include "extraction/EPUBFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/ExtractionError.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/HtmlDocument.h"
#include "platform/PathSafety.h"
#include "platform/ReadingStop.h"
#include "platform/ZipArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace sorvane {

bool EPUBFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::epub;
}

QCoro::Task<QString> EPUBFileParser::parse(const FileItem& file, bool, TextLayout layout,
                                           FileContentExtractor& extractor) const {
    const FileContentExtractor* reader = &extractor;
    return FileContentExtractor::awaitReading(extractor.runOnActor(
        [reader, url = file.url, layout] { return EpubText::extractEPUBContent(url, *reader, layout); }));
}

void OPFPathParser::startElement(const QString& name, const XmlAttributes& attributes) {
    currentElement = name;
    if (name != QLatin1String("rootfile") || attributes.isEmpty()) return;
    const std::optional<QString> path = attributes.value(QLatin1StringView("full-path"));
    const std::optional<QString> media = attributes.value(QLatin1StringView("media-type"));
    if (path && media && *media == QLatin1String("application/oebps-package+xml")) opfPath = *path;
}

void OPFSpineParser::startElement(const QString& name, const XmlAttributes& attributes) {
    if (name == QLatin1String("item")) {
        const std::optional<QString> id = attributes.value(QLatin1StringView("id"));
        const std::optional<QString> href = attributes.value(QLatin1StringView("href"));
        if (id && href) manifest.insert(*id, *href);
    } else if (name == QLatin1String("itemref")) {
        const std::optional<QString> idref = attributes.value(QLatin1StringView("idref"));
        if (!idref) return;
        const auto item = manifest.constFind(*idref);
        if (item == manifest.constEnd()) return;
        const std::optional<QString> linear = attributes.value(QLatin1StringView("linear"));
        if (linear && linear->toLower() == QLatin1String("no")) return;
        const QString extension = QFileInfo(*item).suffix().toLower();
        // Never destroyed: threads that read it may run on while the process exits.
        static const QStringList& accepted = *new const QStringList{
            QStringLiteral("html"), QStringLiteral("xhtml"), QStringLiteral("htm"), QStringLiteral("xht")};
        if (accepted.contains(extension)) spineFiles.append(*item);
    }
}

namespace EpubText {

namespace {

class EpubError {
public:
    explicit EpubError(QString description) : description(std::move(description)) {}
    QString description;
};

QString findOpfPath(const QString& folder) {
    // Inside the folder by construction: a fixed name.
    QByteArray data;
    QString error;
    if (!DocumentReaderSupport::readFile(folder + QStringLiteral("/META-INF/container.xml"), &data, &error))
        throw EpubError(error);
    OPFPathParser handler;
    if (!XmlEventParser::parse(data, handler) || !handler.opfPath)
        throw EpubError(QStringLiteral("Failed to find OPF path"));
    return *handler.opfPath;
}

QStringList spineHtmlFiles(const QString& opfPath) {
    QByteArray data;
    QString error;
    if (!DocumentReaderSupport::readFile(opfPath, &data, &error)) throw EpubError(error);
    OPFSpineParser handler;
    if (!XmlEventParser::parse(data, handler) || handler.spineFiles.isEmpty())
        throw EpubError(QStringLiteral("Failed to parse OPF spine"));
    return handler.spineFiles;
}

// A byte-order mark or a declared charset names the encoding, else UTF-8;
// bytes that do not decode cleanly make the chapter unreadable.
QString decodeChapter(const QByteArray& data) {
    const auto encoding = QStringConverter::encodingForHtml(data);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    if (!decoder.isValid()) throw ExtractionError(QStringLiteral("Unsupported text encoding"));
    QString text = decoder(data);
    if (decoder.hasError())
        throw ExtractionError(QStringLiteral("The chapter is not valid text in its encoding"));
    return text;
}

// A chapter of the spine, looked up literally inside the book's folder
// (without decoding percent escapes), read and decoded; nothing where the
// spine names no file there. Its path goes to *path even when reading fails.
std::optional<QString> readChapter(const QString& folder, const QString& baseRelative, const QString& chapter,
                                   QString* path) {
    const std::optional<QString> file = pathInside(folder, baseRelative + QLatin1Char('/') + chapter);
    if (!file || !QFileInfo(*file).isFile()) return std::nullopt;
    *path = *file;
    QByteArray data;
    QString error;
    if (!DocumentReaderSupport::readFile(*file, &data, &error)) throw ExtractionError(error);
    return decodeChapter(data);
}

void logChapterError(const QString& path, const ExtractionError& error) {
    FileContentExtractor::logError(
        QStringLiteral("❌ [TextFileParser] EPUB Content Error: Failed to extract text from '") +
        QFileInfo(path).fileName() + QStringLiteral("' at path '") + path + QStringLiteral("': ") +
        error.localizedDescription());
}

// The book as a person reads it from its start: every chapter of the spine
// in order, whole, headings and all, an empty line between two, until the
// preview's limit; cut at a word with the notice when more follows.
QString previewFromStart(const QString& folder, const QString& baseRelative, const QStringList& chapters,
                         const ExtractionConfiguration& config) {
    const qint64 limit = config.classificationInputLimitForDocuments;
    // A chapter's markup is read as far as a large markup file's bytes.
    const qint64 markupBound = config.markupFallbackReadBytes;
    // A spine of many empty chapters is not read on and on: more than any
    // book's beginning holds.
    constexpr qsizetype kMostChapters = 1000;
    QStringList read;
    qint64 total = 0;
    bool chapterCut = false;
    for (qsizetype index = 0; index < std::min(chapters.size(), kMostChapters) && total <= limit; ++index) {
        ReadingStop::check();
        QString path;
        QString text;
        try {
            std::optional<QString> chapter = readChapter(folder, baseRelative, chapters[index], &path);
            if (!chapter) continue;
            QString& markup = *chapter;
            if (markup.size() > markupBound) {
                markup.truncate(markupBound);
                if (markup.back().isHighSurrogate()) markup.chop(1);
                chapterCut = true;
            }
            const std::unique_ptr<HtmlDocument> document = HtmlDocument::parse(markup);
            if (!document) throw ExtractionError(QStringLiteral("The HTML document could not be parsed."));
            text = cleanTextKeepingLines(document->textInLines());
        } catch (const ExtractionError& error) {
            logChapterError(path, error);
            continue;
        }
        if (!text.isEmpty()) {
            if (!read.isEmpty()) total += 2;  // the empty line between two chapters
            read.append(text);
            total += Graphemes::count(text);
        }
        // The rest of a chapter cut short would come after text that is missing.
        if (chapterCut) break;
    }
    return previewBeginning(read.join(QStringLiteral("\n\n")), limit,
                            chapterCut || chapters.size() > kMostChapters);
}

}  // namespace

QList<int> strategicSampleIndices(int n, bool sampling) {
    QList<int> candidates;
    if (n <= 0) return candidates;
    if (n <= 3 || !sampling) {
        for (int i = 0; i < n; ++i) candidates.append(i);
        return candidates;
    }
    if (n <= 10) {
        candidates = {0, n / 3, n / 2, int(0.75 * n), n - 1};
    } else {
        candidates = {0, 2, n / 4, n / 2, int(0.75 * n), n - 2, n - 1};
    }
    QList<int> result;
    for (int index : candidates) {
        if (index < n && !result.contains(index)) result.append(index);
    }
    std::sort(result.begin(), result.end());
    return result;
}

QString extractEPUBContent(const QUrl& url, const FileContentExtractor& extractor, TextLayout layout) {
    const ExtractionConfiguration& config = extractor.config();
    const QString bookName = DocumentReaderSupport::fileName(url);
    // Removed on every way out of this function.
    TemporaryFolder folder;
    try {
        if (!folder.isValid()) throw EpubError(folder.error());
        if (const auto failure = ZipReader::unpack(url.toLocalFile(), folder.path())) throw EpubError(*failure);

        // Paths named by the book are kept inside the unpacked folder: one
        // that leads out of it is treated like a missing file.
        const std::optional<QString> opf = pathInside(folder.path(), findOpfPath(folder.path()));
        if (!opf) throw EpubError(QStringLiteral("Failed to find OPF path"));
        const QString baseRelative = QDir(folder.path()).relativeFilePath(QFileInfo(*opf).path());
        const QStringList chapters = spineHtmlFiles(*opf);
        if (layout == TextLayout::lines) return previewFromStart(folder.path(), baseRelative, chapters, config);

        const qint64 limit = config.classificationInputLimitForDocuments;
        QStringList samples;
        qint64 total = 0;
        for (int index : strategicSampleIndices(int(chapters.size()), true)) {
            ReadingStop::check();
            QString path;
            QString text;
            try {
                const std::optional<QString> markup =
                    readChapter(folder.path(), baseRelative, chapters[index], &path);
                if (!markup) continue;
                text = extractor.extractTextFromHTML(*markup, limit);
            } catch (const ExtractionError& error) {
                logChapterError(path, error);
                continue;
            }
            text = cleanTextContent(text);
            if (!isQualityEPUBContent(text)) continue;
            samples.append(text);
            total += Graphemes::count(text);
            if (total >= limit) break;
        }
        ReadingStop::check();
        const QString combined = combineContentSamples(samples, FileType::epub, config);
        return TextCharacters::prefix(cleanTextContent(removeCommonNoisePatterns(combined)), limit);
    } catch (const EpubError& error) {
        folder.remove();
        FileContentExtractor::logError(QStringLiteral("❌ EPUB Process Error for '") + bookName +
                                       QStringLiteral("': ") + error.description);
        return {};
    }
}

}  // namespace EpubText

}  // namespace sorvane
