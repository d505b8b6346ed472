/*
 * Feeds short byte strings to TextDecoding and compares the text that comes out. Strict decoding
 * gives no value at the first invalid byte, while the lossy UTF-8 and code page paths put U+FFFD
 * in its place. Byte order marks are matched on the leading bytes alone, and a code page number
 * picks the converter, with Windows-1252 standing in for an unknown one.
 */
#include "platform/TextDecoding.h"

#include <gtest/gtest.h>

using namespace sorvane;
using TextDecoding::Charset;

TEST(TextDecoding, StrictDecodingRejectsInvalidBytes) {
    EXPECT_EQ(TextDecoding::decodeStrict("caf\xC3\xA9", Charset::utf8), QString::fromUtf8("caf\xC3\xA9"));
    // In UTF-8 the byte E9 opens a three-byte sequence, so at the end of the input it is
    // incomplete; in ASCII it is out of range, being above 7F. Latin-1 maps every byte, so there
    // the same input is a valid é.
    EXPECT_FALSE(TextDecoding::decodeStrict("caf\xE9", Charset::utf8));
    EXPECT_FALSE(TextDecoding::decodeStrict("caf\xE9", Charset::ascii));
    EXPECT_EQ(TextDecoding::decodeStrict("caf\xE9", Charset::isoLatin1), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(TextDecoding::decodeStrict("\x8E", Charset::macOSRoman), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(TextDecoding::decodeStrict("\x80", Charset::windowsCP1252), QString::fromUtf8("\xE2\x82\xAC"));
    EXPECT_FALSE(TextDecoding::decodeStrict("abc", Charset::utf16));                   // odd length
    // The length is given because the text starts with a zero byte, which would otherwise end the
    // literal. With no mark to go by, 00 61 is read high byte first and gives "a".
    EXPECT_EQ(TextDecoding::decodeStrict(QByteArray("\0a", 2), Charset::utf16), "a");  // big-endian default
    EXPECT_EQ(TextDecoding::decodeStrict(QByteArray(), Charset::utf8), "");
    EXPECT_EQ(TextDecoding::decodeUtf8Lossy("a\xFF"), QString::fromUtf16(u"a\uFFFD"));
}

TEST(TextDecoding, ByteOrderMarks) {
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark("\xEF\xBB\xBFx"), Charset::utf8);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark("\xFF\xFEx\0"), Charset::utf16LittleEndian);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark("\xFE\xFF\0x"), Charset::utf16BigEndian);
    // These four bytes also begin with the UTF-16 little-endian mark FF FE, so the longer UTF-32
    // mark has to be tried first or this would be reported as UTF-16.
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark(QByteArray("\xFF\xFE\0\0", 4)),
              Charset::utf32LittleEndian);
    EXPECT_EQ(TextDecoding::charsetFromByteOrderMark(QByteArray("\0\0\xFE\xFF", 4)), Charset::utf32BigEndian);
    EXPECT_FALSE(TextDecoding::charsetFromByteOrderMark("plain"));
    // Half of a two-byte mark is no mark.
    EXPECT_FALSE(TextDecoding::charsetFromByteOrderMark("\xFF"));
}

// Every code page documents declare that has a converter here decodes its
// letters; invalid sequences become U+FFFD, and a code page without a
// converter reads as Windows-1252.
TEST(TextDecoding, CodePages) {
    const std::vector<std::tuple<int, QByteArray, QString>> cases = {
        {437, "\x82", QStringLiteral("\u00e9")},     {850, "\x82", QStringLiteral("\u00e9")},
        {852, "\x9d", QStringLiteral("\u0141")},     {866, "\x8f", QStringLiteral("\u041f")},
        {874, "\xa1", QStringLiteral("\u0e01")},     {932, "\x82\xa0", QStringLiteral("\u3042")},
        {936, "\xd6\xd0", QStringLiteral("\u4e2d")}, {949, "\xb0\xa1", QStringLiteral("\uac00")},
        {950, "\xa4\xa4", QStringLiteral("\u4e2d")}, {1250, "\xa3", QStringLiteral("\u0141")},
        {1251, "\xcf", QStringLiteral("\u041f")},    {1252, "\x80", QStringLiteral("\u20ac")},
        {1253, "\xc1", QStringLiteral("\u0391")},    {1254, "\xd0", QStringLiteral("\u011e")},
        {1255, "\xe0", QStringLiteral("\u05d0")},    {1256, "\xc7", QStringLiteral("\u0627")},
        {1257, "\xc0", QStringLiteral("\u0104")},    {1258, "\xc3", QStringLiteral("\u0102")},
        {10000, "\x8e", QStringLiteral("\u00e9")},   {65001, "\xf0\x9f\x98\x80", QStringLiteral("\U0001F600")},
        {932, "\x82", QStringLiteral("\ufffd")},  // a lead byte cut short
        {4242, "\x80", QStringLiteral("\u20ac")},
    };
    for (const auto& [codePage, bytes, text] : cases) {
        // 4242 is the one number in the table without a converter: it must be reported as unknown
        // and still decode, its byte 80 giving the euro sign as in Windows-1252.
        EXPECT_EQ(TextDecoding::knowsCodePage(codePage), codePage != 4242) << codePage;
        EXPECT_EQ(TextDecoding::decodeCodePage(bytes, codePage).toStdString(), text.toStdString()) << codePage;
    }
}
