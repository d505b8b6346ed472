#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <optional>

namespace sorvane {

// The kind of a file, decided by its lower-cased extension alone. Several raw
// values differ from the case names ("png" for every image, "docx" for every
// Word file...): readers and icons choose by the raw value.
enum class FileType {
    text,
    pdf,
    markdown,
    rtf,
    html,
    htm,
    log,
    csv,
    json,
    xml,
    yaml,
    toml,
    ini,
    conf,
    tsv,
    epub,
    word,
    excel,
    powerpoint,
    image,
    unsupported,
};

namespace FileTypes {

inline constexpr std::array<FileType, 21> allCases = {
    FileType::text,        FileType::pdf,  FileType::markdown, FileType::rtf,        FileType::html,
    FileType::htm,         FileType::log,  FileType::csv,      FileType::json,       FileType::xml,
    FileType::yaml,        FileType::toml, FileType::ini,      FileType::conf,       FileType::tsv,
    FileType::epub,        FileType::word, FileType::excel,    FileType::powerpoint, FileType::image,
    FileType::unsupported,
};

QString rawValue(FileType type);
// Accepts exactly the 21 raw values; extra extensions ("jpg", "doc") give none.
std::optional<FileType> fromRawValue(const QString& raw);
FileType from(const QUrl& url);
FileType fromExtension(const QString& extension);
QString pathExtension(const QUrl& url);

// The 32 picker entries, in order, as file-name patterns ("*.txt").
struct PickerEntry {
    QString description;
    QStringList patterns;
};
QList<PickerEntry> supportedContentTypes();

}  // namespace FileTypes

}  // namespace sorvane
