/*
 * Turns the bytes of an update feed into an answer about newer releases, and holds the rules for
 * when to check and which addresses may be used. UpdateCheckResult::fromFeed drives the feed side:
 * Appcast::parse collects usable items through FeedHandler, newest picks one, and compareVersions
 * sets it against the running version. plainReleaseNotes is a separate step that makes an item's
 * notes readable as text. UpdatePreferences keeps its two values in the preferences file and opens
 * that file anew for each read or write. The address functions return a message for a refused
 * address and no value for an accepted one.
 */
#include "app/UpdateCheck.h"

#include "model/SettingsManager.h"
#include "model/UserFolders.h"
#include "platform/Graphemes.h"
#include "platform/HtmlDocument.h"
#include "platform/XmlEventParser.h"

#include <QFileInfo>
#include <QSet>
#include <QSettings>

namespace sorvane {

namespace Appcast {

// The split keeps empty pieces, so "1..2" and "1." are refused by the empty check below. Leading
// zeros carry no weight: "1.02" gives 1 and 2.
std::optional<QList<quint32>> versionParts(const QString& version) {
    const QString text = version.trimmed();
    if (text.isEmpty() || text.size() > maxVersionLength) return std::nullopt;
    const QStringList pieces = text.split(QLatin1Char('.'));
    if (pieces.size() > maxVersionParts) return std::nullopt;
    QList<quint32> parts;
    for (const QString& part : pieces) {
        // Nine digits reach at most 999999999, which fits in 32 bits, so toUInt below cannot
        // overflow.
        if (part.isEmpty() || part.size() > 9) return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        parts << part.toUInt();
    }
    return parts;
}

std::optional<int> compareVersions(const QString& a, const QString& b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right) return std::nullopt;
    // Runs over the longer version and pads the shorter with zeros: "1.2" against "1.2.1" is equal
    // twice, then 0 against 1 gives -1.
    const qsizetype count = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 l = i < left->size() ? left->at(i) : 0;
        const quint32 r = i < right->size() ? right->at(i) : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

namespace {

// Collects items while the parser reports events. path_ holds the names of the open elements, so
// depth tells the role: an item sits at depth 3 and its fields at depth 4. An item is built up in
// current_ and joins items when its end tag arrives.
class FeedHandler : public XmlEventHandler {
public:
    void startElement(const QString& name, const XmlAttributes&) override {
        path_ << name;
        // Text is dropped at each start and end tag, so a field keeps what follows its last nested
        // element: "a<b>b</b>c" inside a title leaves "c".
        text_.clear();
        if (path_.size() == 1) sawRss_ = name == QLatin1String("rss");
        if (isItemPath()) {
            // A fresh item keeps the fields of the one before from leaking into it.
            current_ = AppcastItem{};
            inItem_ = true;
        }
    }
    void characters(const QString& text) override {
        // The size is tested before the append, so the text may pass the cap by one chunk and then
        // stops growing. Passing it matters: the extra character is how plainReleaseNotes learns
        // that the notes went on.
        if (inItem_ && text_.size() <= Appcast::maxReleaseNotes) text_ += text;
    }
    void endElement(const QString& name) override {
        // path_ still contains the closing element here, so size 4 means a direct child of the
        // item. The name is removed at the end of this method, after the depth tests.
        if (inItem_ && path_.size() == 4) {
            const QString value = text_.trimmed();
            if (name == QLatin1String("title")) {
                current_.title = value;
            } else if (name == QLatin1String("link")) {
                // Strict parsing makes a malformed link an invalid URL, which finishItem then
                // rejects.
                current_.downloadPage = QUrl(value, QUrl::StrictMode);
            } else if (name == QLatin1String("description")) {
                current_.releaseNotes = value.left(Appcast::maxReleaseNotes + 1);
            } else if (name == QLatin1String("version") || name.endsWith(QLatin1String(":version"))) {
                current_.version = value;
            }
        } else if (isItemPath()) {
            finishItem();
        }
        text_.clear();
        if (!path_.isEmpty()) path_.removeLast();
    }

    bool sawRss() const { return sawRss_; }
    QList<AppcastItem> items;

private:
    bool isItemPath() const {
        return path_.size() == 3 && path_[0] == QLatin1String("rss") && path_[1] == QLatin1String("channel") &&
               path_[2] == QLatin1String("item");
    }
    // Leaves item mode first, so that a rejected item also stops the collecting of text. An item
    // without a version or link fails here too, since its fields are still empty.
    void finishItem() {
        inItem_ = false;
        const QUrl& page = current_.downloadPage;
        if (!versionParts(current_.version)) return;
        if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty()) return;
        items << current_;
    }

    QStringList path_;
    QString text_;
    bool sawRss_ = false;
    bool inItem_ = false;
    AppcastItem current_;
};

}  // namespace

// Unreadable XML and a root other than rss give an error. An RSS feed with no usable item is no
// error here: it gives an empty list, which fromFeed reports.
Parsed parse(const QByteArray& document) {
    Parsed result;
    FeedHandler handler;
    QString error;
    if (!XmlEventParser::parse(document, handler, &error)) {
        result.error = QStringLiteral("The update feed could not be read (%1).").arg(error);
        return result;
    }
    if (!handler.sawRss()) {
        result.error = QStringLiteral("The update feed is not an RSS feed.");
        return result;
    }
    result.items = handler.items;
    return result;
}

namespace {

// Expects a lower-case name, as stripTags passes it.
bool isBlockTag(QStringView name) {
    static const QSet<QString> blocks = {
        QStringLiteral("p"),      QStringLiteral("br"),      QStringLiteral("div"),
        QStringLiteral("li"),     QStringLiteral("ul"),      QStringLiteral("ol"),
        QStringLiteral("tr"),     QStringLiteral("table"),   QStringLiteral("h1"),
        QStringLiteral("h2"),     QStringLiteral("h3"),      QStringLiteral("h4"),
        QStringLiteral("h5"),     QStringLiteral("h6"),      QStringLiteral("pre"),
        QStringLiteral("hr"),     QStringLiteral("section"), QStringLiteral("blockquote"),
        QStringLiteral("dt"),     QStringLiteral("dd"),      QStringLiteral("article"),
        QStringLiteral("header"), QStringLiteral("footer"),
    };
    return blocks.contains(name.toString());
}

// The end of the tag that starts at `from` (the index after its '>'), quoted
// attribute values skipped; the text's size when it never ends.
qsizetype tagEnd(const QString& text, qsizetype from) {
    // A null quote means outside an attribute value. In title="a>b" the '>' is passed over,
    // because the quote is still open.
    QChar quote;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return text.size();
}

// Ends the line, unless it has just ended (a line break always does).
void lineBreak(QString& text, bool always) {
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    // With always, repeated breaks add up: "a<br><br>b" keeps an empty line between a and b, while
    // "</p><p>" ends the line once.
    if (always || !(text.isEmpty() || text.endsWith(QLatin1Char('\n')))) text += QLatin1Char('\n');
}

// The notes with their tags replaced: line breaks for blocks, a bullet for
// list items, a space between table cells. What is left is text with
// character references, in which a '<' only stands as "&lt;".
QString stripTags(const QString& notes, bool foldWhiteSpace) {
    QString text;
    text.reserve(notes.size());
    qsizetype i = 0;
    const qsizetype n = notes.size();
    while (i < n) {
        const QChar c = notes.at(i);
        if (c != QLatin1Char('<')) {
            // In markup a source line break is mere white space, so runs of it shrink to one space
            // and vanish after a line end.
            if (foldWhiteSpace && c.isSpace()) {
                if (!text.endsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1Char('\n')))
                    text += QLatin1Char(' ');
            } else {
                text += c;
            }
            ++i;
            continue;
        }
        if (QStringView(notes).mid(i, 4) == u"<!--") {
            // A comment that is never closed swallows the rest of the notes.
            const qsizetype end = notes.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const QChar next = i + 1 < n ? notes.at(i + 1) : QChar();
        const bool closing = next == QLatin1Char('/');
        if (!(next.isLetter() || closing || next == QLatin1Char('!') || next == QLatin1Char('?'))) {
            text += QLatin1String("&lt;");  // a lone '<' is text
            ++i;
            continue;
        }
        qsizetype nameEnd = i + (closing ? 2 : 1);
        while (nameEnd < n && notes.at(nameEnd).isLetterOrNumber()) ++nameEnd;
        // The offset skips "<" or "</". For "<!DOCTYPE" the name comes out empty and matches no
        // tag below, so the whole declaration is dropped.
        const QString name = notes.mid(i + (closing ? 2 : 1), nameEnd - i - (closing ? 2 : 1)).toLower();
        i = tagEnd(notes, nameEnd);
        if (!closing && (name == QLatin1String("script") || name == QLatin1String("style"))) {
            // Their content is no text to read.
            const qsizetype end = notes.indexOf(QLatin1String("</") + name, i, Qt::CaseInsensitive);
            // Jumps past "</" and the name, then to the end of that closing tag. Without a closing
            // tag the rest is left out.
            i = end < 0 ? n : tagEnd(notes, end + 2 + name.size());
            continue;
        }
        // Only the opening tag gets a bullet; "</li>" falls through to the block case and just
        // ends the line.
        if (name == QLatin1String("li") && !closing) {
            lineBreak(text, false);
            text += QStringLiteral("\u2022 ");
        } else if (isBlockTag(name)) {
            lineBreak(text, name == QLatin1String("br"));
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            if (!text.endsWith(QLatin1Char(' '))) text += QLatin1Char(' ');
        }
    }
    return text;
}

// Spaces tidied on each line, at most one empty line in a row, trimmed.
QString tidyLines(const QString& text) {
    QStringList lines;
    // Starts as true so that empty lines at the top are dropped as well.
    bool lastEmpty = true;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (simple.isEmpty() && lastEmpty) continue;
        lines << simple;
        lastEmpty = simple.isEmpty();
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Works in a fixed order: cut, strip tags, decode references, tidy lines, cap combining marks,
// then mark the text as shortened if needed. Decoding has to follow stripping, or a "&lt;p&gt;"
// meant as text would be removed as a tag.
QString plainReleaseNotes(const QString& notes) {
    // Cutting first bounds the work of all later steps.
    const QString bounded = notes.left(maxReleaseNotes);
    bool shortened = notes.size() > maxReleaseNotes;
    // Without any '<' the white space is not folded, which is what keeps the line breaks of plain
    // notes.
    const bool markup = bounded.contains(QLatin1Char('<'));
    const QString text = stripTags(bounded, markup);
    // Character references are decoded by the HTML parser, given text
    // without a single tag: a flat document, parsed in linear time.
    QString decoded = text;
    if (text.contains(QLatin1Char('&'))) {
        // If the parser gives no document, the text stays with its references undecoded.
        if (const auto document = HtmlDocument::parse(text)) decoded = document->visibleText();
    }
    // A pile of thousands of combining marks on one character costs the text
    // layout minutes and shows nothing more.
    constexpr int kMaxMarks = 4;
    QString plain = Graphemes::capMarks(tidyLines(decoded.replace(QChar(0xA0), QLatin1Char(' '))), kMaxMarks);
    shortened = shortened || plain.size() > maxReleaseNotes;
    if (!shortened) return plain;
    // The reader is told that the notes go on; the whole stays within the cap.
    const QString last = QString::fromUtf16(shortenedNotesLine);
    // Leaves room for the last line and the break before it: the line has 35 characters, so 19964
    // are kept, and 19964 + 1 + 35 makes 20000.
    plain.truncate(maxReleaseNotes - last.size() - 1);
    // The cut may fall inside a surrogate pair; its lone first half is dropped.
    if (!plain.isEmpty() && plain.back().isHighSurrogate()) plain.chop(1);
    while (plain.endsWith(QLatin1Char('\n'))) plain.chop(1);
    return plain.isEmpty() ? last : plain + QLatin1Char('\n') + last;
}

std::optional<AppcastItem> newest(const QList<AppcastItem>& items) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        // Only a strictly higher version replaces the best, so among equals the first in the list
        // stays: after "1.10", a later "1.10.0" changes nothing. A pair that cannot be compared
        // counts as not higher.
        if (!best || compareVersions(item.version, best->version).value_or(-1) > 0) best = item;
    }
    return best;
}

}  // namespace Appcast

UpdateCheckResult UpdateCheckResult::failure(const QString& error, const QString& currentVersion) {
    UpdateCheckResult result;
    result.kind = Kind::failed;
    result.currentVersion = currentVersion;
    result.error = error;
    return result;
}

// Both a parse error and a feed without usable items end as failed, and release is then left
// empty.
UpdateCheckResult UpdateCheckResult::fromFeed(const QByteArray& document, const QString& currentVersion) {
    const Appcast::Parsed parsed = Appcast::parse(document);
    if (!parsed.error.isEmpty()) return failure(parsed.error, currentVersion);
    const auto newest = Appcast::newest(parsed.items);
    if (!newest) return failure(QStringLiteral("The update feed lists no release."), currentVersion);
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    result.release = *newest;
    const auto order = Appcast::compareVersions(newest->version, currentVersion);
    // When currentVersion cannot be read as a version there is no order, and the answer is
    // upToDate.
    result.kind = order.value_or(0) > 0 ? Kind::updateAvailable : Kind::upToDate;
    return result;
}

bool UpdatePreferences::automaticChecks() {
    const QSettings settings(SettingsManager::preferencesFilePath(), QSettings::IniFormat);
    const QVariant value = settings.value(automaticChecksKey);
    if (!value.isValid()) return true;
    // Compared as text because an INI file holds text. Only these three words turn checks off; any
    // other value leaves them on.
    const QString text = value.toString().trimmed().toLower();
    return !(text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"));
}

namespace {

void store(const QString& key, const QVariant& value) {
    const QString file = SettingsManager::preferencesFilePath();
    // The folder has to exist before the settings object writes its file, which happens at the
    // latest when it is destroyed on return.
    UserFolders::makePrivateFolder(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(key, value);
}

}  // namespace

void UpdatePreferences::setAutomaticChecks(bool on) { store(automaticChecksKey, on); }

std::optional<QDateTime> UpdatePreferences::lastCheck() {
    const QSettings settings(SettingsManager::preferencesFilePath(), QSettings::IniFormat);
    // A missing or damaged entry gives an invalid date and so counts as no check.
    const QDateTime when = QDateTime::fromString(settings.value(lastCheckKey).toString(), Qt::ISODate);
    if (!when.isValid()) return std::nullopt;
    return when;
}

void UpdatePreferences::setLastCheck(const QDateTime& when) {
    // Stored in UTC, so a change of time zone between two runs does not shift the moment.
    store(lastCheckKey, when.toUTC().toString(Qt::ISODate));
}

bool UpdatePreferences::isCheckDue(const QDateTime& now) {
    if (!automaticChecks()) return false;
    const auto last = lastCheck();
    if (!last || *last > now) return true;
    // Strictly more than 86400 seconds: exactly one day after the last check, none is due yet.
    return last->secsTo(now) > 24 * 60 * 60;
}

QString updateFeedAddress(const QString& builtIn) {
    // Trimmed before the test, so a variable of only spaces counts as unset.
    const QString fromEnvironment = qEnvironmentVariable("SORVANE_UPDATE_FEED_URL").trimmed();
    return fromEnvironment.isEmpty() ? builtIn.trimmed() : fromEnvironment;
}

// Takes the IPv6 form without brackets, as QUrl::host gives it. "localhost" splits into one part
// and is refused.
bool isLoopbackAddress(const QString& host) {
    if (host == QLatin1String("::1")) return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("127")) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255 || part.size() > 3) return false;
    }
    return true;
}

std::optional<QString> feedAddressProblem(const QUrl& url) {
    // Tested before the scheme, so an https address without a host is refused too.
    if (!url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("The update feed address is not a valid address.");
    }
    if (url.scheme() == QLatin1String("https")) return std::nullopt;
    if (url.scheme() == QLatin1String("http") && isLoopbackAddress(url.host())) return std::nullopt;
    return QStringLiteral("The update feed address must use https.");
}

// Decides by the target's scheme first. The address that answered matters only for plain http,
// where it separates the allowed loopback case from the refused ones.
std::optional<QString> redirectProblem(const QUrl& from, const QUrl& target) {
    const QString scheme = target.scheme();
    if (!target.isValid() || scheme.isEmpty()) {
        return QStringLiteral("The update feed redirected to an address that is not valid.");
    }
    if (scheme == QLatin1String("https")) {
        if (target.host().isEmpty()) {
            return QStringLiteral("The update feed redirected to an address that is not valid.");
        }
        return std::nullopt;
    }
    if (scheme == QLatin1String("http")) {
        // Stands before the loopback test, so https to http is refused even when the target is
        // this machine.
        if (from.scheme() == QLatin1String("https")) {
            return QStringLiteral(
                "The update feed redirected from https to plain http, which is never followed.");
        }
        // Both ends must be loopback; an http target without a host fails here as well.
        const bool loopbackToLoopback = from.scheme() == QLatin1String("http") &&
                                        isLoopbackAddress(from.host()) && isLoopbackAddress(target.host());
        if (loopbackToLoopback) return std::nullopt;
        return QStringLiteral(
            "The update feed redirected to plain http away from this machine; only https is followed.");
    }
    // A scheme is letters, digits and "+-."; a long one is cut for the message.
    return QStringLiteral("The update feed redirected to a %1: address; only https is followed.")
        .arg(scheme.left(20));
}

}  // namespace sorvane
