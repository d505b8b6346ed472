/*
 * Writes real files, a pipe, a folder and a link into a temporary directory and checks what
 * RegularFile makes of each. An opened file must give back its size, its whole content and any
 * window of it through one object, and must stay readable after its name is removed. Whatever is
 * not a plain file must be refused with a sentence naming its kind, both by open and by the static
 * readAll.
 */
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorvane;

TEST(RegularFileTest, ReadsRegularFilesWholeAndInWindows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The content is 200004 bytes long, so the window of 100 bytes at 200000 below holds just the
    // four bytes of "tail", and the one at 300000 starts past the end and comes back empty rather
    // than failing.
    const QByteArray bytes = QByteArray(200000, 'a') + QByteArray("tail");
    out.write(bytes);
    out.close();

    QString error;
    const std::optional<RegularFile> file = RegularFile::open(path, &error);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_EQ(file->size(), bytes.size());
    EXPECT_EQ(file->readAll(), bytes);
    EXPECT_EQ(file->readAll(nullptr, 10), QByteArray(10, 'a'));
    EXPECT_EQ(file->read(200000, 100), QByteArray("tail"));  // cut at the end
    EXPECT_EQ(file->read(300000, 10), QByteArray());
    // The descriptor path names the opened file even once the name is gone.
    ASSERT_TRUE(QFile::remove(path));
    QFile again(file->descriptorPath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.read(4), QByteArray("aaaa"));
}

TEST(RegularFileTest, RefusesEverythingElse) {
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.txt"));
    // Nothing ever opens the other end of this pipe, so a plain blocking open for reading would
    // hang the test here instead of returning an error.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.txt"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    QFile targetFile(target);
    ASSERT_TRUE(targetFile.open(QIODevice::WriteOnly));
    targetFile.close();
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(target, link));

    const QList<QPair<QString, QString>> cases = {
        {pipe, QStringLiteral("Not a regular file (a named pipe)")},
        {folder, QStringLiteral("Not a regular file (a folder)")},
        {QStringLiteral("/dev/null"), QStringLiteral("Not a regular file (a device)")},
        {link, QStringLiteral("Not a regular file (a symbolic link)")},
        {dir.filePath(QStringLiteral("missing.txt")), QStringLiteral("No such file or directory")},
    };
    for (const auto& [path, expected] : cases) {
        QString error;
        // Filled beforehand so that a refused read can be seen to leave the caller's buffer as it
        // was.
        QByteArray data("untouched");
        EXPECT_FALSE(RegularFile::open(path, &error)) << path.toStdString();
        EXPECT_EQ(error, expected);
        EXPECT_FALSE(RegularFile::readAll(path, &data, &error));
        EXPECT_EQ(data, QByteArray("untouched"));
    }
}
