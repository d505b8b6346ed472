// sorvane-bench extract-docs-perf [RUNS]: timings of the document readers on
// inputs generated in a temporary folder (a 100-page PDF, 1 MB DOCX, XLSX and
// PPTX files) and on the committed fixtures (a .doc, a 900 x 200 text
// picture), with pdftotext on the same PDF pages for comparison when it is
// installed (Debian: poppler-utils).
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "extraction/ExcelFileParser.h"
#include "extraction/ExtractionConfiguration.h"
#include "extraction/ImageFileParser.h"
#include "extraction/PDFFileParser.h"
#include "extraction/PowerPointFileParser.h"
#include "extraction/WordFileParser.h"
#include "platform/PdfDocument.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <functional>

namespace {

using namespace sorvane::bench;

using namespace sorvane;

// Placed without escaping both in PDF strings and in XML, so a new sentence must not contain
// parentheses, backslashes, ampersands or angle brackets.
const QByteArray kSentences[] = {
    "The quarterly report describes revenue, costs and the outlook for the coming year.",
    "Our customers renewed their contracts, and the team shipped three new features.",
    "Travel expenses rose slightly because the sales team visited more customers.",
    "The finance office recommends moving part of the marketing budget to training.",
};

// Cycles through the four sentences, so 5 gives the second one. The index must not be negative.
QByteArray sentence(int i) { return kSentences[i % 4]; }

// A plain PDF of `pages` pages of Helvetica text, written by hand so the
// benchmark needs no office suite.
QByteArray makePdf(int pages) {
    // Objects are appended one by one while their byte positions are collected, because the
    // cross-reference table at the end has to list where each one starts.
    QByteArray out = "%PDF-1.4\n";
    QList<qint64> offsets;
    // An object's number is its place in offsets, so the order of the calls below decides the
    // numbers. The position is noted before the object's header is written, since the table must
    // point at that header.
    auto object = [&](const QByteArray& body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // Page p is object 4 + 2p and its content is the one after it, so page 2 is object 8 with
    // content 9. The kids list below uses these numbers before the pages exist, so the loop must
    // keep writing page and content in turn.
    const int firstPage = 4;  // 1 catalog, 2 pages, 3 font, then page/content pairs
    QByteArray kids;
    for (int p = 0; p < pages; ++p) kids += QByteArray::number(firstPage + 2 * p) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        // Starts at height 780 and moves down 12 points a line. The last of the 60 lines sits at
        // 780 - 59 * 12 = 72, still on the 842-point page.
        QByteArray content = "BT /F1 10 Tf 12 TL 50 780 Td\n";
        for (int line = 0; line < 60; ++line) content += "(" + sentence(p + line) + ") Tj T*\n";
        content += "ET";
        object(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            QByteArray::number(firstPage + 2 * p + 1) + " 0 R >>");
        // The length covers the content alone; the line break before endstream is not part of it.
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const qint64 xref = out.size();
    // The count includes the fixed entry for object 0: 100 pages make 203 objects and a count of
    // 204. Each entry must be exactly 20 bytes, hence the padding to ten digits and the space
    // before the line break. The first object starts at 9, right after the header line.
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Stored (uncompressed) so that the file itself has about the target size.
bool writeZip(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& [name, data] : entries) {
        // The archive keeps a pointer to the data and reads it only in zip_close, so entries must
        // stay alive and unchanged until then. The final 0 leaves the memory with the caller.
        zip_source_t* source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, 0);
        if (index < 0) {
            // A source belongs to the archive only once it has been added, so after a failed add
            // it is released here. Discarding the archive then drops everything without writing a
            // file.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // The file is written at this point, so errors in writing show up in this result.
    return zip_close(archive) == 0;
}

// Adds whole pieces until the size is reached, so the result can exceed it by less than one piece.
// A piece must not be empty, or the loop would never end.
QByteArray repeatUntil(qint64 size, const std::function<QByteArray(int)>& piece) {
    QByteArray out;
    for (int i = 0; out.size() < size; ++i) out += piece(i);
    return out;
}

QByteArray docxBody(qint64 size) {
    return "<?xml version=\"1.0\"?><w:document><w:body>" +
           repeatUntil(size, [](int i) { return "<w:p><w:r><w:t>" + sentence(i) + "</w:t></w:r></w:p>"; }) +
           "</w:body></w:document>";
}

// The running number makes each string different, as the sentences alone repeat after four
// entries.
QByteArray sharedStrings(qint64 size) {
    return "<?xml version=\"1.0\"?><sst>" +
           repeatUntil(
               size,
               [](int i) { return "<si><t>" + sentence(i) + " " + QByteArray::number(i) + "</t></si>"; }) +
           "</sst>";
}

// About 20 KiB per slide, so the 50 slides made in run come to roughly 1 MB. The slide number
// shifts the sentence each slide starts with.
QByteArray slideXml(int n) {
    return "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree>" +
           repeatUntil(
               20 * 1024,
               [n](int i) { return "<p:sp><a:p><a:r><a:t>" + sentence(n + i) + "</a:t></a:r></a:p></p:sp>"; }) +
           "</p:spTree></p:cSld></p:sld>";
}

// Returns the path so that a call can create the file and name it in one expression. It does so
// even when the file could not be opened.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

// The standard fields are inserted last and replace any of the same name in extra.
void report(const QString& name, qint64 inputBytes, qint64 outputCharacters, double ms,
            const QJsonObject& extra = {}) {
    QJsonObject line = extra;
    line.insert(QStringLiteral("case"), name);
    line.insert(QStringLiteral("inputBytes"), inputBytes);
    line.insert(QStringLiteral("outputCharacters"), outputCharacters);
    line.insert(QStringLiteral("medianMs"), ms);
    bench::printJsonLine(line);
}

int run(const QStringList& args) {
    // 5 runs by default and at least 1, which is also what text that isn't a number gives.
    const int runs = args.isEmpty() ? 5 : std::max(1, args.first().toInt());
    const ExtractionConfiguration& config = ExtractionConfiguration::defaults();
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString fixtures = QStringLiteral(SORVANE_SOURCE_DIR "/tests/fixtures/docs/");

    // PDF: the reader's excerpt, every page's text through the same layer,
    // and pdftotext over the same 100 pages.
    const QString pdf = writeFile(dir.filePath(QStringLiteral("hundred.pdf")), makePdf(100));
    const QUrl pdfUrl = QUrl::fromLocalFile(pdf);
    QString text;
    // The timed call also stores its text, so the reported size is that of the last run.
    double ms = medianMs(runs, [&] { text = PdfText::extractPDFContent(pdfUrl, config); });
    report(QStringLiteral("pdf-100-pages-excerpt"), QFile(pdf).size(), text.size(), ms);
    qint64 all = 0;
    ms = medianMs(runs, [&] {
        const auto document = PdfDocument::open(pdf);
        // Reset in each run, otherwise the total would grow with the number of runs. Opening the
        // document is part of the time, and if it fails the loop is skipped and the total stays 0.
        all = 0;
        for (int p = 0; document && p < document->pageCount(); ++p) all += document->pageText(p)->size();
    });
    report(QStringLiteral("pdf-100-pages-all-text"), QFile(pdf).size(), all, ms);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (!pdftotext.isEmpty()) {
        qint64 size = 0;
        // Measures a whole process from start to exit, unlike the in-process readers. The lone
        // dash sends the text to standard output, where it is counted in bytes, and -1 waits
        // without a time limit.
        ms = medianMs(runs, [&] {
            QProcess process;
            process.start(pdftotext, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                      QStringLiteral("100"), pdf, QStringLiteral("-")});
            process.waitForFinished(-1);
            size = process.readAllStandardOutput().size();
        });
        report(QStringLiteral("pdftotext-100-pages-all-text"), QFile(pdf).size(), size, ms);
    }

    // Office Open XML, about 1 MB each.
    const QString docx = dir.filePath(QStringLiteral("big.docx"));
    const QString xlsx = dir.filePath(QStringLiteral("big.xlsx"));
    const QString pptx = dir.filePath(QStringLiteral("big.pptx"));
    writeZip(docx, {{"word/document.xml", docxBody(1 << 20)}});
    writeZip(xlsx, {{"xl/sharedStrings.xml", sharedStrings(1 << 20)}});
    // The slides stay in this list until writeZip returns, as the archive reads their bytes only
    // when it closes.
    QList<QPair<QByteArray, QByteArray>> slides;
    for (int n = 1; n <= 50; ++n)
        slides.append({"ppt/slides/slide" + QByteArray::number(n) + ".xml", slideXml(n)});
    writeZip(pptx, slides);
    ms = medianMs(runs, [&] { text = WordText::extractWordContent(QUrl::fromLocalFile(docx), false, config); });
    report(QStringLiteral("docx-1mb"), QFile(docx).size(), text.size(), ms);
    ms = medianMs(runs, [&] { text = ExcelText::extractExcelContent(QUrl::fromLocalFile(xlsx), config); });
    report(QStringLiteral("xlsx-1mb"), QFile(xlsx).size(), text.size(), ms);
    ms = medianMs(runs,
                  [&] { text = PowerPointText::extractPowerPointContent(QUrl::fromLocalFile(pptx), config); });
    report(QStringLiteral("pptx-1mb"), QFile(pptx).size(), text.size(), ms);

    // Word 97, and text recognition of a 900 x 200 picture after one warm-up.
    const QString doc = fixtures + QStringLiteral("report.doc");
    ms = medianMs(runs, [&] { text = WordText::extractWordContent(QUrl::fromLocalFile(doc), false, config); });
    report(QStringLiteral("doc"), QFile(doc).size(), text.size(), ms);
    const QUrl picture = QUrl::fromLocalFile(fixtures + QStringLiteral("invoice.png"));
    // This first call is not timed, so one-time start-up work of the text recognition stays out of
    // the median.
    ImageText::extractImageContent(picture, config);
    ms = medianMs(runs, [&] { text = ImageText::extractImageContent(picture, config); });
    // The input size is that of the compressed picture file, not of its pixels.
    report(QStringLiteral("ocr-900x200"), QFile(picture.toLocalFile()).size(), text.size(), ms);
    return 0;
}

}  // namespace

SORVANE_BENCH_COMMAND("extract-docs-perf",
                      "[RUNS] - timings of the PDF, Word, spreadsheet, presentation and picture readers", run);
