/*
 * Fetches the update feed over the network, one check at a time, and ends a check with the checked
 * signal. A check runs from begin() through request() to onFinished(), which either sends
 * request() out again for the next redirect hop or hands a result to report(). A limit broken on
 * the way goes through fail(), which aborts the reply and so leads back into onFinished(). reply_
 * marks a request in flight, and the hop's state (address_, body_, failure_) is reset for each
 * request, while redirects_ and the deadline span the whole chain.
 */
#include "desktop/FeedUpdater.h"

#include "model/StructuredLogger.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace sorvane {

namespace {

constexpr int kMaxRedirects = 5;

QString tooManyRedirects() {
    return QStringLiteral("The update feed redirected more than %1 times (a redirect loop?).")
        .arg(kMaxRedirects);
}

// Qt stops unpacking an answer whose packing ratio is out of all proportion
// (a compression bomb) and reports it only as a content error.
bool isUnpackingFailure(const QNetworkReply& reply) {
    // Other errors keep their own message in onFinished().
    if (reply.error() != QNetworkReply::UnknownContentError &&
        reply.error() != QNetworkReply::ProtocolFailure) {
        return false;
    }
    // A content error counts as an unpacking failure only if the answer declared a real encoding:
    // "gzip" does, while an absent header or "Identity" does not.
    return !reply.rawHeader("Content-Encoding").trimmed().isEmpty() &&
           reply.rawHeader("Content-Encoding").trimmed().toLower() != "identity";
}

}  // namespace

FeedUpdater::FeedUpdater(QString feedAddress, QString currentVersion, QObject* parent)
    : Updater(parent), feedAddress_(std::move(feedAddress)), currentVersion_(std::move(currentVersion)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("The update feed did not answer in time.")); });
}

// Disconnecting comes first because abort() emits finished, which would otherwise run onFinished()
// and emit checked from an object being destroyed.
FeedUpdater::~FeedUpdater() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

// Without a feed address this stays silent, whereas checkForUpdates() answers noFeed.
void FeedUpdater::start() {
    if (feedAddress_.isEmpty()) return;
    if (UpdatePreferences::isCheckDue(QDateTime::currentDateTimeUtc())) begin(false);
}

void FeedUpdater::checkForUpdates() { begin(true); }

void FeedUpdater::begin(bool byUser) {
    if (feedAddress_.isEmpty()) {
        UpdateCheckResult result;
        result.kind = UpdateCheckResult::Kind::noFeed;
        result.currentVersion = currentVersion_;
        Q_EMIT checked(result, byUser);
        return;
    }
    if (reply_) {
        // One check at a time; a user waiting on it gets its answer.
        byUser_ = byUser_ || byUser;
        return;
    }
    // Set before the address is checked, because report() passes this flag on even when no request
    // goes out.
    byUser_ = byUser;
    const QUrl url(feedAddress_, QUrl::StrictMode);
    if (const auto problem = feedAddressProblem(url)) {
        report(UpdateCheckResult::failure(*problem, currentVersion_));
        return;
    }
    // Reset here and not in request(), so that all hops of one check share a single redirect count
    // and a single deadline.
    redirects_ = 0;
    deadline_.start(limits_.timeoutMs);
    request(url);
}

void FeedUpdater::request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setTransferTimeout(limits_.timeoutMs);
    // Qt's own following lost multi-hop chains (a bare status 100 after the
    // second hop) and turned other schemes into a bare status: each hop is
    // asked here instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A compressed answer is unpacked no further than the feed's own cap
    // before Qt's ratio check may stop it.
    request.setDecompressedSafetyCheckThreshold(limits_.maxBytes);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Sorvane/%1").arg(currentVersion_));
    request.setRawHeader("Accept", "application/rss+xml, application/xml;q=0.9, */*;q=0.1");

    // Kept as the base for a relative Location and for judging the next hop.
    address_ = url;
    body_.clear();
    failure_.clear();
    reply_ = network_.get(request);
    reply_->setReadBufferSize(0);
    QNetworkReply* reply = reply_;
    // Refuses early on the declared length. The header may be missing, so the bytes that arrive
    // are counted as well.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits_.maxBytes) {
            fail(QStringLiteral("The update feed is larger than %1 KB.").arg(limits_.maxBytes / 1024));
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // Reads at most one byte past the cap, which is enough to prove excess: with a cap of 1000
        // and 900 bytes held, it asks for 101 and stops at 1001.
        body_ += reply->read(limits_.maxBytes + 1 - body_.size());
        if (body_.size() > limits_.maxBytes) {
            fail(QStringLiteral("The update feed is larger than %1 KB.").arg(limits_.maxBytes / 1024));
        }
    });
    connect(reply, &QNetworkReply::finished, this, &FeedUpdater::onFinished);
}

// The first reason wins, and nothing happens once the reply has finished. The reason must be
// stored before abort(), since onFinished() may run inside that call.
void FeedUpdater::fail(const QString& reason) {
    if (!reply_ || !failure_.isEmpty()) return;
    failure_ = reason;
    reply_->abort();  // finishes the reply: onFinished reports the reason
}

// True means the answer is dealt with, either by a new request or by a reported failure, so the
// caller must stop. Other statuses, such as 304, return false and are judged by onFinished().
bool FeedUpdater::followRedirect(const QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    // Redirects one to five are followed; the sixth makes the count 6 and ends the check.
    if (++redirects_ > kMaxRedirects) {
        report(UpdateCheckResult::failure(tooManyRedirects(), currentVersion_));
        return true;
    }
    const QByteArray location = reply.rawHeader("Location").trimmed();
    if (location.isEmpty()) {
        report(UpdateCheckResult::failure(QStringLiteral("The update feed redirected without saying where to."),
                                          currentVersion_));
        return true;
    }
    // Read as leniently as a browser would: what it names is checked below.
    const QUrl given = QUrl::fromEncoded(location, QUrl::TolerantMode);
    // A relative address is taken from the one that answered.
    const QUrl target = given.isValid() ? address_.resolved(given) : given;
    // address_ still names the hop that answered, as request() replaces it only after this check.
    // From /a/feed.xml, a Location of new.xml gives /a/new.xml.
    if (const auto problem = redirectProblem(address_, target)) {
        report(UpdateCheckResult::failure(*problem, currentVersion_));
        return true;
    }
    request(target);
    return true;
}

void FeedUpdater::onFinished() {
    QNetworkReply* reply = reply_;
    if (!reply) return;
    // Cleared before anything else so that a next hop or a new check can set its own reply. The
    // old one is deleted later because its signal is still being handled.
    reply_ = nullptr;
    reply->deleteLater();

    // Comes first, since an abort by fail() also leaves a cancel error on the reply that would
    // hide the real reason.
    if (!failure_.isEmpty()) {
        report(UpdateCheckResult::failure(failure_, currentVersion_));
        return;
    }
    if (isUnpackingFailure(*reply)) {
        report(UpdateCheckResult::failure(
            QStringLiteral(
                "The update feed's compressed answer unpacks to far more than it sends (over %1 KB); "
                "it was not read.")
                .arg(limits_.maxBytes / 1024),
            currentVersion_));
        return;
    }
    // Must precede the status check, which would report a 301 as a failure.
    if (followRedirect(*reply)) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Judged before the reply's error, because Qt sets one for a 404 too and the message should
    // carry the number.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        report(UpdateCheckResult::failure(
            QStringLiteral("The update feed answered with HTTP status %1.").arg(status.toInt()),
            currentVersion_));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // fail() was ruled out above, so a cancel here is taken as the transfer timeout.
        const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                                   ? QStringLiteral("The update feed did not answer in time.")
                                   : reply->errorString();
        report(UpdateCheckResult::failure(
            QStringLiteral("The update feed could not be reached: %1").arg(reason), currentVersion_));
        return;
    }
    // Picks up what the readyRead handler has not read yet, under the same cap.
    body_ += reply->read(limits_.maxBytes + 1 - body_.size());
    if (body_.size() > limits_.maxBytes) {
        report(UpdateCheckResult::failure(
            QStringLiteral("The update feed is larger than %1 KB.").arg(limits_.maxBytes / 1024),
            currentVersion_));
        return;
    }
    report(UpdateCheckResult::fromFeed(body_, currentVersion_));
}

void FeedUpdater::report(const UpdateCheckResult& result) {
    deadline_.stop();
    // Failed checks are recorded too, including those refused for their address.
    UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc());
    body_.clear();
    if (result.kind == UpdateCheckResult::Kind::failed) {
        StructuredLogger::logError(
            [error = result.error] { return QStringLiteral("Update check failed: %1").arg(error); },
            LogCategory::system);
    }
    // Copied and reset before the signal, because a slot may start another check at once and its
    // flag must not be overwritten.
    const bool byUser = byUser_;
    byUser_ = false;
    Q_EMIT checked(result, byUser);
}

}  // namespace sorvane
