#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace sorvane {

// One release listed in the update feed.
struct AppcastItem {
    QString version;  // numeric parts separated by dots ("1.2.10")
    QString title;
    QUrl downloadPage;  // https only; opened in the browser, never fetched
    // As the feed gives it (may be HTML), at most maxReleaseNotes + 1
    // characters: one past the cap tells that the feed's notes went on.
    QString releaseNotes;
};

// The update feed: an RSS 2.0 document whose items each carry a version (the
// element "sorvane:version", or "version") and a download page ("link"; an
// "enclosure" is a file, never a page to open). The feed is foreign input: it
// is parsed by the hardened XML layer and items with an unusable version or a
// non-https link are left out.
namespace Appcast {

inline constexpr qsizetype maxReleaseNotes = 20000;
// The last line of release notes that were cut at maxReleaseNotes.
inline constexpr char16_t shortenedNotesLine[] = u"(The release notes were shortened.)";
inline constexpr qsizetype maxVersionLength = 32;
inline constexpr qsizetype maxVersionParts = 8;

// The numeric parts of a version; none when a part is not a number of at
// most 9 digits, the text is empty, longer than maxVersionLength or has more
// than maxVersionParts parts.
std::optional<QList<quint32>> versionParts(const QString& version);

// Compares part by part as numbers, missing parts counting as 0
// ("1.10" > "1.9", "1.0" == "1"); none when either version is unusable.
std::optional<int> compareVersions(const QString& a, const QString& b);

struct Parsed {
    QList<AppcastItem> items;  // usable items, in document order
    QString error;             // set when the document is not a usable feed
};
Parsed parse(const QByteArray& document);

// Release notes as plain text, in time linear in their length: tags are
// stripped (blocks and line breaks start new lines, list items get a
// bullet, scripts and styles are left out), character references are
// decoded, white space is tidied and the result is at most maxReleaseNotes
// characters; notes that were cut there (the given notes or the text made of
// them are longer) end with the line shortenedNotesLine. Notes without markup
// keep their line breaks. Nothing of the feed's markup is ever laid out.
QString plainReleaseNotes(const QString& notes);

// The usable item of the highest version; none for an empty list.
std::optional<AppcastItem> newest(const QList<AppcastItem>& items);

}  // namespace Appcast

// The answer of one update check.
struct UpdateCheckResult {
    enum class Kind {
        upToDate,
        updateAvailable,
        failed,
        noFeed,  // this build has no update feed
    };
    Kind kind = Kind::failed;
    QString currentVersion;
    AppcastItem release;  // updateAvailable, and upToDate when the feed lists one
    QString error;        // failed

    // Decides from the fetched feed (or the fetch error).
    static UpdateCheckResult fromFeed(const QByteArray& document, const QString& currentVersion);
    static UpdateCheckResult failure(const QString& error, const QString& currentVersion);
};

// When the automatic check runs: with updating on, at start when the last
// check is more than a day old. Kept in the preferences file.
class UpdatePreferences {
public:
    static inline const QString automaticChecksKey = QStringLiteral("automaticallyChecksForUpdates");
    static inline const QString lastCheckKey = QStringLiteral("lastUpdateCheck");

    static bool automaticChecks();  // true when absent
    static void setAutomaticChecks(bool on);
    static std::optional<QDateTime> lastCheck();
    static void setLastCheck(const QDateTime& when);

    // True when updating is on and no check ran in the day before now (a
    // last check in the future, after a clock change, counts as none).
    static bool isCheckDue(const QDateTime& now);
};

// The feed address: SORVANE_UPDATE_FEED_URL from the environment when set,
// else the one set at build time; empty when neither is.
QString updateFeedAddress(const QString& builtIn);

// True for a numeric loopback address (127.x.x.x, ::1); names are not resolved.
bool isLoopbackAddress(const QString& host);

// Why the address may not be used, or nothing when it may: https, or http to
// the loopback address (a feed served by a test on this machine).
std::optional<QString> feedAddressProblem(const QUrl& url);

// Why a redirect from `from` (the address that answered) to `target` may not
// be followed, in words that name what is wrong, or nothing when it may: a
// redirect goes to https, or stays on plain http to the loopback address
// only from a loopback http address. An https address is never followed to
// plain http, and no other scheme (file:, data:...) is ever followed.
std::optional<QString> redirectProblem(const QUrl& from, const QUrl& target);

}  // namespace sorvane
