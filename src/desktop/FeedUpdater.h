#pragma once

#include "app/Updater.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace sorvane {

// The updater over the network: one GET of the feed, bounded in size and
// time, https only (http to the loopback address for tests), redirects held
// to the same rule.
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
    void fail(const QString& reason);
    void onFinished();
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
    int redirects_ = 0;  // followed for the reply under way
};

}  // namespace sorvane
