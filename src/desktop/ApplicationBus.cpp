#include "desktop/ApplicationBus.h"

#include "app/IntakeRequest.h"
#include "app/ServiceProvider.h"
#include "model/StructuredLogger.h"
#include "platform/QuitSignals.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

namespace sorvane {

namespace {

// A connection of our own: the default session connection holds back
// incoming calls until the main thread's event loop first runs, and requests
// are to be judged the moment they arrive.
const QString kConnectionName = QStringLiteral("sorvane-application-bus");
constexpr int kWaitNoteMs = 1000;
constexpr int kUserQueryTimeoutMs = 5000;
constexpr int kNamePollMs = 20;
const QString kQuittingText = QStringLiteral("Sorvane is quitting");
const QString kBusyText = QStringLiteral("Sorvane was busy for too long to take the files");
// A request that waited this long for the main thread is refused: its caller
// has given up, or would before the answer reaches it.
constexpr qint64 kLongestHoldMs = ApplicationBus::answerTimeoutMs - 2000;

void logRefusal(const QString& member, const QString& reason) {
    StructuredLogger::logError(
        [member, reason] { return QStringLiteral("Refused a request (%1): %2").arg(member, reason); },
        LogCategory::system);
}

// Refuses a message from another user or over the size caps, with a log line
// and an error answer; true when the message may be handled. Runs on the
// request thread as the message arrives, while its caller still waits.
bool admit(const QDBusContext& context, const QStringList& items) {
    if (!context.calledFromDBus()) return true;
    const QDBusMessage& message = context.message();
    const QString member = message.member();
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    ask << message.service();
    // Sent asynchronously and waited for here: a blocking call records the
    // connection's last error without a lock, and the main thread makes
    // blocking calls on this connection.
    QDBusPendingCall asked = context.connection().asyncCall(ask, kUserQueryTimeoutMs);
    asked.waitForFinished();
    const QDBusMessage answer = asked.reply();
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        logRefusal(member,
                   QStringLiteral("the caller's user could not be told (%1)").arg(answer.errorMessage()));
        context.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("The caller's user could not be told"));
        return false;
    }
    const uint uid = answer.arguments().constFirst().toUInt();
    if (uid != ::getuid()) {
        logRefusal(member, QStringLiteral("the caller runs as user %1").arg(uid));
        context.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Not the session's user"));
        return false;
    }
    if (!IntakeRequest::withinLimits(items)) {
        logRefusal(member, QStringLiteral("%1 %2, over the size limits")
                               .arg(items.size())
                               .arg(items.size() == 1 ? QStringLiteral("item") : QStringLiteral("items")));
        context.sendErrorReply(QDBusError::LimitsExceeded,
                               QStringLiteral("At most %1 items and %2 bytes per request")
                                   .arg(IntakeRequest::maxItems)
                                   .arg(IntakeRequest::maxBytes));
        return false;
    }
    return true;
}

QStringList stringItems(const QVariantList& parameter) {
    QStringList items;
    for (const QVariant& value : parameter) {
        QVariant v = value;
        if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        if (v.metaType() == QMetaType::fromType<QString>()) {
            items << v.toString();
        } else if (v.metaType() == QMetaType::fromType<QStringList>()) {
            items << v.toStringList();
        } else if (v.canConvert<QDBusArgument>()) {
            QStringList list;
            v.value<QDBusArgument>() >> list;
            items << list;
        }
    }
    return items;
}

}  // namespace

// The exported object. QtDBus gives the calling message's context to the
// object the adaptors belong to, not to the adaptors. It lives on the request
// thread; what an admitted request does is queued to the main thread, and its
// answer waits for it.
class BusHost : public QObject, public QDBusContext {
    Q_OBJECT

public:
    using QDBusContext::sendErrorReply;

    explicit BusHost(ApplicationBus& bus) : bus_(bus) {}

    // Runs work on the main thread, after whatever it is doing now; the
    // caller gets its answer when work calls take (success), or the
    // quittingError when the instance leaves first.
    void toMainThread(std::function<void(ApplicationBus&, ApplicationBus::Take)> work) {
        setDelayedReply(true);
        const std::optional<quint64> id = bus_.holdAnswer(message());
        if (!id) {
            logRefusal(message().member(), kQuittingText);
            sendErrorReply(ApplicationBus::quittingError, kQuittingText);
            return;
        }
        QMetaObject::invokeMethod(
            &bus_,
            [bus = &bus_, id = *id, work = std::move(work)] {
                // Answered with the quitting error already: nothing to take.
                if (bus->leaving()) return;
                work(*bus, [bus, id] { return bus->answer(id); });
            },
            Qt::QueuedConnection);
    }

private:
    ApplicationBus& bus_;
};

// org.freedesktop.Application
class FreedesktopApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit FreedesktopApplicationAdaptor(BusHost* host) : QDBusAbstractAdaptor(host), host_(*host) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platform_data) {
        if (!admit(host_, {})) return;
        host_.toMainThread([platform_data](ApplicationBus& bus, const ApplicationBus::Take& take) {
            bus.onActivate(platform_data, take);
        });
    }
    void Open(const QStringList& uris, const QVariantMap& platform_data) {
        if (!admit(host_, uris)) return;
        host_.toMainThread([uris, platform_data](ApplicationBus& bus, ApplicationBus::Take take) {
            bus.onOpen(uris, platform_data, std::move(take));
        });
    }
    void ActivateAction(const QString& action_name, const QVariantList& parameter,
                        const QVariantMap& platform_data) {
        const QStringList items = stringItems(parameter);
        if (!admit(host_, items)) return;
        if (action_name != ApplicationBus::organizeAction) {
            logRefusal(QStringLiteral("ActivateAction"),
                       QStringLiteral("no action named \"%1\"").arg(action_name.left(80)));
            host_.sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such action"));
            return;
        }
        host_.toMainThread(
            [action_name, parameter, platform_data](ApplicationBus& bus, ApplicationBus::Take take) {
                bus.onActivateAction(action_name, parameter, platform_data, std::move(take));
            });
    }

private:
    BusHost& host_;
};

// com.sorvane.demo.Services
class ServicesAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.sorvane.demo.Services")

public:
    explicit ServicesAdaptor(BusHost* host) : QDBusAbstractAdaptor(host), host_(*host) {}

public Q_SLOTS:
    void LoadFilesFromService(const QStringList& items, const QString& userData) {
        if (!admit(host_, items)) return;
        host_.toMainThread([items, userData](ApplicationBus& bus, ApplicationBus::Take take) {
            bus.onLoadFilesFromService(items, userData, std::move(take));
        });
    }

private:
    BusHost& host_;
};

ApplicationBus::ApplicationBus(ServiceProvider& provider, QObject* parent)
    : QObject(parent), provider_(provider), connection_(QStringLiteral("none")) {
    requestThread_.setObjectName(QStringLiteral("ApplicationBus requests"));
}

ApplicationBus::~ApplicationBus() {
    leave();
    stopRequestThread();
}

void ApplicationBus::stopRequestThread() {
    // The host goes with its thread (see claim()).
    requestThread_.quit();
    requestThread_.wait();
}

bool ApplicationBus::connectToBus() {
    if (!connection_.isConnected()) {
        connection_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    }
    return connection_.isConnected() && connection_.interface();
}

bool ApplicationBus::findRunningInstance() {
    if (!connectToBus()) return false;
    const QDBusReply<bool> owned = connection_.interface()->isServiceRegistered(serviceName);
    return owned.isValid() && owned.value();
}

ApplicationBus::Role ApplicationBus::claim() {
    if (!connectToBus()) {
        StructuredLogger::logError(
            [] {
                return QStringLiteral("No session bus: this instance runs on its own and takes no requests");
            },
            LogCategory::system);
        return role_ = Role::standalone;
    }
    // Published before the name is taken, so that a request sent the moment
    // the name appears finds the object. QtDBus sets the adaptors up both in
    // registerObject and in a step queued to the host's thread, without a
    // lock: registered before its thread starts, the host's queued step finds
    // the work done. It is deleted on its own thread too, the only one from
    // which QtDBus relays its signals.
    auto* host = new BusHost(*this);
    new FreedesktopApplicationAdaptor(host);
    new ServicesAdaptor(host);
    published_ = connection_.registerObject(objectPath, host, QDBusConnection::ExportAdaptors);
    if (published_) {
        host->moveToThread(&requestThread_);
        connect(&requestThread_, &QThread::finished, host, &QObject::deleteLater);
        requestThread_.start();
    } else {
        delete host;
    }

    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection_.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered && published_) {
        return role_ = Role::primary;
    }
    if (published_) connection_.unregisterObject(objectPath);
    published_ = false;
    stopRequestThread();
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        return role_ = Role::secondary;
    }
    StructuredLogger::logError(
        [error = reply.error().message()] {
            return QStringLiteral(
                       "Could not take the application's bus name (%1): this instance runs on its own")
                .arg(error);
        },
        LogCategory::system);
    return role_ = Role::standalone;
}

QVariantMap ApplicationBus::launchPlatformData() {
    QVariantMap data;
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty()) data.insert(QStringLiteral("desktop-startup-id"), startupId);
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty()) data.insert(QStringLiteral("activation-token"), token);
    return data;
}

ApplicationBus::SendResult ApplicationBus::call(const QString& interface, const QString& method,
                                                const QVariantList& arguments,
                                                const std::function<void()>& waiting) {
    using Kind = SendResult::Kind;
    if (!connectToBus()) return {Kind::noInstance, {}};
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interface, method);
    message.setArguments(arguments);
    // Told apart later: an owner that ended without answering from one that
    // is still there.
    const QString owner = connection_.interface()->serviceOwner(serviceName);
    if (owner.isEmpty()) return {Kind::noInstance, {}};
    // The answer says whether the request was taken: wait for it, and say
    // so when it takes a while.
    QElapsedTimer waited;
    waited.start();
    QDBusPendingCallWatcher watcher(connection_.asyncCall(message, answerTimeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QTimer note;
        note.setSingleShot(true);
        QObject::connect(&note, &QTimer::timeout, &loop, [&waiting] {
            if (waiting) waiting();
        });
        QTimer limit;  // the bus ends the call at its timeout; this only guards against a silent bus
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        note.start(kWaitNoteMs);
        limit.start(answerTimeoutMs + 5000);
        loop.exec();
    }
    if (!watcher.isFinished()) {
        return {Kind::noAnswer, QStringLiteral("no answer within %1 seconds").arg(answerTimeoutMs / 1000)};
    }
    if (!watcher.isError()) return {Kind::delivered, {}};
    const QDBusError error = watcher.error();
    StructuredLogger::logError(
        [method, text = error.message()] {
            return QStringLiteral("The running instance did not take %1: %2").arg(method, text);
        },
        LogCategory::system);
    // The owner quits or has gone: its request was not taken, and the name
    // is, or will soon be, free for another instance.
    if (error.name() == quittingError) return {Kind::noInstance, error.message()};
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:  // an instance that has left the bus but not yet ended
        return {Kind::noInstance, error.message()};
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut: {
        if (waited.hasExpired(answerTimeoutMs - 1000)) {
            return {Kind::noAnswer, QStringLiteral("no answer within %1 seconds").arg(answerTimeoutMs / 1000)};
        }
        const QString now = connection_.interface()->serviceOwner(serviceName);
        return {now == owner ? Kind::noAnswer : Kind::noInstance, QStringLiteral("it ended without answering")};
    }
    case QDBusError::Disconnected: return {Kind::noAnswer, error.message()};
    default: return {Kind::refused, error.message()};
    }
}

ApplicationBus::SendResult ApplicationBus::sendOpen(const QList<QUrl>& files,
                                                    const std::function<void()>& waiting) {
    QStringList uris;
    for (const QUrl& url : files) uris << url.toString(QUrl::FullyEncoded);
    return call(applicationInterface, QStringLiteral("Open"), {uris, launchPlatformData()}, waiting);
}

ApplicationBus::SendResult ApplicationBus::sendServiceItems(const QStringList& items,
                                                            const std::function<void()>& waiting) {
    return call(servicesInterface, QStringLiteral("LoadFilesFromService"), {items, QString()}, waiting);
}

ApplicationBus::SendResult ApplicationBus::sendActivate(const std::function<void()>& waiting) {
    return call(applicationInterface, QStringLiteral("Activate"), {launchPlatformData()}, waiting);
}

bool ApplicationBus::waitForNameToBeFree(int timeoutMs) {
    if (!connectToBus()) return true;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QDBusReply<bool> owned = connection_.interface()->isServiceRegistered(serviceName);
        if (!owned.isValid() || !owned.value()) return true;
        if (waited.hasExpired(timeoutMs)) return false;
        QThread::msleep(kNamePollMs);
    }
}

std::optional<quint64> ApplicationBus::holdAnswer(const QDBusMessage& request) {
    QMutexLocker lock(&answersMutex_);
    if (leaving_) return std::nullopt;
    const quint64 id = nextHeld_++;
    HeldAnswer& held = heldAnswers_[id];
    held.request = request;
    held.held.start();
    return id;
}

bool ApplicationBus::answer(quint64 id) {
    HeldAnswer answer;
    {
        QMutexLocker lock(&answersMutex_);
        // Asked to end by a signal whose turn on the main thread has not come
        // yet: the request stays held, and leave() answers it as quitting.
        if (QuitSignals::arrived()) return false;
        const auto held = heldAnswers_.find(id);
        if (held == heldAnswers_.end()) return false;
        answer = std::move(held->second);
        heldAnswers_.erase(held);
    }
    // A caller that sent without waiting for an answer never gives up.
    if (answer.request.isReplyRequired() && answer.held.hasExpired(kLongestHoldMs)) {
        logRefusal(answer.request.member(), kBusyText);
        connection_.send(answer.request.createErrorReply(busyError, kBusyText));
        return false;
    }
    connection_.send(answer.request.createReply());
    return true;
}

bool ApplicationBus::leaving() const {
    QMutexLocker lock(&answersMutex_);
    return leaving_ || QuitSignals::arrived();
}

void ApplicationBus::leave() {
    std::map<quint64, HeldAnswer> held;
    {
        QMutexLocker lock(&answersMutex_);
        if (leaving_) return;
        leaving_ = true;
        held.swap(heldAnswers_);
    }
    for (const auto& [id, answer] : held) {
        logRefusal(answer.request.member(), kQuittingText);
        connection_.send(answer.request.createErrorReply(quittingError, kQuittingText));
    }
    // The name first: a request sent before it is released still finds the
    // object, and the quitting error.
    if (role_ == Role::primary) connection_.interface()->unregisterService(serviceName);
    if (published_) connection_.unregisterObject(objectPath);
    published_ = false;
    if (const qsizetype waiting = provider_.filesWaitingForWindow(); waiting > 0) {
        StructuredLogger::logError(
            [waiting] {
                return QStringLiteral("Sorvane quit before its window was shown; files not classified: %1")
                    .arg(waiting);
            },
            LogCategory::system);
    }
}

void ApplicationBus::takeActivationToken(const QVariantMap& platformData) {
    // Lets the window manager raise the window for the launch that asked.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    const QString startupId = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    if (!startupId.isEmpty()) qputenv("DESKTOP_STARTUP_ID", startupId.toUtf8());
}

void ApplicationBus::activate() {
    if (activate_) activate_();
}

void ApplicationBus::onActivate(const QVariantMap& platformData, const Take& take) {
    takeActivationToken(platformData);
    if (take && !take()) return;
    activate();
}

void ApplicationBus::onOpen(const QStringList& uris, const QVariantMap& platformData, Take take) {
    takeActivationToken(platformData);
    QList<QUrl> urls;
    for (const QString& uri : uris) urls << QUrl(uri, QUrl::StrictMode);
    const QList<QUrl> local = IntakeRequest::localFileURLs(urls);
    // Nothing to file: still answer the launch by coming to the front.
    if (local.isEmpty()) {
        onActivate({}, take);
        return;
    }
    provider_.handleFilesFromLaunch(local, std::move(take));
}

bool ApplicationBus::onActivateAction(const QString& name, const QVariantList& parameter,
                                      const QVariantMap& platformData, Take take) {
    if (name != organizeAction) return false;
    takeActivationToken(platformData);
    provider_.loadFilesFromService(stringItems(parameter), {}, std::move(take));
    return true;
}

void ApplicationBus::onLoadFilesFromService(const QStringList& items, const QString& userData, Take take) {
    provider_.loadFilesFromService(items, userData, std::move(take));
}

}  // namespace sorvane

#include "ApplicationBus.moc"
