/*
 * Reads the text of a presentation package slide by slide. parse hands the work to the extractor's
 * executor, where the package is unpacked, its slide files are put in natural order, and each one
 * is run through a new PowerPointTextExtractor. One budget, maxPowerPointTextSize, is shared by
 * the slides: each handler gets what the earlier ones left, and the loop ends when nothing
 * remains. The joined text is then cleaned and limited for the classifier, along a separate path
 * for each layout.
 */
#include "extraction/PowerPointFileParser.h"

#include "extraction/DocumentReaderSupport.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/TextCharacters.h"
#include "extraction/TextQuality.h"
#include "platform/Graphemes.h"
#include "platform/ReadingStop.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace sorvane {

namespace {

// The suffix test accepts the element under whatever namespace prefix the file uses; "a:tab" fails
// because the name must end right after the "t".
bool isTextElement(const QString& name) {
    return name == QLatin1String("t") || name == QLatin1String("a:t") || name.endsWith(QLatin1String(":t"));
}

}  // namespace

bool PowerPointFileParser::canParse(FileType type, const ExtractionConfiguration&) const {
    return type == FileType::powerpoint;
}

QCoro::Task<QString> PowerPointFileParser::parse(const FileItem& file, bool, TextLayout layout,
                                                 FileContentExtractor& extractor) const {
    const ExtractionConfiguration* config = &extractor.config();
    // The url and layout are copied into the task, but the configuration is held by pointer, so it
    // must stay alive until the reading ends.
    return FileContentExtractor::awaitReading(extractor.runOnActor([config, url = file.url, layout] {
        return PowerPointText::extractPowerPointContent(url, *config, layout);
    }));
}

void PowerPointTextExtractor::startElement(const QString& name, const XmlAttributes&) {
    if (isTextElement(name)) isInsideTextElement = true;
    if (layout_ == TextLayout::lines && (name == QLatin1String("br") || name.endsWith(QLatin1String(":br"))))
        lineBreak();
}

void PowerPointTextExtractor::characters(const QString& text) {
    if (shouldStop || !isInsideTextElement) return;
    extractedText.append(text);
    count_ += Graphemes::count(text);
    if (layout_ == TextLayout::flowing) {
        extractedText.append(QLatin1Char(' '));
        ++count_;
    }
    // Tested after appending, so the piece that crosses the limit is kept whole: with a limit of
    // 10 and 8 held, a flowing piece of five letters and its space ends at 14.
    if (count_ >= characterLimit) shouldStop = true;
}

void PowerPointTextExtractor::endElement(const QString& name) {
    if (isTextElement(name)) isInsideTextElement = false;
    if (layout_ == TextLayout::lines && (name == QLatin1String("p") || name.endsWith(QLatin1String(":p"))))
        lineBreak();
}

void PowerPointTextExtractor::lineBreak() {
    // Without this, the paragraphs after the stop would still add empty lines.
    if (shouldStop) return;
    extractedText.append(QLatin1Char('\n'));
    ++count_;
}

namespace PowerPointText {

bool naturalLess(const QString& a, const QString& b) {
    // Locale-free: runs of digits compare by value, everything else
    // case-insensitively.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QStringView x = QStringView(a).mid(i, ei - i);
            QStringView y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x.front() == QLatin1Char('0')) x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0')) y = y.mid(1);
            // With leading zeros gone, the longer run is the larger number, so "2" sorts before
            // "10" on length alone. Nothing is converted to an integer, so long runs cannot
            // overflow.
            if (x.size() != y.size()) return x.size() < y.size();
            if (const int c = x.compare(y); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    // One name has run out: the one with less left comes first, and names equal but for zero
    // padding or case count as ties.
    return (a.size() - i) < (b.size() - j);
}

QString extractPowerPointContent(const QUrl& url, const ExtractionConfiguration& config, TextLayout layout) {
    DocumentReaderSupport::UnpackedPackage package(
        QStringLiteral("PowerPoint"));  // folder removed on every way out
    if (!package.open(url, {QStringLiteral("pptx"), QStringLiteral("pptm"), QStringLiteral("potx"),
                            QStringLiteral("potm")}))
        return {};
    const QString slidesPath = package.folderPath() + QStringLiteral("/ppt/slides");
    const QFileInfo slidesInfo(slidesPath);
    if (!slidesInfo.exists()) return {};
    if (!slidesInfo.isDir()) return package.failed(QStringLiteral("ppt/slides is not a folder"));

    QStringList slides;
    for (const QString& entry : QDir(slidesPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // Leaves out the "_rels" folder, and names such as "slide1.xml.rels", whose suffix is
        // "rels".
        if (QFileInfo(entry).suffix() == QLatin1String("xml") && entry.startsWith(QLatin1String("slide")))
            slides.append(entry);
    }
    std::stable_sort(slides.begin(), slides.end(), naturalLess);

    QString accumulated;
    qint64 accumulatedCount = 0;
    bool stopped = false;  // text was left unread
    for (const QString& slide : slides) {
        ReadingStop::check();
        const qint64 remaining = config.maxPowerPointTextSize - accumulatedCount;
        if (remaining < 1) {
            stopped = true;
            break;
        }
        QByteArray data;
        QString error;
        // An unreadable slide is logged and passed over, so the others still give their text.
        if (!DocumentReaderSupport::readFile(slidesPath + QLatin1Char('/') + slide, &data, &error)) {
            FileContentExtractor::logError(QStringLiteral("❌ Failed to extract text from slide '") + slide +
                                           QStringLiteral("': ") + error);
            continue;
        }
        PowerPointTextExtractor extractor(remaining, layout);
        XmlEventParser::parse(data, extractor);
        stopped = stopped || extractor.shouldStop;
        // An empty line between two slides.
        if (layout == TextLayout::lines) extractor.extractedText.append(QStringLiteral("\n\n"));
        accumulated.append(extractor.extractedText);
        // Counted anew on the finished text, so the two line feeds added above also use up budget.
        accumulatedCount += Graphemes::count(extractor.extractedText);
    }
    if (accumulated.isEmpty()) return {};
    ReadingStop::check();
    if (layout == TextLayout::lines) {
        return previewBeginning(cleanTextKeepingLines(accumulated), config.classificationInputLimitForDocuments,
                                stopped);
    }
    // The cut comes last, so removed noise takes up none of the limit.
    return TextCharacters::prefix(cleanTextContent(removeCommonNoisePatterns(cleanTextContent(accumulated))),
                                  config.classificationInputLimitForDocuments);
}

}  // namespace PowerPointText

}  // namespace sorvane
