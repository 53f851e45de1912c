/*
 * Checks that a schedule variant tells timers from events by its index, that a timer's due times
 * lie on a grid of start plus whole periods, and that the "never" time sorts before ordinary ones.
 */
#include <gtest/gtest.h>

#include "quelto/process/Schedule.hpp"

namespace {

using quelto::Duration;
using quelto::TimePoint;
using namespace quelto::process;

TEST(Schedule, TagIsZeroForAnEventAndNonZeroForATimer) {
    const Schedule timer = TimerSchedule(Duration{10'000}, TimePoint{});
    const Schedule event = EventSchedule(quelto::utils::core::Uuid{});
    EXPECT_NE(timer.index(), 0u);
    EXPECT_TRUE(isTimer(timer));
    EXPECT_EQ(event.index(), 0u);
    EXPECT_FALSE(isTimer(event));
}

TEST(TimerSchedule, FirstNotBeforeLandsOnThePeriodGrid) {
    const TimerSchedule s(Duration{100}, TimePoint{Duration{1'000}});
    struct Case {
        std::int64_t t, expected;
    };
    // Times before the start give the start, and times on the grid stay put. Others round up:
    // 1'001 is one tick past 1'000 and gives 1'100.
    for (auto [t, expected] : {Case{0, 1'000}, Case{1'000, 1'000}, Case{1'001, 1'100}, Case{1'099, 1'100},
                               Case{1'100, 1'100}, Case{5'050, 5'100}})
        EXPECT_EQ(s.firstNotBefore(TimePoint{Duration{t}}).time_since_epoch().count(), expected) << t;
    EXPECT_EQ(s.at(3), TimePoint{Duration{1'300}});
    EXPECT_EQ(s.period().count(), 100);
}

TEST(Time, NeverIsTheSmallestTimePoint) {
    EXPECT_TRUE(quelto::isNever(quelto::kNever));
    EXPECT_LT(quelto::kNever, TimePoint{});
    EXPECT_FALSE(quelto::isNever(quelto::now()));
    // One tick is a ten-millionth of a second, so 10'000 ticks make a millisecond.
    static_assert(std::is_same_v<quelto::TimePoint::period, std::ratio<1, 10'000'000>>);
}

}  // namespace
