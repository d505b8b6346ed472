#pragma once

#include "app/Updater.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace sorvane {

// The updater over the network: one GET of the feed, bounded in size and
// time, https only (http to the loopback address for tests). Redirects are
// followed here, one request per hop, at most 5 of them, each target checked
// before it is asked (see redirectProblem); the 15 s bound holds for the whole
// chain and the size bound for each answer.
class FeedUpdater : public Updater {
    Q_OBJECT

public:
    struct Limits {
        qint64 maxBytes = 512 * 1024;
        int timeoutMs = 15000;
    };

    FeedUpdater(QString feedAddress, QString currentVersion, QObject* parent = nullptr);
    ~FeedUpdater() override;

    void setLimits(const Limits& limits) { limits_ = limits; }

    void start() override;
    void checkForUpdates() override;

private:
    void begin(bool byUser);
    // Asks for one address of the chain.
    void request(const QUrl& url);
    void fail(const QString& reason);
    void onFinished();
    // Follows the redirect that `reply` answered with; false when it is no redirect.
    bool followRedirect(const QNetworkReply& reply);
    void report(const UpdateCheckResult& result);

    QString feedAddress_;
    QString currentVersion_;
    Limits limits_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QTimer deadline_;
    QByteArray body_;
    QString failure_;  // why the transfer was stopped, when we stopped it
    bool byUser_ = false;
    QUrl address_;       // asked by the reply under way
    int redirects_ = 0;  // followed in the check under way
};

}  // namespace sorvane
