#pragma once

#include <QString>
#include <QUrl>

namespace sorvane::DocumentReaderSupport {

// The file's path extension as its name has it ("" when none).
QString extension(const QUrl& url);
// The last path component.
QString fileName(const QUrl& url);
// The first n characters (the whole text when not longer).
QString firstCharacters(const QString& text, qint64 n);
// Reads a whole file; false (error set) when it cannot be read.
bool readFile(const QString& path, QByteArray* data, QString* error);

}  // namespace sorvane::DocumentReaderSupport
