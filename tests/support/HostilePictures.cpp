/*
 * Builds PNG, JPEG and ICO files in memory whose decoded size or decoding work far exceeds their
 * byte count. The PNG makers join a header, data and an end chunk through pngChunk, which supplies
 * length and CRC, with zerosStream as the image data. The JPEG is written marker by marker with
 * one scan repeated, and the icon wraps a PNG built like the others.
 */
#include "support/HostilePictures.h"

#include "platform/ZipArchive.h"

#include <QBuffer>
#include <QString>
#include <QDataStream>
#include <QtEndian>

#include <zlib.h>

namespace sorvane::test {

namespace {

// QDataStream writes big-endian unless told otherwise, which is the byte order of PNG lengths,
// sizes and CRCs.
QByteArray bigEndian(quint32 value) {
    QByteArray out;
    QDataStream(&out, QIODevice::WriteOnly) << value;
    return out;
}

QByteArray idatChunks(const QByteArray& stream) {
    QByteArray out;
    for (qsizetype at = 0; at < stream.size(); at += 1 << 20) out += pngChunk("IDAT", stream.mid(at, 1 << 20));
    return out;
}

}  // namespace

QByteArray pngChunk(const QByteArray& type, const QByteArray& body) {
    const QByteArray typed = type + body;
    // The length counts the body alone, while the CRC covers the type and the body.
    return bigEndian(quint32(body.size())) + typed +
           bigEndian(ZipReader::crc32(0, typed.constData(), typed.size()));
}

QByteArray pngStart(quint32 width, quint32 height, int bitDepth, int colourType) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", bigEndian(width) + bigEndian(height) + char(bitDepth) + char(colourType) +
                                QByteArray(3, '\0'));
}

QByteArray pngOf(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return buffer.data();
}

// One MiB compressed once and repeated (a full flush makes each piece stand
// alone).
QByteArray zerosStream(int mebibytes) {
    // Only the first piece carries the zlib header, so the second is the one repeated; repeating
    // the first would put header bytes in the middle of the stream.
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray zeros(1 << 20, '\0');
    const auto piece = [&] {
        QByteArray out(1 << 16, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(zeros.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.truncate(out.size() - qsizetype(z.avail_out));
        return out;
    };
    QByteArray stream = piece();
    const QByteArray repeated = piece();
    deflateEnd(&z);
    stream.reserve(stream.size() + repeated.size() * (mebibytes - 1));
    for (int i = 1; i < mebibytes; ++i) stream += repeated;
    return stream;
}

QByteArray pngWithDataPastTheImage() {
    return pngStart(64, 64) + idatChunks(zerosStream(4096)) + pngChunk("IEND", {});
}

QByteArray pngWithMassText() {
    // qCompress puts a four-byte length before the zlib stream, which zTXt must not contain.
    const QByteArray text = qCompress(QByteArray(1 << 20, 'a'), 9).mid(4);  // zlib stream alone
    QByteArray chunks;
    for (int i = 0; i < 1000; ++i) chunks += pngChunk("zTXt", QByteArray("Comment\0\0", 9) + text);
    QByteArray png = pngOf(QImage(64, 64, QImage::Format_RGB32));
    // Offset 33 is just past the header: 8 signature bytes plus an IHDR chunk of 4 + 4 + 13 + 4.
    return png.insert(33, chunks);
}

QString scanJpegName(ScanJpegForm form) {
    switch (form) {
    case ScanJpegForm::plain: return QStringLiteral("plain.jpg");
    case ScanJpegForm::fillBytes: return QStringLiteral("filled.jpg");
    case ScanJpegForm::zeroLengthComment: return QStringLiteral("comment.jpg");
    case ScanJpegForm::shortApp1: return QStringLiteral("app1.jpg");
    }
    return {};
}

QByteArray manyScanJpeg(ScanJpegForm form) {
    const auto marker = [form](const char* code) {
        return QByteArray(form == ScanJpegForm::fillBytes ? "\xFF\xFF" : "\xFF") + QByteArray(code, 1);
    };
    QByteArray jpeg("\xFF\xD8", 2);  // the start of the file: a fill byte would make it no JPEG
    if (form == ScanJpegForm::zeroLengthComment) jpeg += QByteArray("\xFF\xFE\x00\x00", 4);
    if (form == ScanJpegForm::shortApp1) jpeg += QByteArray("\xFF\xE1\x00\x01", 4);
    jpeg += marker("\xDB") + QByteArray("\x00\x43\x00", 3) + QByteArray(64, '\x01');
    // 0x1F40 is 8000, given for both height and width, with one component.
    jpeg += marker("\xC2") + QByteArray("\x00\x0B\x08\x1F\x40\x1F\x40\x01\x01\x11\x00", 11);
    jpeg += marker("\xC4") + QByteArray("\x00\x14\x00", 3) + QByteArray("\x01", 1) + QByteArray(15, '\0') +
            QByteArray("\x00", 1);
    // The segment length 8 ends before the last two bytes, which are all the coded data a scan has
    // for 1,000 x 1,000 blocks. A plain scan thus takes 12 bytes, and 15,000 of them about 180 kB.
    const QByteArray scan = marker("\xDA") + QByteArray("\x00\x08\x01\x01\x00\x00\x00\x00\x00\x00", 10);
    for (int i = 0; i < 15000; ++i) jpeg += scan;
    return jpeg + marker("\xD9");
}

QByteArray icoWrappedPng() {
    const QByteArray png = pngStart(8000, 8000) + idatChunks(zerosStream(4)) + pngChunk("IEND", {});
    QByteArray ico("\x00\x00\x01\x00\x01\x00", 6);
    // A width and height byte of 0 mean 256 in an icon entry.
    ico += QByteArray("\x00\x00\x00\x00\x01\x00\x20\x00", 8);
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(png.size()), size.data());
    // The data offset 0x16 is 22: the 6-byte icon header and this one 16-byte entry.
    ico += size + QByteArray("\x16\x00\x00\x00", 4);
    return ico + png;
}

}  // namespace sorvane::test
