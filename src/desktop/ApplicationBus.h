#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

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
// Requests are judged on a thread of their own the moment they arrive,
// whatever the main thread is doing, and refusals are answered there at once.
// An admitted request is answered with success only by the main thread, in
// the same step that takes its files: a caller told that its files were taken
// can rely on it. From the moment the program starts to quit (leave()) every
// request, new or still waiting for the main thread, is answered with the
// quittingError, and the instance then gives up its object and its name, so
// that a later launch can take its place.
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
    // The error a request meets while the instance quits: the caller may
    // start an instance of its own once the name is free.
    static inline const QString quittingError = QStringLiteral("com.sorvane.demo.Error.Quitting");
    // The error of a request that waited for the main thread longer than its
    // caller waits for an answer.
    static inline const QString busyError = QStringLiteral("com.sorvane.demo.Error.Busy");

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
            noInstance,  // nobody owns the name any more, or its owner is quitting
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

    // After a noInstance answer: waits until nobody owns the name, up to
    // timeoutMs; true when it is free.
    bool waitForNameToBeFree(int timeoutMs);

    // The program starts to quit (main thread; once is enough, later calls
    // do nothing): refuses every new request, answers every request still
    // waiting for the main thread with the quittingError, then unregisters
    // the object and releases the name.
    void leave();
    // Once leave() has begun, or a signal asked the program to end (its
    // leave() is on the way).
    bool leaving() const;

    // The platform data a launched process passes on for focus stealing
    // prevention (startup notification id or activation token).
    static QVariantMap launchPlatformData();

    // What an admitted request does, on the main thread. take is asked at
    // the moment its files are taken (see ServiceProvider::Take); it answers
    // the caller.
    using Take = std::function<bool()>;
    void onActivate(const QVariantMap& platformData, const Take& take = {});
    void onOpen(const QStringList& uris, const QVariantMap& platformData, Take take = {});
    // False for an unknown action.
    bool onActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData,
                          Take take = {});
    void onLoadFilesFromService(const QStringList& items, const QString& userData, Take take = {});

    // A request admitted on the request thread: its answer waits until the
    // main thread has taken what it carries. None when the instance is
    // leaving (the caller then answers with the quittingError).
    std::optional<quint64> holdAnswer(const QDBusMessage& request);
    // On the main thread, when the held request's files are taken: answers
    // it with success. False when it was answered already (the instance is
    // leaving), or when it waited so long that its caller has given up or is
    // about to (it is then refused): its files are to be dropped, as the
    // caller was told.
    bool answer(quint64 id);

private:
    bool connectToBus();
    // Ends the request thread, and with it the host (main thread).
    void stopRequestThread();
    SendResult call(const QString& interface, const QString& method, const QVariantList& arguments,
                    const std::function<void()>& waiting);
    void takeActivationToken(const QVariantMap& platformData);
    void activate();

    ServiceProvider& provider_;
    QDBusConnection connection_;
    QThread requestThread_;  // where the exported object lives and ends
    Role role_ = Role::standalone;
    bool published_ = false;
    std::function<void()> activate_;

    // Shared by the request thread and the main thread.
    mutable QMutex answersMutex_;
    bool leaving_ = false;
    struct HeldAnswer {
        QDBusMessage request;
        QElapsedTimer held;
    };
    std::map<quint64, HeldAnswer> heldAnswers_;
    quint64 nextHeld_ = 0;
};

}  // namespace sorvane
