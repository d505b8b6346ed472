#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace sorvane {

// The attributes of one starting element, read in place.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
    bool isEmpty() const { return !pairs_ || !pairs_[0]; }
    // The value of the attribute with exactly this qualified name.
    std::optional<QString> value(QLatin1StringView name) const;

private:
    const char** pairs_;
};

// Receives the events of one parse. Element names arrive as written, with
// their prefix ("w:t"): namespace processing is off. Character data between
// two element events arrives as one piece.
class XmlEventHandler {
public:
    virtual ~XmlEventHandler() = default;
    virtual void startElement(const QString& name, const XmlAttributes& attributes) = 0;
    virtual void characters(const QString&) {}
    virtual void endElement(const QString&) {}
};

// Event-driven XML parsing for documents from strangers: no external entities
// are loaded and any entity declaration ends the parse as an error, so
// entity-expansion bombs cannot grow.
namespace XmlEventParser {

// True when the whole document parsed; otherwise error (when given) gets a
// one-line description. Events delivered before an error stand.
bool parse(const QByteArray& data, XmlEventHandler& handler, QString* error = nullptr);

}  // namespace XmlEventParser

}  // namespace sorvane
