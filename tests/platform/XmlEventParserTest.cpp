/*
 * Parses short documents with a handler that writes each event down as a string, then compares the
 * list. Names must arrive with their prefix and text unsplit, entity declarations must make the
 * parse fail rather than expand, and a document that breaks midway must report an error while the
 * events before the break stay with the handler.
 */
#include "platform/XmlEventParser.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// An element without an id is recorded with "-", so a missing attribute can be told from an empty
// one.
struct Recorder final : XmlEventHandler {
    QStringList events;
    void startElement(const QString& name, const XmlAttributes& attributes) override {
        events.append(QStringLiteral("<") + name + QStringLiteral(" id=") +
                      attributes.value(QLatin1StringView("id")).value_or(QStringLiteral("-")));
    }
    void characters(const QString& text) override {
        events.append(QStringLiteral("'") + text + QStringLiteral("'"));
    }
    void endElement(const QString& name) override { events.append(QStringLiteral("/") + name); }
};

}  // namespace

TEST(XmlEventParserTest, NamesAsWrittenAndCharacterDataInOnePiece) {
    Recorder recorder;
    // The entity reference and the line break inside the text must not split it: one characters
    // event is expected, with the reference already resolved.
    ASSERT_TRUE(XmlEventParser::parse(
        "<?xml version=\"1.0\"?><opf:item xmlns:opf=\"urn:x\" id=\"a\">Tom &amp;\nJerry</opf:item>", recorder));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("<opf:item id=a"), QStringLiteral("'Tom &\nJerry'"),
                                            QStringLiteral("/opf:item")}));
}

TEST(XmlEventParserTest, HostileDocumentsFailWithoutExpanding) {
    // Fully expanded, c is 8 times b and b is 8 times a, so 640 letters. The check below looks for
    // ten in a row, which a single expanded a would already give.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><l>&c;</l>";
    const QByteArray external =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY h SYSTEM \"file:///etc/passwd\">]><d>&h;</d>";
    const QByteArray parameter =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><d/>";
    for (const QByteArray& xml : {laughs, external, parameter}) {
        Recorder recorder;
        QString error;
        EXPECT_FALSE(XmlEventParser::parse(xml, recorder, &error));
        // The password file usually begins with "root:", so finding it would mean the external
        // entity had been read.
        EXPECT_FALSE(recorder.events.join(QString()).contains(QLatin1String("root:")));
        EXPECT_FALSE(recorder.events.join(QString()).contains(QLatin1String("aaaaaaaaaa")));
    }
}

TEST(XmlEventParserTest, MalformedDocumentKeepsEarlierEvents) {
    Recorder recorder;
    QString error;
    EXPECT_FALSE(XmlEventParser::parse("<a><b>kept</a>", recorder, &error));
    EXPECT_TRUE(recorder.events.contains(QStringLiteral("'kept'")));
    EXPECT_TRUE(error.contains(QLatin1String("mismatched tag"))) << error.toStdString();
    // The error argument may be left out, and an empty document counts as a failure.
    EXPECT_FALSE(XmlEventParser::parse(QByteArray(), recorder));
}
