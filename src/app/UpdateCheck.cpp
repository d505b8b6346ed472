#include "app/UpdateCheck.h"

#include "model/SettingsManager.h"
#include "model/UserFolders.h"
#include "platform/XmlEventParser.h"

#include <QFileInfo>
#include <QSettings>

namespace sorvane {

namespace Appcast {

std::optional<QList<quint32>> versionParts(const QString& version) {
    const QString text = version.trimmed();
    if (text.isEmpty()) return std::nullopt;
    QList<quint32> parts;
    for (const QString& part : text.split(QLatin1Char('.'))) {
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
    const qsizetype count = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 l = i < left->size() ? left->at(i) : 0;
        const quint32 r = i < right->size() ? right->at(i) : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

namespace {

class FeedHandler : public XmlEventHandler {
public:
    void startElement(const QString& name, const XmlAttributes& attributes) override {
        path_ << name;
        text_.clear();
        if (path_.size() == 1) sawRss_ = name == QLatin1String("rss");
        if (isItemPath()) {
            current_ = AppcastItem{};
            enclosure_.clear();
            inItem_ = true;
        } else if (inItem_ && path_.size() == 4 && name == QLatin1String("enclosure")) {
            enclosure_ = attributes.value(QLatin1StringView("url")).value_or(QString());
        }
    }
    void characters(const QString& text) override {
        if (inItem_ && text_.size() < Appcast::maxReleaseNotes) text_ += text;
    }
    void endElement(const QString& name) override {
        if (inItem_ && path_.size() == 4) {
            const QString value = text_.trimmed();
            if (name == QLatin1String("title")) {
                current_.title = value;
            } else if (name == QLatin1String("link")) {
                current_.downloadPage = QUrl(value, QUrl::StrictMode);
            } else if (name == QLatin1String("description")) {
                current_.releaseNotes = value.left(Appcast::maxReleaseNotes);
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
    void finishItem() {
        inItem_ = false;
        if (current_.downloadPage.isEmpty() && !enclosure_.isEmpty()) {
            current_.downloadPage = QUrl(enclosure_, QUrl::StrictMode);
        }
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
    QString enclosure_;
};

}  // namespace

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

std::optional<AppcastItem> newest(const QList<AppcastItem>& items) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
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

UpdateCheckResult UpdateCheckResult::fromFeed(const QByteArray& document, const QString& currentVersion) {
    const Appcast::Parsed parsed = Appcast::parse(document);
    if (!parsed.error.isEmpty()) return failure(parsed.error, currentVersion);
    const auto newest = Appcast::newest(parsed.items);
    if (!newest) return failure(QStringLiteral("The update feed lists no release."), currentVersion);
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    result.release = *newest;
    const auto order = Appcast::compareVersions(newest->version, currentVersion);
    result.kind = order.value_or(0) > 0 ? Kind::updateAvailable : Kind::upToDate;
    return result;
}

bool UpdatePreferences::automaticChecks() {
    const QSettings settings(SettingsManager::preferencesFilePath(), QSettings::IniFormat);
    const QVariant value = settings.value(automaticChecksKey);
    if (!value.isValid()) return true;
    const QString text = value.toString().trimmed().toLower();
    return !(text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"));
}

namespace {

void store(const QString& key, const QVariant& value) {
    const QString file = SettingsManager::preferencesFilePath();
    UserFolders::makePrivateFolder(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(key, value);
}

}  // namespace

void UpdatePreferences::setAutomaticChecks(bool on) { store(automaticChecksKey, on); }

std::optional<QDateTime> UpdatePreferences::lastCheck() {
    const QSettings settings(SettingsManager::preferencesFilePath(), QSettings::IniFormat);
    const QDateTime when = QDateTime::fromString(settings.value(lastCheckKey).toString(), Qt::ISODate);
    if (!when.isValid()) return std::nullopt;
    return when;
}

void UpdatePreferences::setLastCheck(const QDateTime& when) {
    store(lastCheckKey, when.toUTC().toString(Qt::ISODate));
}

bool UpdatePreferences::isCheckDue(const QDateTime& now) {
    if (!automaticChecks()) return false;
    const auto last = lastCheck();
    if (!last || *last > now) return true;
    return last->secsTo(now) > 24 * 60 * 60;
}

QString updateFeedAddress(const QString& builtIn) {
    const QString fromEnvironment = qEnvironmentVariable("SORVANE_UPDATE_FEED_URL").trimmed();
    return fromEnvironment.isEmpty() ? builtIn.trimmed() : fromEnvironment;
}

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
    if (!url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("The update feed address is not a valid address.");
    }
    if (url.scheme() == QLatin1String("https")) return std::nullopt;
    if (url.scheme() == QLatin1String("http") && isLoopbackAddress(url.host())) return std::nullopt;
    return QStringLiteral("The update feed address must use https.");
}

}  // namespace sorvane
