#include "platform/QuitSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>

using namespace sorvane;

namespace {

void (*dispositionOf(int signalNumber))(int) {
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

void setDisposition(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

std::atomic<int> ownHandlerCalls{0};
void ownHandler(int) { ownHandlerCalls.fetch_add(1); }

// The first signal that asks the program to end arrives once, in the event
// loop, and each signal that came has its earlier action again. A later one
// of another kind (SIGTERM, then SIGINT from the terminal) asks for no second
// quit; the object's end restores the action of those that never came.
TEST(QuitSignals, OneQuitArrivesInTheEventLoop) {
    std::optional<QuitSignals> signals(std::in_place);
    ASSERT_TRUE(signals->isInstalled());
    QSignalSpy received(&*signals, &QuitSignals::received);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) EXPECT_NE(dispositionOf(signalNumber), SIG_DFL);
    EXPECT_FALSE(QuitSignals::arrived());

    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(received.count(), 0);  // nothing runs inside the handler
    EXPECT_TRUE(QuitSignals::arrived());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGHUP);
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_NE(dispositionOf(SIGINT), SIG_DFL);
    QTest::qWait(100);
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(QuitSignals::name(SIGTERM), QStringLiteral("SIGTERM"));

    signals.reset();
    EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
}

// A signal ignored by whoever started the program (nohup, a script's
// background job) stays ignored, and one with a handler of its own gets that
// handler back: after a quit by it and at the object's end.
TEST(QuitSignals, KeepsEachSignalsEarlierAction) {
    setDisposition(SIGHUP, SIG_IGN);
    setDisposition(SIGINT, ownHandler);
    setDisposition(SIGTERM, ownHandler);
    std::optional<QuitSignals> signals(std::in_place);
    ASSERT_TRUE(signals->isInstalled());
    QSignalSpy received(&*signals, &QuitSignals::received);
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    ASSERT_EQ(::raise(SIGHUP), 0);
    QTest::qWait(100);
    EXPECT_FALSE(QuitSignals::arrived());
    EXPECT_EQ(received.count(), 0);

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(ownHandlerCalls.load(), 0);
    EXPECT_EQ(dispositionOf(SIGTERM), ownHandler);

    signals.reset();
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    ASSERT_EQ(dispositionOf(SIGINT), ownHandler);  // else raising it would end the test
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(ownHandlerCalls.load(), 1);
    setDisposition(SIGHUP, SIG_DFL);
    setDisposition(SIGINT, SIG_DFL);
    setDisposition(SIGTERM, SIG_DFL);
}

}  // namespace
