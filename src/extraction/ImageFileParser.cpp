#include "extraction/ImageFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/ReadingStop.h"
#include "platform/RegularFile.h"
#include "platform/TextRecognizer.h"

namespace sorvane {

bool ImageFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::image;
}

QCoro::Task<QString> ImageFileParser::parse(const FileItem& file, bool, TextLayout,
                                            FileContentExtractor& extractor) const {
    const ExtractionConfiguration* config = &extractor.config();
    return FileContentExtractor::awaitReading(
        extractor.runOnActor([config, url = file.url, limit = timeLimit_] {
            return ImageText::extractImageContent(url, *config, limit);
        }));
}

namespace ImageText {

QString joinRecognizedLines(const QStringList& lines, const ExtractionConfiguration& config) {
    QString text;
    qint64 count = 0;
    for (const QString& line : lines) {
        text.append(line);
        text.append(QLatin1Char(' '));
        count += Graphemes::count(line) + 1;
        if (count >= config.maxImageTextSize) break;
    }
    return text.trimmed();
}

QString cutShortLine(const QString& name, const TextRecognizer::Recognition& recognition,
                     std::chrono::milliseconds timeLimit) {
    const auto seconds = [](std::chrono::milliseconds time) {
        const double value = double(time.count()) / 1000.0;
        return QString::number(value) + (value == 1.0 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
    };
    const QString limit = seconds(timeLimit);
    // A child's threads can use up its processor time well before the time
    // limit comes: saying that the limit passed would misstate both.
    if (recognition.atProcessorLimit) {
        return QStringLiteral(
                   "❌ Text recognition of '%1' stopped at its processor-time limit, before its "
                   "time limit of %2")
            .arg(name, limit);
    }
    // The engine stops itself early enough to read its lines out within the
    // limit: the time it ran is the one to name.
    if (recognition.stoppedAfter.count() > 0) {
        return QStringLiteral(
                   "❌ Text recognition of '%1' stopped itself after %2, within its time limit of %3, %4")
            .arg(name, seconds(recognition.stoppedAfter), limit,
                 recognition.lines.isEmpty() ? QStringLiteral("with no text read by then")
                                             : QStringLiteral("and kept the text read by then"));
    }
    return QStringLiteral("❌ Text recognition of '%1' stopped after %2").arg(name, limit);
}

QString extractImageContent(const QUrl& url, const ExtractionConfiguration& config,
                            std::chrono::milliseconds timeLimit) {
    const QString extension = DocumentReaderSupport::extension(url).toLower();
    // Never destroyed: threads that read it may run on while the process exits.
    static const QStringList& accepted = *new const QStringList{
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("tiff"), QStringLiteral("tif"),  QStringLiteral("bmp")};
    if (!accepted.contains(extension)) {
        FileContentExtractor::logError(QStringLiteral("❌ Invalid image extension: ") + extension);
        return {};
    }
    const QString name = DocumentReaderSupport::fileName(url);
    // Opened here, once, and only read in the recogniser's child, which also
    // decodes it: a stranger's picture never reaches a decoder in this
    // process.
    QString error;
    const std::optional<RegularFile> file = RegularFile::open(url.toLocalFile(), &error);
    if (!file) {
        FileContentExtractor::logError(QStringLiteral("❌ Failed to load image: ") + name +
                                       QStringLiteral(" (") + error + QStringLiteral(")"));
        return {};
    }
    using Outcome = TextRecognizer::Recognition::Outcome;
    const TextRecognizer::Recognition recognition =
        TextRecognizer::shared().recognize(file->descriptor(), timeLimit);
    ReadingStop::check();  // a quit ends the recognition: nothing to say of it
    if (recognition.outcome == Outcome::refused) {
        FileContentExtractor::logError(QStringLiteral("❌ Failed to load image: ") + name);
        return {};
    }
    if (recognition.outcome == Outcome::failed) {
        // The recogniser runs in the older request's configuration (English,
        // accurate), so its failure carries that request's line.
        FileContentExtractor::logError(QStringLiteral("❌ Failed to perform legacy OCR request for '") + name +
                                       QStringLiteral("': ") + recognition.error);
        return {};
    }
    // A picture cut short still gives the text recognised by then.
    if (recognition.outcome == Outcome::cutShort)
        FileContentExtractor::logError(cutShortLine(name, recognition, timeLimit));
    const QString text = joinRecognizedLines(recognition.lines, config);
    if (text.isEmpty()) return {};
    QString result = TextCharacters::prefix(text, config.maxImageTextSize);
    result = cleanTextContent(removeCommonNoisePatterns(cleanTextContent(result)));
    return TextCharacters::prefix(result, config.classificationInputLimitForDocuments);
}

}  // namespace ImageText

}  // namespace sorvane
