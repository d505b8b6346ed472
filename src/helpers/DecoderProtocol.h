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
#include <QSize>
#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>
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

// Turns the decoder's output, in whatever pieces it arrives, into frames.
// Each header is judged as soon as it is whole, before any of its body is
// taken: a frame that breaks the form (an unknown tag, a picture larger than
// the bound asked of the decoder) ends the reading for good, and so does a
// picture beyond what is left of the pixel budget of all pictures together.
// A picture's body goes straight into its image, so it costs its pixels once.
class FrameReader {
public:
    explicit FrameReader(QSize bound = QSize(kMaxSide, kMaxSide),
                         qint64 pixelBudget = qint64(kMaxSide) * kMaxSide)
        : m_bound(bound.boundedTo(QSize(kMaxSide, kMaxSide))), m_pixelsLeft(pixelBudget) {}

    // Adds bytes; false once the reading has ended (the frames completed
    // before its end are still handed out by next()).
    bool append(QByteArrayView bytes) {
        const char* at = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0 && !ended()) {
            if (!m_inBody) {
                const qsizetype take = std::min(left, kHeaderBytes - m_headerFilled);
                std::memcpy(m_header + m_headerFilled, at, size_t(take));
                m_headerFilled += take;
                at += take;
                left -= take;
                if (m_headerFilled == kHeaderBytes) startFrame();
                continue;
            }
            const qsizetype take = std::min(left, m_bodyLeft);
            std::memcpy(m_bodyAt, at, size_t(take));
            m_bodyAt += take;
            m_bodyLeft -= take;
            at += take;
            left -= take;
            if (m_bodyLeft == 0) finishFrame();
        }
        return !ended();
    }
    // The next complete frame, if one is there.
    std::optional<Frame> next() {
        if (m_ready.empty()) return std::nullopt;
        Frame frame = std::move(m_ready.front());
        m_ready.pop_front();
        return frame;
    }
    // The output broke the form.
    bool isBroken() const { return m_broken; }
    // A picture would have passed the pixel budget.
    bool budgetSpent() const { return m_budgetSpent; }
    bool ended() const { return m_broken || m_budgetSpent; }

private:
    void startFrame() {
        Header h;
        std::memcpy(&h, m_header, kHeaderBytes);
        m_headerFilled = 0;
        m_frame = Frame();
        qsizetype body = 0;
        if (hasTag(h, kPages)) {
            m_frame.kind = Frame::Kind::pages;
            m_frame.number = int(std::min<quint32>(h.a, 1u << 24));
        } else if (hasTag(h, kImage)) {
            if (h.a == 0 || h.b == 0 || h.a > quint32(m_bound.width()) || h.b > quint32(m_bound.height()))
                return endReading(m_broken);
            const qint64 pixels = qint64(h.a) * h.b;
            if (pixels > m_pixelsLeft) return endReading(m_budgetSpent);
            m_frame.kind = Frame::Kind::image;
            m_frame.number = int(std::min<quint32>(h.c, 1u << 24));
            m_frame.image = QImage(int(h.a), int(h.b), QImage::Format_ARGB32_Premultiplied);
            // Rows of 32-bit pixels have no padding: the body fills the image as it comes.
            if (m_frame.image.isNull() || m_frame.image.sizeInBytes() != pixels * 4)
                return endReading(m_broken);
            m_pixelsLeft -= pixels;
            m_bodyAt = reinterpret_cast<char*>(m_frame.image.bits());
            body = pixels * 4;
        } else if (hasTag(h, kSkipped)) {
            m_frame.kind = Frame::Kind::skipped;
            m_frame.number = int(std::min<quint32>(h.a, 1u << 24));
        } else if (hasTag(h, kFailure)) {
            if (h.a > 4096) return endReading(m_broken);
            m_message.resize(qsizetype(h.a));
            m_bodyAt = m_message.data();
            body = h.a;
        } else {
            return endReading(m_broken);
        }
        m_bodyLeft = body;
        m_inBody = body > 0;
        if (!m_inBody) finishFrame();
    }
    void finishFrame() {
        m_inBody = false;
        if (m_frame.kind == Frame::Kind::failure) m_frame.message = QString::fromUtf8(m_message);
        m_ready.push_back(std::move(m_frame));
        m_frame = Frame();
    }
    void endReading(bool& flag) {
        flag = true;
        m_frame = Frame();
        m_inBody = false;
    }

    QSize m_bound;
    qint64 m_pixelsLeft;
    char m_header[kHeaderBytes] = {};
    qsizetype m_headerFilled = 0;
    bool m_inBody = false;
    Frame m_frame;
    QByteArray m_message;
    char* m_bodyAt = nullptr;
    qsizetype m_bodyLeft = 0;
    std::deque<Frame> m_ready;
    bool m_broken = false;
    bool m_budgetSpent = false;
};

}  // namespace sorvane::DecoderProtocol
