#include "app/FileProcessingHelper.h"

#include "model/StructuredLogger.h"
#include "platform/SafeFileMove.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace sorvane {

namespace {

void logSkipped(const QString& what, const QString& reason) {
    StructuredLogger::logError([what, reason] { return QStringLiteral("Skipped %1: %2").arg(what, reason); },
                               LogCategory::system);
}

// A name whose bytes are not UTF-8 cannot be written as text: the path the
// URL gives names another file (or none), so such a file is never read.
bool nameIsValidUtf8(const QUrl& url) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return false;
    // A name given as local text already had its bytes replaced.
    return !decoded.contains(QChar::ReplacementCharacter) || SafeFileMove::exists(url.toLocalFile());
}

}  // namespace

QList<FileItem> FileProcessingHelper::extractSupportedFiles(const QList<QUrl>& urls) {
    QList<FileItem> files;
    for (const QUrl& url : urls) {
        // Kinds that cannot be classified are left out without a word; every
        // other file not taken is named in the log with the reason.
        if (FileTypes::from(url) == FileType::unsupported) continue;
        if (!url.isLocalFile()) {
            logSkipped(url.toDisplayString(), QStringLiteral("it is not a local file"));
            continue;
        }
        const QString path = url.toLocalFile();
        if (!nameIsValidUtf8(url)) {
            logSkipped(path, QStringLiteral("its name is not valid UTF-8"));
            continue;
        }
        // A file that is not there is still listed: its row says it is not
        // found, and it is classified by its name alone.
        if (SafeFileMove::nothingAt(path)) {
            files.append(FileItem(url));
            continue;
        }
        if (const QString reason = SafeFileMove::whyNotRegularFile(path); !reason.isEmpty()) {
            logSkipped(path, reason);
            continue;
        }
        files.append(FileItem(url));
    }
    return files;
}

FileProcessingHelper::DuplicateSplit FileProcessingHelper::findDuplicates(
    const QList<FileItem>& newFiles, const QList<FileItem>& existingFiles) {
    QSet<QUrl> listed;
    listed.reserve(existingFiles.size());
    for (const FileItem& file : existingFiles) listed.insert(file.url);

    DuplicateSplit split;
    for (const FileItem& file : newFiles) {
        if (listed.contains(file.url)) {
            split.duplicates.append(file.url);
        } else {
            split.newFiles.append(file);
        }
    }
    return split;
}

QList<FileItem> FileProcessingHelper::sortFilesByDate(QList<FileItem> files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const FileItem& a, const FileItem& b) { return a.addedAt < b.addedAt; });
    return files;
}

}  // namespace sorvane
