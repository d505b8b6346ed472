/*
 * Assembles a small Word 97 file byte by byte, packs it into a compound file with libgsf and
 * checks the text Word97Document reads back. The header in the WordDocument stream points to the
 * piece table in the table stream, and the piece table points back to the text in WordDocument, so
 * the offsets in both streams have to agree. Other tests change single fields through a callback
 * before packing, either to reach another valid path or to have the document refused. A fixture
 * file covers a document not built here.
 */
#include "platform/Word97Document.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvane;

namespace {

// Stores the low byte first, as the format requires. Both bytes must already lie inside the array.
void put16(QByteArray& b, int at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, int at, quint32 v) {
    put16(b, at, quint16(v & 0xFFFF));
    put16(b, at + 2, quint16(v >> 16));
}

// Each stream is closed before the container, since closing the container writes out its
// directory. The memory output is released last: it owns the buffer that the returned array is
// copied from.
QByteArray compoundFile(const QList<QPair<const char*, QByteArray>>& streams) {
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(memory);
    for (const auto& [name, data] : streams) {
        GsfOutput* child = gsf_outfile_new_child(ole, name, FALSE);
        gsf_output_write(child, size_t(data.size()), reinterpret_cast<const guint8*>(data.constData()));
        gsf_output_close(child);
        g_object_unref(child);
    }
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    const QByteArray bytes(
        reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
        qsizetype(gsf_output_size(memory)));
    g_object_unref(memory);
    return bytes;
}

// A minimal Word 97 document: an 8-bit piece and a UTF-16 piece holding a
// hyperlink field; `change` may damage it before it is packed.
struct Document {
    // Large enough for both pieces: the 8-bit text takes 15 bytes from 2048 and the UTF-16 text 72
    // bytes from 3072. The offsets used by the damage cases rely on this size and on the table's
    // 256 bytes.
    QByteArray word = QByteArray(4096, '\0');
    QByteArray table = QByteArray(256, '\0');
    const char* tableName = "0Table";
};

QByteArray makeDocument(const std::function<void(Document&)>& change = {}) {
    Document d;
    put16(d.word, 0, 0xA5EC);
    put16(d.word, 2, 0x00C1);
    put16(d.word, 32, 14);  // csw
    put16(d.word, 62, 22);  // cslw
    const QByteArray eightBit("Hello \x93quoted\x94 ");
    // 0x13, 0x14 and 0x15 begin, separate and end a field. What stands before the separator is the
    // instruction and is dropped; what follows it, "link", is the visible result. 0x0D ends a
    // paragraph and is read as a line feed.
    const QString wide = QString(QChar(0x13)) + QStringLiteral("HYPERLINK \"http://x\" ") + QChar(0x14) +
                         QStringLiteral("link") + QChar(0x15) + QChar(0x0D) + QStringLiteral("Ünïcode");
    // The counts start at byte 64, four bytes each, and this is the fourth, at byte 76. Its value
    // is 15 + 36 = 51 characters, counting the field marks and the hidden instruction.
    put32(d.word, 64 + 3 * 4, quint32(eightBit.size() + wide.size()));  // ccpText
    put16(d.word, 152, 93);                                             // cbRgFcLcb
    d.word.replace(2048, eightBit.size(), eightBit);
    for (int i = 0; i < wide.size(); ++i) put16(d.word, 3072 + 2 * i, wide[i].unicode());

    // Clx: one property run (skipped), then the piece table of two pieces.
    QByteArray& t = d.table;
    t[0] = 0x01;
    put16(t, 1, 2);
    t[5] = 0x02;
    // Two pieces need three character positions of 4 bytes and two descriptors of 8, so 28 bytes.
    // The positions are 0, 15 and 51: each piece runs from its own position to the next.
    put32(t, 6, 4 * 3 + 8 * 2);
    put32(t, 10, 0);
    put32(t, 14, quint32(eightBit.size()));
    put32(t, 18, quint32(eightBit.size() + wide.size()));
    // The offset lies 2 bytes into the descriptor. For 8-bit text it is stored doubled with bit 30
    // set, so 4096 here means byte 2048; the UTF-16 piece below stores its byte offset as it is.
    put32(t, 22 + 2, 0x40000000u | (2048 * 2));                    // first descriptor: compressed
    put32(t, 30 + 2, 3072);                                        // second: UTF-16
    // Entry 33 of the offset and length pairs, which start at byte 154. The length is 38: 5 bytes
    // of property run, 5 of piece table header and 28 of table.
    put32(d.word, 154 + 33 * 8, 0);                                // fcClx
    put32(d.word, 154 + 33 * 8 + 4, quint32(10 + 4 * 3 + 8 * 2));  // lcbClx
    // Runs after every field is set, so a change overwrites a valid value and the rest of the
    // document stays intact.
    if (change) change(d);
    return compoundFile({{"WordDocument", d.word}, {d.tableName, d.table}});
}

}  // namespace

TEST(Word97DocumentTest, PiecesFieldsAndMarks) {
    const auto text = Word97Document::readText(makeDocument());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("Hello \u201Cquoted\u201D link\nÜnïcode"));
}

TEST(Word97DocumentTest, TableStreamNamedByTheFlags) {
    const auto text = Word97Document::readText(makeDocument([](Document& d) {
        // Bit 0x0200 of the flags at byte 10 selects 1Table over 0Table, so the flag and the
        // stream name have to change together.
        put16(d.word, 10, 0x0200);
        d.tableName = "1Table";
    }));
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->startsWith(QLatin1String("Hello")));
}

TEST(Word97DocumentTest, MainTextEndsAtItsCharacterCount) {
    // The pieces still cover 51 characters; the count of 5 at byte 76 is what cuts the text.
    const auto text = Word97Document::readText(makeDocument([](Document& d) { put32(d.word, 76, 5); }));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("Hello"));
}

TEST(Word97DocumentTest, DamagedOrForeignDocumentsAreRefused) {
    // Each change breaks one thing. Some only show once a length is added: a table at 250 with 38
    // bytes ends at 288, past the 256 in the stream, and 36 UTF-16 characters from 4090 end at
    // 4162, past 4096. The truncated header stops at byte 100, before the pair count at 152.
    const QList<std::function<void(Document&)>> damages = {
        [](Document& d) { put16(d.word, 0, 0x1234); },          // not Word
        [](Document& d) { put16(d.word, 2, 0x0065); },          // Word 6
        [](Document& d) { put16(d.word, 10, 0x0100); },         // encrypted
        [](Document& d) { put16(d.word, 152, 10); },            // no piece-table entry
        [](Document& d) { put32(d.word, 154 + 33 * 8, 250); },  // table out of range
        [](Document& d) { put32(d.table, 30 + 2, 4090); },      // piece past the stream
        [](Document& d) { put32(d.table, 22 + 2, 0x40000000u | 0x7FFFFFF0u); },
        [](Document& d) { put32(d.table, 14, 0xFFFFFF00u); },  // positions go backwards
        [](Document& d) { d.table[5] = 0x07; },                // unknown Clx entry
        [](Document& d) { put16(d.table, 1, 0x7FFF); },        // run past the table
        [](Document& d) { d.word.truncate(100); },
        [](Document& d) { d.tableName = "Other"; },
    };
    for (qsizetype i = 0; i < damages.size(); ++i)
        EXPECT_FALSE(Word97Document::readText(makeDocument(damages[i])).has_value()) << "damage " << i;
    EXPECT_FALSE(Word97Document::readText(QByteArray()).has_value());
    EXPECT_FALSE(Word97Document::readText(QByteArray("plain words, not a compound file")).has_value());
}

TEST(Word97DocumentTest, DocumentWrittenByAnOfficeSuite) {
    QFile file(test::fixturePath(QStringLiteral("docs/report.doc")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto text = Word97Document::readText(file.readAll());
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains(QLatin1String("Quarterly report\n")));
    EXPECT_TRUE(text->contains(QLatin1String("See the budget site for more.")));
    // The field instruction must not leak into the text of a real document either.
    EXPECT_FALSE(text->contains(QLatin1String("HYPERLINK")));
}
