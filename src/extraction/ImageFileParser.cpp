#include "extraction/ImageFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/ImageDecoder.h"
#include "platform/TextRecognizer.h"

namespace sorvane {

bool ImageFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::image;
}

QCoro::Task<QString> ImageFileParser::parse(const FileItem& file, bool, FileContentExtractor& extractor) const {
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

QString extractImageContent(const QUrl& url, const ExtractionConfiguration& config,
                            std::chrono::milliseconds timeLimit) {
    const QString extension = DocumentReaderSupport::extension(url).toLower();
    static const QStringList accepted = {QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                         QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tiff"),
                                         QStringLiteral("tif"),  QStringLiteral("bmp")};
    if (!accepted.contains(extension)) {
        FileContentExtractor::logError(QStringLiteral("❌ Invalid image extension: ") + extension);
        return {};
    }
    const QString name = DocumentReaderSupport::fileName(url);
    QByteArray data;
    QString error;
    if (!DocumentReaderSupport::readFile(url.toLocalFile(), &data, &error)) {
        FileContentExtractor::logError(QStringLiteral("❌ Failed to load image: ") + name +
                                       QStringLiteral(" (") + error + QStringLiteral(")"));
        return {};
    }
    PixPtr image = ImageDecoder::decode(data);
    data.clear();
    if (!image) {
        FileContentExtractor::logError(QStringLiteral("❌ Failed to load image: ") + name);
        return {};
    }
    bool timedOut = false;
    const std::optional<QStringList> lines =
        TextRecognizer::shared().recognizeLines(image.get(), &error, timeLimit, &timedOut);
    // A picture cut short still gives the text recognised by then.
    if (timedOut) {
        FileContentExtractor::logError(QStringLiteral("❌ Text recognition of '%1' stopped after %2 seconds")
                                           .arg(name, QString::number(double(timeLimit.count()) / 1000.0)));
    }
    if (!lines) {
        // The recogniser runs in the older request's configuration (English,
        // accurate), so its failure carries that request's line.
        FileContentExtractor::logError(QStringLiteral("❌ Failed to perform legacy OCR request for '") + name +
                                       QStringLiteral("': ") + error);
        return {};
    }
    const QString text = joinRecognizedLines(*lines, config);
    if (text.isEmpty()) return {};
    QString result = TextCharacters::prefix(text, config.maxImageTextSize);
    result = cleanTextContent(removeCommonNoisePatterns(cleanTextContent(result)));
    return TextCharacters::prefix(result, config.classificationInputLimitForDocuments);
}

}  // namespace ImageText

}  // namespace sorvane
