/*
 * Gives the document tests their fixture paths, a temporary folder to watch and the means to build
 * small books. The XML and XHTML helpers return the bytes of single entries, which writeZip packs
 * into an archive for a reader to open. ScopedTemporaryDirectory changes the environment of the
 * whole process, so it has to exist before the code under test picks its temporary folder.
 */
#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <QUrl>

#include <zip.h>

namespace sorvane::test {

inline QString doc(const QString& name) { return fixturePath(QStringLiteral("docs/") + name); }
inline QUrl docUrl(const QString& name) { return QUrl::fromLocalFile(doc(name)); }

// Points TMPDIR at a fresh, empty folder for the object's lifetime, so a test
// can see every temporary folder a reading leaves behind.
class ScopedTemporaryDirectory {
public:
    // dir_ is created under the old TMPDIR before the body redirects it. An unset variable reads
    // as a null array, and the destructor then unsets it again instead of leaving it empty.
    ScopedTemporaryDirectory() : saved_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    }
    ~ScopedTemporaryDirectory() {
        if (saved_.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", saved_);
    }
    QString path() const { return dir_.path(); }
    QStringList leftovers() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

// Writes a ZIP archive with the given entries, in order.
inline bool writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    QList<QByteArray> keep;  // the sources read the bytes at close time
    for (const auto& [name, data] : entries) {
        keep.append(data);
        zip_source_t* source =
            zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        // libzip takes over the source only when the add succeeds; after a failure it is still
        // ours to free. A repeated entry name fails here too, as no overwrite flag is given.
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

inline QByteArray containerXml(const QString& opfPath) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"%1\" "
               "media-type=\"application/oebps-package+xml\"/></rootfiles></container>")
        .arg(opfPath)
        .toUtf8();
}

inline QByteArray packageXml(const QStringList& hrefs) {
    QString manifest, spine;
    for (int i = 0; i < hrefs.size(); ++i) {
        // The href is filled in last, so a percent sign in it, as in My%20Chapter.xhtml, is not
        // taken for a place marker. The spine repeats the ids c0, c1 and so on in the order of
        // hrefs.
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
                        .arg(i)
                        .arg(hrefs[i]);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
    }
    return (QStringLiteral("<?xml version=\"1.0\"?><package><manifest>") + manifest +
            QStringLiteral("</manifest><spine>") + spine + QStringLiteral("</spine></package>"))
        .toUtf8();
}

inline QByteArray chapterXhtml(const QString& body) {
    return (QStringLiteral("<html><head><title>t</title></head><body><p>") + body +
            QStringLiteral("</p></body></html>"))
        .toUtf8();
}

}  // namespace sorvane::test
