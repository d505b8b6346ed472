#include "platform/ReadingStop.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace sorvane;

// The quit waits for a reading begun before it, and no reading begins after
// it; one under way learns of it at its next check.
TEST(ReadingStopTest, QuitWaitsForReadingsBegunAndRefusesLaterOnes) {
    std::optional<ReadingStop::Reading> reading(std::in_place);
    ASSERT_TRUE(reading->admitted());
    EXPECT_NO_THROW(ReadingStop::check());

    ReadingStop::request();
    EXPECT_THROW(ReadingStop::check(), ReadingStop::Stopped);
    EXPECT_FALSE(ReadingStop::Reading().admitted());
    EXPECT_FALSE(ReadingStop::waitForReadings(std::chrono::milliseconds(20)));

    std::thread reader([&reading] { reading.reset(); });
    EXPECT_TRUE(ReadingStop::waitForReadings(std::chrono::minutes(2)));
    reader.join();
}
