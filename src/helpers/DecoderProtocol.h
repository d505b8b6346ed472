#pragma once

// What the picture decoder writes on its standard output: a sequence of
// frames, each a 16-byte header (a four-letter tag and three 32-bit numbers in
// the machine's order) and for some a body.
//   "PAGS" total 0 0           the PDF's page count, before its pages
//   "IMAG" width height index  width * height * 4 bytes of ARGB32 premultiplied
//   "SKIP" index 0 0           a PDF page that cannot be drawn
//   "FAIL" length 0 0          a UTF-8 message of `length` bytes
// Its arguments:
//   picture WIDTH HEIGHT [png]          the picture on standard input fitted
//                                        into WIDTH x HEIGHT (png: that kind only)
//   pdf WIDTH HEIGHT FIRST COUNT         pages FIRST.. of the PDF on standard input

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <cstring>
#include <optional>

namespace sorvane::DecoderProtocol {

inline constexpr char kPages[4] = {'P', 'A', 'G', 'S'};
inline constexpr char kImage[4] = {'I', 'M', 'A', 'G'};
inline constexpr char kFailure[4] = {'F', 'A', 'I', 'L'};
inline constexpr char kSkipped[4] = {'S', 'K', 'I', 'P'};
inline constexpr qsizetype kHeaderBytes = 16;
// The longest side a decoder answer may have.
inline constexpr int kMaxSide = 8192;

struct Header {
    char tag[4];
    quint32 a = 0;
    quint32 b = 0;
    quint32 c = 0;
};
static_assert(sizeof(Header) == kHeaderBytes);

inline bool hasTag(const Header& header, const char (&tag)[4]) { return std::memcmp(header.tag, tag, 4) == 0; }

inline QByteArray header(const char (&tag)[4], quint32 a, quint32 b = 0, quint32 c = 0) {
    Header h{{tag[0], tag[1], tag[2], tag[3]}, a, b, c};
    return QByteArray(reinterpret_cast<const char*>(&h), kHeaderBytes);
}

// One frame read back.
struct Frame {
    enum class Kind { pages, image, skipped, failure } kind = Kind::failure;
    int number = 0;  // pages: the total; image, skipped: the page's index
    QImage image;
    QString message;
};

// Turns the decoder's output, in whatever pieces it arrives, into frames; a
// frame that breaks the form (unknown tag, a size beyond kMaxSide) ends the
// reading for good.
class FrameReader {
public:
    // Adds bytes; false once the output broke the form.
    bool append(QByteArrayView bytes) {
        if (m_broken) return false;
        m_pending.append(bytes);
        return true;
    }
    // The next complete frame, if one is there.
    std::optional<Frame> next() {
        if (m_broken || m_pending.size() < kHeaderBytes) return std::nullopt;
        Header h;
        std::memcpy(&h, m_pending.constData(), kHeaderBytes);
        Frame frame;
        qsizetype body = 0;
        if (hasTag(h, kPages)) {
            frame.kind = Frame::Kind::pages;
            frame.number = int(std::min<quint32>(h.a, 1u << 24));
        } else if (hasTag(h, kImage)) {
            if (h.a == 0 || h.b == 0 || h.a > quint32(kMaxSide) || h.b > quint32(kMaxSide)) return broken();
            frame.kind = Frame::Kind::image;
            frame.number = int(std::min<quint32>(h.c, 1u << 24));
            body = qsizetype(h.a) * h.b * 4;
        } else if (hasTag(h, kSkipped)) {
            frame.kind = Frame::Kind::skipped;
            frame.number = int(std::min<quint32>(h.a, 1u << 24));
        } else if (hasTag(h, kFailure)) {
            if (h.a > 4096) return broken();
            body = h.a;
        } else {
            return broken();
        }
        if (m_pending.size() < kHeaderBytes + body) return std::nullopt;
        const char* data = m_pending.constData() + kHeaderBytes;
        if (frame.kind == Frame::Kind::image) {
            frame.image = QImage(int(h.a), int(h.b), QImage::Format_ARGB32_Premultiplied);
            if (frame.image.isNull()) return broken();
            for (int y = 0; y < int(h.b); ++y)
                std::memcpy(frame.image.scanLine(y), data + qsizetype(y) * h.a * 4, size_t(h.a) * 4);
        } else if (frame.kind == Frame::Kind::failure) {
            frame.message = QString::fromUtf8(data, body);
        }
        m_pending.remove(0, kHeaderBytes + body);
        return frame;
    }
    bool isBroken() const { return m_broken; }

private:
    std::optional<Frame> broken() {
        m_broken = true;
        m_pending.clear();
        return std::nullopt;
    }
    QByteArray m_pending;
    bool m_broken = false;
};

}  // namespace sorvane::DecoderProtocol
