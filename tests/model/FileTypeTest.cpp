/*
 * Checks how a file URL becomes a FileType and then a raw string, and what a FileItem takes from
 * its URL. The first test creates none of the files it names, so the type has to come from the
 * name alone. The FileItem test writes its file between two constructions, so its steps must keep
 * their order.
 */
#include "model/FileItem.h"
#include "model/FileType.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

TEST(FileType, KindsFromExtensions) {
    // Case is ignored, and extensions that share a type share its raw value too: "scan.tif" gives
    // image, whose raw value is "png", not "tif".
    const struct {
        const char* name;
        FileType type;
        const char* raw;
    } cases[] = {
        {"REPORT.PDF", FileType::pdf, "pdf"},
        {"Report.Pdf", FileType::pdf, "pdf"},
        {"notes", FileType::unsupported, "unsupported"},
        {"archive.tar.gz", FileType::unsupported, "unsupported"},
        {"scan.tif", FileType::image, "png"},
        {"photo.webp", FileType::image, "png"},
        {"image.HEIC", FileType::image, "png"},
        {"legacy.doc", FileType::word, "docx"},
        {"budget.xltm", FileType::excel, "xlsx"},
        {"config.cfg", FileType::conf, "conf"},
        {"data.yml", FileType::yaml, "yaml"},
        {"page.htm", FileType::htm, "htm"},
        {"page.html", FileType::html, "html"},
        {"deck.potm", FileType::powerpoint, "pptx"},
        {"readme.markdown", FileType::markdown, "md"},
        {"a.text", FileType::text, "txt"},
    };
    for (const auto& c : cases) {
        const FileType type =
            FileTypes::from(QUrl::fromLocalFile(QStringLiteral("/x/") + QLatin1String(c.name)));
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(FileTypes::rawValue(type), QLatin1String(c.raw)) << c.name;
    }
}

TEST(FileType, RawValuesAndPickerEntries) {
    EXPECT_EQ(FileTypes::allCases.size(), 21u);
    EXPECT_EQ(FileTypes::fromRawValue(QStringLiteral("png")), FileType::image);
    EXPECT_FALSE(FileTypes::fromRawValue(QStringLiteral("jpg")).has_value());
    // The file name "a.text" gives the type text, but that type's raw value is "txt", so an
    // extension is not always a raw value.
    EXPECT_FALSE(FileTypes::fromRawValue(QStringLiteral("text")).has_value());
    EXPECT_FALSE(FileTypes::fromRawValue(QStringLiteral("PDF")).has_value());
    for (FileType type : FileTypes::allCases) {
        // This round trip fails as soon as two types share a raw value.
        EXPECT_EQ(FileTypes::fromRawValue(FileTypes::rawValue(type)), type);
    }
    EXPECT_EQ(FileTypes::supportedContentTypes().size(), 32);
}

TEST(FileItem, IdentityAndSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    const QUrl url = QUrl::fromLocalFile(path);
    const FileItem missing(url);
    EXPECT_EQ(missing.size, 0);
    EXPECT_EQ(missing.name, QStringLiteral("memo.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    const FileItem a(url), b(url);
    // Two items built from one URL differ, while a copy stays equal even after isMoved changes.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size, 5);
    EXPECT_EQ(a.type, FileType::text);
    FileItem moved = a;
    moved.isMoved = true;
    EXPECT_EQ(moved, a);
}
