#include "platform/QuitSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace sorvane;

namespace {

void (*dispositionOf(int signalNumber))(int) {
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

// Each signal that asks the program to end arrives once, in the event loop,
// and then has its default action again; the object's end restores the
// default for those that never came.
TEST(QuitSignals, EachSignalArrivesInTheEventLoopOnce) {
    std::optional<QuitSignals> signals(std::in_place);
    ASSERT_TRUE(signals->isInstalled());
    QSignalSpy received(&*signals, &QuitSignals::received);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) EXPECT_NE(dispositionOf(signalNumber), SIG_DFL);
    EXPECT_FALSE(QuitSignals::arrived());

    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(received.count(), 0);  // nothing runs inside the handler
    EXPECT_TRUE(QuitSignals::arrived());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 2; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGHUP);
    EXPECT_EQ(received.at(1).at(0).toInt(), SIGTERM);
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_NE(dispositionOf(SIGINT), SIG_DFL);
    EXPECT_EQ(QuitSignals::name(SIGTERM), QStringLiteral("SIGTERM"));

    signals.reset();
    EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
}

}  // namespace
