/*
 * Calls the bus handlers directly, with no bus connection, and checks which of a request's
 * arguments become file URLs. Taken files go to the provider, which holds them until it has an
 * AppState; pending() hands one over and returns what the delivery observer recorded. Activations
 * from the provider and from the bus object add to one counter.
 */
#include "app/AppState.h"
#include "app/ServiceProvider.h"
#include "support/MockAIService.h"
#include "desktop/ApplicationBus.h"
#include "support/TestSupport.h"

#include <QDBusVariant>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// The bus adaptors' handlers, without a bus: what a request turns into.
class ApplicationBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider.setActivationHandler([this] { ++activations; });
        bus.setActivationHandler([this] { ++activations; });
        provider.setDeliveryObserver([this](const QString&, const QList<QUrl>& urls) { delivered << urls; });
        // No hand-over: deliveries wait, which is enough to see what was taken.
    }
    // Hands over an AppState that lives until this returns, so a test calls it as its last step.
    // The 20 ms let queued deliveries reach the observer.
    QList<QUrl> pending() {
        QList<QUrl> result;
        auto state = std::make_unique<AppState>(Classifier{std::make_shared<MockAIService>(), {}});
        runToCompletion(provider.setAppState(state.get()));
        QTest::qWait(20);
        result = delivered;
        return result;
    }

    test::TemporaryHome home;
    test::LogCapture log;
    ServiceProvider provider;
    // Takes the provider, so it is declared after it and destroyed before it.
    ApplicationBus bus{provider};
    QList<QUrl> delivered;
    int activations = 0;
};

TEST_F(ApplicationBusTest, OpenTakesLocalFilesAndStillActivatesForRemoteOnes) {
    bus.onOpen({QStringLiteral("https://example.com/a.pdf")}, {});
    EXPECT_EQ(activations, 1);
    bus.onOpen({QStringLiteral("file:///home/u/a.pdf"), QStringLiteral("sftp://h/b.pdf"),
                QStringLiteral("file:///home/u/c%20d.pdf")},
               {});
    EXPECT_EQ(activations, 2);
    // The sftp address is dropped, the order is kept, and c%20d.pdf arrives decoded as "c d.pdf".
    EXPECT_EQ(pending(),
              (QList<QUrl>{QUrl::fromLocalFile("/home/u/a.pdf"), QUrl::fromLocalFile("/home/u/c d.pdf")}));
}

TEST_F(ApplicationBusTest, OrganizeActionIsTheServicesRoute) {
    EXPECT_FALSE(bus.onActivateAction(QStringLiteral("run"), {QVariant(QStringLiteral("/bin/sh"))}, {}));
    EXPECT_TRUE(bus.onActivateAction(QStringLiteral("organize"), {}, {}));
    EXPECT_TRUE(log.contains(QStringLiteral("Service received no valid file URLs from pasteboard")));
    // The parameter arrives wrapped in a QDBusVariant; a plain absolute path is accepted, while
    // "text" is dropped.
    EXPECT_TRUE(bus.onActivateAction(QStringLiteral("organize"),
                                     {QVariant::fromValue(QDBusVariant(QStringList{
                                         QStringLiteral("/home/u/a.pdf"), QStringLiteral("text")}))},
                                     {}));
    EXPECT_EQ(pending(), QList<QUrl>{QUrl::fromLocalFile("/home/u/a.pdf")});
}

}  // namespace
