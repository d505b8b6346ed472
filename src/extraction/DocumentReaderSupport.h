#pragma once

#include "platform/ZipArchive.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace sorvane::DocumentReaderSupport {

// The file's path extension as its name has it ("" when none).
QString extension(const QUrl& url);
// The last path component.
QString fileName(const QUrl& url);
// Reads a whole regular file (RegularFile); false (error set) when it cannot
// be read or is no regular file.
bool readFile(const QString& path, QByteArray* data, QString* error);

// The common start of the spreadsheet, presentation and .docx readers: the extension
// test, then the whole archive unpacked into a temporary folder of its own,
// which lives (and is removed with) this object. Failures are logged under
// `system` as "❌ Invalid <kind> document extension: <ext>" and
// "❌ <kind> extraction failed for '<file name>': <description>".
class UnpackedPackage {
public:
    explicit UnpackedPackage(QString kind) : kind_(std::move(kind)) {}

    // False (logged) when the lower-cased extension is not one of accepted,
    // the folder cannot be made or the archive cannot be unpacked.
    bool open(const QUrl& url, const QStringList& accepted);

    const QString& folderPath() const { return folder_->path(); }
    const QString& fileName() const { return name_; }
    // Logs the extraction-failed line; the empty text, for returning.
    QString failed(const QString& description) const;

private:
    QString kind_;
    QString name_;
    std::optional<TemporaryFolder> folder_;  // made only once the extension passed
};

}  // namespace sorvane::DocumentReaderSupport
