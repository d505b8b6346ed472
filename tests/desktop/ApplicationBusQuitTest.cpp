#include "app/ServiceProvider.h"
#include "desktop/ApplicationBus.h"
#include "support/TestSupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// The running instance on a private session bus, and a caller of its own.
class ApplicationBusQuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QtDBus then warns of every blocking call made off the main thread
        // (read once, at the first blocking call).
        qputenv("Q_DBUS_BLOCKING_CALL_OTHER_THREAD_WARNING_MS", "0");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        const QByteArray address = daemon.readLine().trimmed();
        // Each test runs in a process of its own: the bus address is read once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        caller = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("caller"));
        ASSERT_TRUE(caller.isConnected());
        bus = std::make_unique<ApplicationBus>(provider);
        ASSERT_EQ(bus->claim(), ApplicationBus::Role::primary);
    }
    void TearDown() override {
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    QDBusPendingCall open(const QString& path) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(ApplicationBus::serviceName, ApplicationBus::objectPath,
                                           ApplicationBus::applicationInterface, QStringLiteral("Open"));
        message << QStringList{QUrl::fromLocalFile(path).toString()} << QVariantMap();
        return caller.asyncCall(message, 10000);
    }
    // Watches a call while the main thread does nothing (replies are read on
    // Qt's bus thread): true when it was answered within ms.
    static bool answeredWithoutTheMainThread(const QDBusPendingCall& call, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!waited.hasExpired(ms)) {
            if (call.isFinished()) return true;
            QThread::msleep(10);
        }
        return call.isFinished();
    }
    static bool answered(const QDBusPendingCall& call) {
        return QTest::qWaitFor([&] { return call.isFinished(); }, 10000);
    }

    test::TemporaryHome home;
    test::LogCapture log;
    QProcess daemon;
    QDBusConnection caller{QStringLiteral("none")};
    ServiceProvider provider;
    std::unique_ptr<ApplicationBus> bus;
};

// Success means the files were taken: while the main thread is busy, the
// caller waits; the answer comes with the files.
TEST_F(ApplicationBusQuitTest, SuccessIsAnsweredOnlyOnceTheMainThreadHasTheFiles) {
    const QDBusPendingCall call = open(QStringLiteral("/home/u/a.pdf"));
    EXPECT_FALSE(answeredWithoutTheMainThread(call, 500));
    EXPECT_EQ(provider.filesWaitingForWindow(), 0);

    ASSERT_TRUE(answered(call));
    EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    EXPECT_EQ(provider.filesWaitingForWindow(), 1);
}

// Quitting: what waits for the main thread is refused, the name is free for
// another instance, and nothing of the refused request is taken afterwards.
TEST_F(ApplicationBusQuitTest, LeavingRefusesWaitingRequestsAndFreesTheName) {
    const QDBusPendingCall waiting = open(QStringLiteral("/home/u/a.pdf"));
    EXPECT_FALSE(answeredWithoutTheMainThread(waiting, 1000));  // held by now

    bus->leave();
    ASSERT_TRUE(answeredWithoutTheMainThread(waiting, 5000));
    EXPECT_EQ(waiting.error().name(), ApplicationBus::quittingError);
    EXPECT_FALSE(caller.interface()->isServiceRegistered(ApplicationBus::serviceName).value());
    EXPECT_TRUE(log.contains(QStringLiteral("Refused a request (Open): Sorvane is quitting")));

    // The main thread runs again: the refused request's files never arrive.
    QTest::qWait(100);
    EXPECT_EQ(provider.filesWaitingForWindow(), 0);

    // A later request finds no instance, and a launch takes its place.
    const QDBusPendingCall later = open(QStringLiteral("/home/u/b.pdf"));
    ASSERT_TRUE(answered(later));
    EXPECT_EQ(later.error().type(), QDBusError::ServiceUnknown);
    ServiceProvider otherProvider;
    ApplicationBus next(otherProvider);
    EXPECT_EQ(next.claim(), ApplicationBus::Role::primary);
}

// Qt's warnings, from any thread, while it lives.
class QtWarnings {
public:
    QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::record); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
        QMutexLocker lock(&mutex_);
        lines_ << text;
    }
    static inline QMutex mutex_;
    static inline QStringList lines_;
    static inline QtMessageHandler previous_ = nullptr;
};

// Sees the exported object leave the main thread for its request thread, and
// whether it was registered on the bus's connection by then. QtDBus sets the
// adaptors up both in registerObject and in a step queued to the object's
// thread, without a lock: only an object registered before its thread can
// run that step is safe from the two running at once, a race too narrow to
// be caught by its effects alone.
class DepartureWatch : public QObject {
public:
    int departures = 0;
    int unregistered = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ThreadChange &&
            !watched->findChildren<QDBusAbstractAdaptor*>().isEmpty()) {
            ++departures;
            // The connection ApplicationBus opens under its own name.
            const QDBusConnection connection(QStringLiteral("sorvane-application-bus"));
            if (connection.objectRegisteredAt(ApplicationBus::objectPath) != watched) ++unregistered;
        }
        return false;
    }
};

// Claimed and given up over and over: each time the object is registered
// before it goes to its thread, lists each of its interfaces once, and is
// torn down on its own thread, so QtDBus has nothing to warn about.
TEST_F(ApplicationBusQuitTest, EachClaimListsEveryInterfaceOnceAndEndsQuietly) {
    bus.reset();
    QtWarnings warnings;
    DepartureWatch departures;
    QCoreApplication::instance()->installEventFilter(&departures);
    const auto listed = [](const QString& xml, const QString& interface) {
        return xml.count(QStringLiteral("<interface name=\"%1\">").arg(interface));
    };
    for (int round = 0; round < 500; ++round) {
        ApplicationBus claimed(provider);
        ASSERT_EQ(claimed.claim(), ApplicationBus::Role::primary) << "round " << round;
        const QDBusMessage reply =
            caller.call(QDBusMessage::createMethodCall(ApplicationBus::serviceName, ApplicationBus::objectPath,
                                                       QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                       QStringLiteral("Introspect")),
                        QDBus::Block, 10000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        const QString xml = reply.arguments().value(0).toString();
        ASSERT_EQ(listed(xml, ApplicationBus::applicationInterface), 1) << "round " << round;
        ASSERT_EQ(listed(xml, ApplicationBus::servicesInterface), 1) << "round " << round;
        claimed.leave();
        ASSERT_EQ(departures.departures, round + 1) << "round " << round;
        ASSERT_EQ(departures.unregistered, 0) << "round " << round << ": the object went to its thread first";
    }
    QCoreApplication::instance()->removeEventFilter(&departures);
    const QStringList fromQtDBus = warnings.lines().filter(QStringLiteral("QtDBus"));
    EXPECT_TRUE(fromQtDBus.isEmpty()) << fromQtDBus.size()
                                      << " warnings, the first: " << fromQtDBus.value(0).toStdString();
}

// A request is judged on the request thread without a blocking call: QtDBus
// records the last error of each blocking call on the connection without a
// lock, and the main thread makes blocking calls on the same connection.
TEST_F(ApplicationBusQuitTest, RequestsAreJudgedWithoutBlockingCallsOffTheMainThread) {
    QtWarnings warnings;
    const QDBusPendingCall call = open(QStringLiteral("/home/u/a.pdf"));
    ASSERT_TRUE(answered(call));
    EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    const QStringList blocking = warnings.lines().filter(QStringLiteral("blocking call"));
    EXPECT_TRUE(blocking.isEmpty()) << blocking.value(0).toStdString();
}

}  // namespace
