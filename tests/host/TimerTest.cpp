/*
 * Runs a scheduled task on a thread of its own and checks the two ways it ends: a stop requested
 * by another thread and a limit on operational runs. The task counts its runs, and joining the
 * thread comes before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quelto/host/TaskTimer.hpp"

namespace {

using namespace quelto;

// Counts its runs per stage; touched only by the timer thread until joined.
class CountingTask final : public process::Task {
public:
    void operational(const process::ExecutionContext& c) override {
        // Scheduled times must strictly increase; the first one is compared with kNever.
        EXPECT_GT(c.scheduledTime(), last_);
        last_ = c.scheduledTime();
        operational_.fetch_add(1);
    }
    void finishShutdown(const process::ExecutionContext&) override { shutdown_ = true; }

    // Atomic because the first test polls it while the timer runs.
    std::atomic<int> operational_{0};
    bool shutdown_ = false;
    TimePoint last_ = kNever;
};

TEST(TimerThread, RunsOperationalUntilStoppedFromAnotherThread) {
    auto task = std::make_shared<CountingTask>();
    const process::TimerSchedule schedule(std::chrono::microseconds(500), std::chrono::floor<Duration>(now()));
    host::ScheduledTask scheduled("t", task, schedule);
    std::thread timer([&] { host::runOnTimer(scheduled); });
    while (task->operational_.load() < 3) std::this_thread::yield();
    scheduled.requestStop();
    timer.join();
    EXPECT_TRUE(scheduled.finished());
    EXPECT_TRUE(task->shutdown_);
    // More than three runs may happen before the stop takes effect, so the two counts are compared
    // with each other.
    EXPECT_EQ(scheduled.operationalRuns(), static_cast<std::uint64_t>(task->operational_.load()));
}

TEST(TimerThread, StopsItselfAfterTheGivenOperationalRuns) {
    auto task = std::make_shared<CountingTask>();
    const process::TimerSchedule schedule(std::chrono::microseconds(200), std::chrono::floor<Duration>(now()));
    host::ScheduledTask scheduled("t", task, schedule, 5);
    std::thread timer([&] { host::runOnTimer(scheduled); });
    // No stop is requested, so this join returns only if the limit of 5 ends the loop.
    timer.join();
    EXPECT_EQ(task->operational_.load(), 5);
    EXPECT_TRUE(task->shutdown_);
}

}  // namespace
