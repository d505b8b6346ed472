#include "platform/TextDecoding.h"

#include <gtest/gtest.h>

using namespace sorvane;
using TextDecoding::Charset;

TEST(TextDecoding, StrictDecodingRejectsInvalidBytes) {
    EXPECT_EQ(TextDecoding::decodeStrict("caf\xC3\xA9", Charset::utf8), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(TextDecoding::decodeStrict("caf\xE9", Charset::utf8));
    EXPECT_FALSE(TextDecoding::decodeStrict("caf\xE9", Charset::ascii));
    EXPECT_EQ(TextDecoding::decodeStrict("caf\xE9", Charset::isoLatin1), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(TextDecoding::decodeStrict("\x8E", Charset::macOSRoman), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(TextDecoding::decodeStrict("\x80", Charset::windowsCP1252), QString::fromUtf8("\xE2\x82\xAC"));
    EXPECT_FALSE(TextDecoding::decodeStrict("abc", Charset::utf16));                   // odd length
    EXPECT_EQ(TextDecoding::decodeStrict(QByteArray("\0a", 2), Charset::utf16), "a");  // big-endian default
    EXPECT_EQ(TextDecoding::decodeStrict(QByteArray(), Charset::utf8), "");
    EXPECT_EQ(TextDecoding::decodeUtf8Lossy("a\xFF"), QString::fromUtf16(u"a\uFFFD"));
}

TEST(TextDecoding, ByteOrderMarks) {
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark("\xEF\xBB\xBFx"), Charset::utf8);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark("\xFF\xFEx\0"), Charset::utf16LittleEndian);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark("\xFE\xFF\0x"), Charset::utf16BigEndian);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark(QByteArray("\xFF\xFE\0\0", 4)),
              Charset::utf32LittleEndian);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark(QByteArray("\0\0\xFE\xFF", 4)), Charset::utf32BigEndian);
    EXPECT_FALSE(TextDecoding::charsetFromByteOrderMark("plain"));
    EXPECT_FALSE(TextDecoding::charsetFromByteOrderMark("\xFF"));
}
