#include "extraction/DocumentTestSupport.h"
#include "extraction/FileContentExtractor.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

QString extract(FileContentExtractor& extractor, const QString& path) {
    const FileItem file(QUrl::fromLocalFile(path));
    return QCoro::waitFor(extractor.extractContentLegacy(file));
}

}  // namespace

// Every document kind reaches its reader through the extraction service.
TEST(DocumentReadersTest, EveryKindIsRead) {
    test::ScopedTemporaryDirectory temp;
    FileContentExtractor extractor;
    const QList<QPair<const char*, const char*>> cases = {
        {"report.pdf", "quarterly budget review"}, {"book.epub", "garden club"},
        {"report.docx", "quarterly budget review"}, {"report.doc", "quarterly budget review"},
        {"sheet.xlsx", "Office supplies"},         {"slides.pptx", "planning meeting"},
        {"invoice.png", "Invoice number 4711"},
    };
    for (const auto& [fixture, expected] : cases) {
        const QString text = extract(extractor, test::doc(QLatin1String(fixture)));
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << fixture << ": " << text.toStdString();
    }
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

// Empty files and hostile archives under every document name: never a
// crash, never text, nothing left behind or written outside.
TEST(DocumentReadersTest, EmptyAndHostileFilesGiveEmptyText) {
    QTemporaryDir dir;
    QStringList paths;
    const QStringList extensions = {QStringLiteral("pdf"),  QStringLiteral("epub"), QStringLiteral("docx"),
                                    QStringLiteral("doc"),  QStringLiteral("xlsx"), QStringLiteral("pptx"),
                                    QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("heic"),
                                    QStringLiteral("tiff"), QStringLiteral("bmp")};
    const QStringList hostile = {QStringLiteral("zipslip.docx"), QStringLiteral("absolute.docx"),
                                 QStringLiteral("symlink.docx"), QStringLiteral("badcrc.docx"),
                                 QStringLiteral("truncated.docx"), QStringLiteral("bomb.xlsx"),
                                 QStringLiteral("entitybomb.docx")};
    for (const QString& extension : extensions) {
        const QString empty = dir.filePath(QStringLiteral("empty.") + extension);
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        paths.append(empty);
        for (const QString& source : hostile) {
            const QString target = dir.filePath(QFileInfo(source).completeBaseName() + QLatin1Char('.') + extension);
            ASSERT_TRUE(QFile::copy(test::doc(source), target));
            paths.append(target);
        }
    }
    test::ScopedTemporaryDirectory temp;
    FileContentExtractor extractor;
    for (const QString& path : paths) {
        const QString text = extract(extractor, path);
        // A PDF without pages of text would give the last-resort sentence;
        // none of these opens as a PDF at all.
        EXPECT_EQ(text, QString()) << path.toStdString();
    }
    EXPECT_TRUE(temp.leftovers().isEmpty()) << temp.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-zipslip.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/sorvane-absolute.txt")));
}
