#include "platform/Async.h"
#include "platform/MainThreadTurns.h"

#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Three chains of slow steps: the steps take turns in the order they queued,
// and a timer that falls due during a step fires before the next step.
TEST(MainThreadTurns, OneStepPerTurnInArrivalOrderWithDueTimersBetween) {
    QStringList steps;
    int ticks = 0;
    int stepsAtTick = -1;  // none before the first tick
    int mostStepsBetweenTicks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (stepsAtTick >= 0)
            mostStepsBetweenTicks =
                std::max(mostStepsBetweenTicks, static_cast<int>(steps.size()) - stepsAtTick);
        stepsAtTick = static_cast<int>(steps.size());
    });
    ticker.start();

    auto chain = [&](QString name) -> QCoro::Task<void> {
        for (int i = 0; i < 4; ++i) {
            co_await MainThreadTurns::next();
            QThread::msleep(15);
            steps << name + QString::number(i);
        }
    };
    auto a = chain(QStringLiteral("a"));
    auto b = chain(QStringLiteral("b"));
    runToCompletion(chain(QStringLiteral("c")));
    runToCompletion(std::move(a));
    runToCompletion(std::move(b));

    EXPECT_EQ(steps, (QStringList{"a0", "b0", "c0", "a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"}));
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(mostStepsBetweenTicks, 1);
}

}  // namespace
