/*
 * Gives the document readers their common steps: naming a file, reading it whole, and unpacking a
 * zip-based document. A reader calls open() first and goes on only when it returns true, since
 * folderPath() needs the folder made there. It then reads parts from that folder and passes its
 * own later errors to failed().
 */
#include "extraction/DocumentReaderSupport.h"

#include "extraction/FileContentExtractor.h"
#include "model/FileType.h"
#include "platform/RegularFile.h"

#include <QFileInfo>

namespace sorvane::DocumentReaderSupport {

QString extension(const QUrl& url) { return FileTypes::pathExtension(url); }

QString fileName(const QUrl& url) {
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
}

bool readFile(const QString& path, QByteArray* data, QString* error) {
    return RegularFile::readAll(path, data, error);
}

bool UnpackedPackage::open(const QUrl& url, const QStringList& accepted) {
    // "Report.XLSX" gives "xlsx" here, so the accepted list must be in lower case.
    const QString ext = extension(url).toLower();
    if (!accepted.contains(ext)) {
        FileContentExtractor::logError(QStringLiteral("❌ Invalid ") + kind_ +
                                       QStringLiteral(" document extension: ") + ext);
        return false;
    }
    // Set before the first call of failed(), which quotes it.
    name_ = DocumentReaderSupport::fileName(url);
    folder_.emplace();
    if (!folder_->isValid()) {
        failed(folder_->error());
        return false;
    }
    if (const auto failure = ZipReader::unpack(url.toLocalFile(), folder_->path())) {
        folder_->remove();
        failed(*failure);
        return false;
    }
    return true;
}

QString UnpackedPackage::failed(const QString& description) const {
    FileContentExtractor::logError(QStringLiteral("❌ ") + kind_ + QStringLiteral(" extraction failed for '") +
                                   name_ + QStringLiteral("': ") + description);
    return {};
}

}  // namespace sorvane::DocumentReaderSupport
