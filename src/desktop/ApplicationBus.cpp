#include "desktop/ApplicationBus.h"

#include "app/IntakeRequest.h"
#include "app/ServiceProvider.h"
#include "model/StructuredLogger.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

namespace sorvane {

namespace {

constexpr int kCallTimeoutMs = 60000;
constexpr int kReplyGraceMs = 1500;

// Refuses a message from another user or over the size caps; true when the
// message may be handled.
bool admit(const QDBusContext& context, const QStringList& items) {
    if (!context.calledFromDBus()) return true;
    const QDBusConnection connection = context.connection();
    const QString sender = context.message().service();
    if (connection.interface()) {
        const QDBusReply<uint> uid = connection.interface()->serviceUid(sender);
        if (!uid.isValid() || uid.value() != ::getuid()) {
            context.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Not the session's user"));
            return false;
        }
    }
    if (!IntakeRequest::withinLimits(items)) {
        StructuredLogger::logError(
            [n = items.size()] { return QStringLiteral("Refused a request of %1 items over the size limits").arg(n); },
            LogCategory::system);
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
// object the adaptors belong to, not to the adaptors.
class BusHost : public QObject, public QDBusContext {
    Q_OBJECT

public:
    using QObject::QObject;
    using QDBusContext::sendErrorReply;
};

// org.freedesktop.Application
class FreedesktopApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    FreedesktopApplicationAdaptor(BusHost* host, ApplicationBus& bus)
        : QDBusAbstractAdaptor(host), host_(*host), bus_(bus) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platform_data) {
        if (!admit(host_, {})) return;
        bus_.onActivate(platform_data);
    }
    void Open(const QStringList& uris, const QVariantMap& platform_data) {
        if (!admit(host_, uris)) return;
        bus_.onOpen(uris, platform_data);
    }
    void ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data) {
        const QStringList items = stringItems(parameter);
        if (!admit(host_, items)) return;
        if (!bus_.onActivateAction(action_name, parameter, platform_data)) {
            host_.sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such action"));
        }
    }

private:
    BusHost& host_;
    ApplicationBus& bus_;
};

// com.sorvane.demo.Services
class ServicesAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.sorvane.demo.Services")

public:
    ServicesAdaptor(BusHost* host, ApplicationBus& bus) : QDBusAbstractAdaptor(host), host_(*host), bus_(bus) {}

public Q_SLOTS:
    void LoadFilesFromService(const QStringList& items, const QString& userData) {
        if (!admit(host_, items)) return;
        bus_.onLoadFilesFromService(items, userData);
    }

private:
    BusHost& host_;
    ApplicationBus& bus_;
};

ApplicationBus::ApplicationBus(ServiceProvider& provider, QObject* parent)
    : QObject(parent), provider_(provider), connection_(QStringLiteral("none")) {}

ApplicationBus::~ApplicationBus() {
    if (published_) connection_.unregisterObject(objectPath);
}

ApplicationBus::Role ApplicationBus::claim() {
    connection_ = QDBusConnection::sessionBus();
    if (!connection_.isConnected() || !connection_.interface()) {
        StructuredLogger::logError(
            [] { return QStringLiteral("No session bus: this instance runs on its own and takes no requests"); },
            LogCategory::system);
        return role_ = Role::standalone;
    }
    // Published before the name is taken, so that a request sent the moment
    // the name appears finds the object.
    auto* host = new BusHost(this);
    new FreedesktopApplicationAdaptor(host, *this);
    new ServicesAdaptor(host, *this);
    published_ = connection_.registerObject(objectPath, host, QDBusConnection::ExportAdaptors);

    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection_.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered && published_) {
        return role_ = Role::primary;
    }
    if (published_) connection_.unregisterObject(objectPath);
    published_ = false;
    delete host;
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        return role_ = Role::secondary;
    }
    StructuredLogger::logError(
        [error = reply.error().message()] {
            return QStringLiteral("Could not take the application's bus name (%1): this instance runs on its own")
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
                                                 const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interface, method);
    message.setArguments(arguments);
    // The running instance answers from its main thread, which may be busy
    // classifying for a while: a request it has not refused within the grace
    // period is on its way, and this launch ends.
    QDBusPendingCallWatcher watcher(connection_.asyncCall(message, kCallTimeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QTimer grace;
        grace.setSingleShot(true);
        QObject::connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        grace.start(kReplyGraceMs);
        loop.exec();
    }
    if (!watcher.isFinished() || !watcher.isError()) return SendResult::delivered;
    const QDBusError error = watcher.error();
    StructuredLogger::logError(
        [method, text = error.message()] {
            return QStringLiteral("The running instance did not take %1: %2").arg(method, text);
        },
        LogCategory::system);
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoReply ||
        error.type() == QDBusError::Disconnected) {
        return SendResult::noInstance;
    }
    return SendResult::refused;
}

ApplicationBus::SendResult ApplicationBus::sendOpen(const QList<QUrl>& files) {
    QStringList uris;
    for (const QUrl& url : files) uris << url.toString(QUrl::FullyEncoded);
    return call(applicationInterface, QStringLiteral("Open"), {uris, launchPlatformData()});
}

ApplicationBus::SendResult ApplicationBus::sendServiceItems(const QStringList& items) {
    return call(servicesInterface, QStringLiteral("LoadFilesFromService"), {items, QString()});
}

ApplicationBus::SendResult ApplicationBus::sendActivate() {
    return call(applicationInterface, QStringLiteral("Activate"), {launchPlatformData()});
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

void ApplicationBus::onActivate(const QVariantMap& platformData) {
    takeActivationToken(platformData);
    activate();
}

void ApplicationBus::onOpen(const QStringList& uris, const QVariantMap& platformData) {
    takeActivationToken(platformData);
    QList<QUrl> urls;
    for (const QString& uri : uris) urls << QUrl(uri, QUrl::StrictMode);
    const QList<QUrl> local = IntakeRequest::localFileURLs(urls);
    // Nothing to file: still answer the launch by coming to the front.
    if (local.isEmpty()) {
        activate();
        return;
    }
    provider_.handleFilesFromLaunch(local);
}

bool ApplicationBus::onActivateAction(const QString& name, const QVariantList& parameter,
                                      const QVariantMap& platformData) {
    if (name != organizeAction) return false;
    takeActivationToken(platformData);
    provider_.loadFilesFromService(stringItems(parameter), {});
    return true;
}

void ApplicationBus::onLoadFilesFromService(const QStringList& items, const QString& userData) {
    provider_.loadFilesFromService(items, userData);
}

}  // namespace sorvane

#include "ApplicationBus.moc"
