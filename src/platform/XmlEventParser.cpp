/*
 * Feeds a document to expat in slices and passes its callbacks on to an XmlEventHandler. A context
 * on the stack of parse() links the two: text gathers there and is flushed before each element
 * event and once more at the end, which keeps events in document order. An entity declaration
 * stops the parser and sets a flag that selects the error message.
 */
#include "platform/XmlEventParser.h"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace sorvane {

// expat hands over name, value, name, value and a closing null, hence the step of 2. The array is
// valid just during the startElement call. An empty value comes back as an empty string, a missing
// attribute as absent.
std::optional<QString> XmlAttributes::value(QLatin1StringView name) const {
    if (!pairs_) return std::nullopt;
    for (const char** p = pairs_; p[0]; p += 2) {
        if (QLatin1StringView(p[0]) == name) return QString::fromUtf8(p[1]);
    }
    return std::nullopt;
}

namespace XmlEventParser {

namespace {

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct Context {
    XML_Parser parser = nullptr;
    XmlEventHandler* handler = nullptr;
    QByteArray pending;  // character data not yet delivered, UTF-8
    bool refusedEntity = false;

    // Empties pending before calling the handler, so the same text is not delivered twice.
    void flush() {
        if (pending.isEmpty()) return;
        const QString text = QString::fromUtf8(pending);
        pending.clear();
        handler->characters(text);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<Context*>(data);
    context->flush();
    context->handler->startElement(QString::fromUtf8(name), XmlAttributes(attributes));
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto* context = static_cast<Context*>(data);
    context->flush();
    context->handler->endElement(QString::fromUtf8(name));
}

// expat may split one run of text over several calls, also where a slice ends. Joining the bytes
// first and decoding them in flush() gives the handler one piece.
void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
    static_cast<Context*>(data)->pending.append(text, length);
}

void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* context = static_cast<Context*>(data);
    context->refusedEntity = true;
    // XML_FALSE makes the stop final: XML_Parse then returns an error, which ends the loop in
    // parse().
    XML_StopParser(context->parser, XML_FALSE);
}

}  // namespace

bool parse(const QByteArray& data, XmlEventHandler& handler, QString* error) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        if (error) *error = QStringLiteral("Out of memory");
        return false;
    }
    Context context;
    context.parser = parser.get();
    context.handler = &handler;
    // expat keeps this pointer, so the context has to live until the last XML_Parse call.
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in slices: XML_Parse takes an int length.
    constexpr qsizetype kSlice = 1 << 20;
    qsizetype offset = 0;
    XML_Status status = XML_STATUS_OK;
    // Runs at least once, so empty input still reaches expat as a final slice and is reported as
    // an error. 2,500,000 bytes go in as 1,048,576, 1,048,576 and 402,848, the last one marked
    // final.
    do {
        const qsizetype length = std::min(kSlice, data.size() - offset);
        const bool last = offset + length >= data.size();
        status = XML_Parse(parser.get(), data.constData() + offset, int(length), last ? 1 : 0);
        offset += length;
        if (last) break;
    } while (status == XML_STATUS_OK);

    // Text read before an error is still delivered: readers may keep it.
    context.flush();
    if (status != XML_STATUS_OK) {
        if (error) {
            // expat itself would report just an aborted parse here, so the flag supplies the real
            // reason.
            if (context.refusedEntity) {
                *error = QStringLiteral("Entity declarations are not allowed");
            } else {
                *error = QStringLiteral("%1 at line %2")
                             .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser.get()))))
                             .arg(XML_GetCurrentLineNumber(parser.get()));
            }
        }
        return false;
    }
    return true;
}

}  // namespace XmlEventParser

}  // namespace sorvane
