#include "model/FileSuggestion.h"

#include "model/UserFolders.h"
#include "platform/Graphemes.h"

namespace sorvane {

namespace {

constexpr qsizetype maxFolderNameCharacters = 100;

// Appends one path component to a folder URL, keeping the URL's scheme.
QUrl appendingComponent(const QUrl& folder, const QString& component) {
    if (folder.isLocalFile() || folder.scheme().isEmpty()) {
        QString base = folder.isLocalFile() ? folder.toLocalFile() : folder.path();
        if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        return QUrl::fromLocalFile(base + component);
    }
    QUrl result = folder;
    QString path = folder.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    result.setPath(path + component);
    return result;
}

}  // namespace

QString userDocumentsPath() { return UserFolders::documents(); }

QUrl FileSuggestion::destinationURL(const std::optional<QUrl>& baseDirectory) const {
    // An empty URL names no folder; joining it would point at the root.
    if (baseDirectory.has_value() && !baseDirectory->isEmpty()) {
        return appendingComponent(*baseDirectory, file.name);
    }
    const QUrl folder =
        appendingComponent(QUrl::fromLocalFile(userDocumentsPath()), sanitizeFolderName(suggestedFolder));
    return appendingComponent(folder, file.name);
}

QString FileSuggestion::sanitizeFolderName(const QString& name) {
    QString result = name;
    // Dot pairs first, so "../" cannot survive as a parent reference.
    result.replace(QStringLiteral(".."), QString());
    static const QChar reserved[] = {u'/', u'\\', u':', u'<', u'>', u'|', u'?', u'*', u'"'};
    for (QChar c : reserved) result.replace(c, QLatin1Char('_'));
    result = result.trimmed();
    if (result.isEmpty()) return QStringLiteral("Documents");
    if (Graphemes::count(result) > maxFolderNameCharacters) {
        result = Graphemes::prefix(result, maxFolderNameCharacters);
    }
    return result;
}

}  // namespace sorvane
