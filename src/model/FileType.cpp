/*
 * Maps file extensions to types and back through one static table, and lists the filters of the
 * file picker. A URL goes through pathExtension() and fromExtension() to its type, while
 * rawValue() and fromRawValue() turn a type into its text form and back. The picker list does not
 * draw on the table, so an extension added to one must be added to the other by hand.
 */
#include "model/FileType.h"

#include <QFileInfo>

namespace sorvane::FileTypes {

namespace {

struct Row {
    FileType type;
    const char* raw;
    std::initializer_list<const char*> extensions;
};

// The rows stand in the order of the FileType enumerators because rawValue() uses the enum value
// as an index. A row inserted or moved here without the same change in the enum would give wrong
// raw values without any error.
const std::array<Row, 21>& table() {
    static const std::array<Row, 21> rows = {{
        {FileType::text, "txt", {"txt", "text"}},
        {FileType::pdf, "pdf", {"pdf"}},
        {FileType::markdown, "md", {"md", "markdown"}},
        {FileType::rtf, "rtf", {"rtf", "rtfd"}},
        {FileType::html, "html", {"html"}},
        {FileType::htm, "htm", {"htm"}},
        {FileType::log, "log", {"log"}},
        {FileType::csv, "csv", {"csv"}},
        {FileType::json, "json", {"json"}},
        {FileType::xml, "xml", {"xml"}},
        {FileType::yaml, "yaml", {"yaml", "yml"}},
        {FileType::toml, "toml", {"toml"}},
        {FileType::ini, "ini", {"ini"}},
        {FileType::conf, "conf", {"conf", "cfg"}},
        {FileType::tsv, "tsv", {"tsv"}},
        {FileType::epub, "epub", {"epub"}},
        {FileType::word, "docx", {"docx", "doc"}},
        {FileType::excel, "xlsx", {"xlsx", "xlsm", "xltx", "xltm"}},
        {FileType::powerpoint, "pptx", {"pptx", "pptm", "potx", "potm"}},
        {FileType::image, "png", {"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "bmp", "webp"}},
        {FileType::unsupported, "unsupported", {}},
    }};
    return rows;
}

}  // namespace

QString rawValue(FileType type) { return QString::fromLatin1(table()[static_cast<size_t>(type)].raw); }

// The comparison is exact, case included, so "PNG" gives nothing although fromExtension() accepts
// it. The text "unsupported" is a valid raw value and yields that type, not an empty result.
std::optional<FileType> fromRawValue(const QString& raw) {
    for (const Row& row : table()) {
        if (raw == QLatin1String(row.raw)) return row.type;
    }
    return std::nullopt;
}

QString pathExtension(const QUrl& url) {
    const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
    // The last dot decides: "a.tar.gz" gives "gz", ".pdf" gives "pdf", and a name without a dot or
    // ending in one gives an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot + 1);
}

// The table holds lower-case extensions, so "JPG" is lowered first and then found in the image
// row. An empty extension matches no row and ends as unsupported.
FileType fromExtension(const QString& extension) {
    const QString lower = extension.toLower();
    for (const Row& row : table()) {
        for (const char* ext : row.extensions) {
            if (lower == QLatin1String(ext)) return row.type;
        }
    }
    return FileType::unsupported;
}

FileType from(const QUrl& url) { return fromExtension(pathExtension(url)); }

QList<PickerEntry> supportedContentTypes() {
    // Linux has no uniform type identifiers: each entry becomes a file-name
    // filter; system types cover the extensions their platform type covers.
    auto p = [](const char* description, std::initializer_list<const char*> exts) {
        PickerEntry entry;
        entry.description = QString::fromLatin1(description);
        for (const char* ext : exts) entry.patterns << QStringLiteral("*.") + QLatin1String(ext);
        return entry;
    };
    return {
        p("Plain text", {"txt", "text"}),
        p("PDF", {"pdf"}),
        p("Markdown", {"md"}),
        p("RTF", {"rtf"}),
        p("HTML", {"html", "htm"}),
        p("Log", {"log"}),
        p("CSV", {"csv"}),
        p("JSON", {"json"}),
        p("XML", {"xml"}),
        p("YAML", {"yaml"}),
        p("TOML", {"toml"}),
        p("INI", {"ini"}),
        p("Config", {"conf"}),
        p("TSV", {"tsv"}),
        p("EPUB", {"epub"}),
        p("Word", {"docx"}),
        p("Word 97", {"doc"}),
        p("Excel", {"xlsx"}),
        p("Excel macro", {"xlsm"}),
        p("Excel template", {"xltx"}),
        p("Excel macro template", {"xltm"}),
        p("PowerPoint", {"pptx"}),
        p("PowerPoint macro", {"pptm"}),
        p("PowerPoint template", {"potx"}),
        p("PowerPoint macro template", {"potm"}),
        p("PNG", {"png"}),
        p("JPEG", {"jpg", "jpeg"}),
        p("HEIC", {"heic"}),
        p("HEIF", {"heif"}),
        p("TIFF", {"tiff", "tif"}),
        p("BMP", {"bmp"}),
        p("WebP", {"webp"}),
    };
}

}  // namespace sorvane::FileTypes
