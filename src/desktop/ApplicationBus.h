#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace sorvane {

class ServiceProvider;

// One running instance per user session. The first instance owns the
// application's name on the session bus and serves, at its object path, the
// freedesktop application interface (Activate, Open, ActivateAction) and the
// Services message (com.sorvane.demo.Services.LoadFilesFromService). A later
// launch finds the name taken and hands its request over instead.
//
// What arrives over the bus is foreign input: a message of more than
// IntakeRequest::maxItems items or maxBytes of text is refused, callers of
// another user are refused, and items only ever become files to classify.
// Requests are judged and answered on a thread of their own the moment they
// arrive, whatever the main thread is doing; what they carry then waits in
// the main thread's queue, so an answered request is never lost.
class ApplicationBus : public QObject {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("com.sorvane.demo");
    static inline const QString objectPath = QStringLiteral("/com/sorvane/demo");
    static inline const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
    static inline const QString servicesInterface = QStringLiteral("com.sorvane.demo.Services");
    // The desktop action that sends the items it is given to the Services route.
    static inline const QString organizeAction = QStringLiteral("organize");
    // How long a launch waits for the running instance's answer (the bus's
    // usual call timeout).
    static constexpr int answerTimeoutMs = 25000;

    enum class Role {
        primary,     // owns the name and serves requests
        secondary,   // another instance owns the name
        standalone,  // no session bus: runs on its own
    };

    explicit ApplicationBus(ServiceProvider& provider, QObject* parent = nullptr);
    ~ApplicationBus() override;

    // Connects to the session bus and tells whether another instance owns
    // the name, without asking for it (needs only the core application).
    bool findRunningInstance();
    // Connects to the session bus, publishes the object and asks for the name.
    Role claim();
    Role role() const { return role_; }

    // Brings the running window to the front (set by the program's start).
    void setActivationHandler(std::function<void()> handler) { activate_ = std::move(handler); }

    struct SendResult {
        enum class Kind {
            delivered,   // the running instance took the request
            noInstance,  // nobody owns the name any more
            refused,     // the instance answered with an error
            noAnswer,    // no answer in time, or the bus went away
        };
        Kind kind = Kind::delivered;
        QString detail;  // the error's text, when there is one
    };
    // Requests to the primary instance; each waits for the answer, up to
    // answerTimeoutMs. waiting is called once when no answer came within a
    // second.
    SendResult sendOpen(const QList<QUrl>& files, const std::function<void()>& waiting = {});
    SendResult sendServiceItems(const QStringList& items, const std::function<void()>& waiting = {});
    SendResult sendActivate(const std::function<void()>& waiting = {});

    // The platform data a launched process passes on for focus stealing
    // prevention (startup notification id or activation token).
    static QVariantMap launchPlatformData();

    // What an admitted request does, on the main thread.
    void onActivate(const QVariantMap& platformData);
    void onOpen(const QStringList& uris, const QVariantMap& platformData);
    // False for an unknown action.
    bool onActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData);
    void onLoadFilesFromService(const QStringList& items, const QString& userData);

private:
    bool connectToBus();
    SendResult call(const QString& interface, const QString& method, const QVariantList& arguments,
                    const std::function<void()>& waiting);
    void takeActivationToken(const QVariantMap& platformData);
    void activate();

    ServiceProvider& provider_;
    QDBusConnection connection_;
    QThread requestThread_;
    QObject* host_ = nullptr;  // lives on requestThread_
    Role role_ = Role::standalone;
    bool published_ = false;
    std::function<void()> activate_;
};

}  // namespace sorvane
