/*
 * Runs a counting task on a real thread through host::runOnTimer, once stopped from outside and
 * once ended by its own run limit, and reads the task's plain fields only after joining. A
 * separate test needs no thread: it feeds made-up wake-up delays to host::SpinMargin and compares
 * the margin after each window with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "quelto/host/TaskTimer.hpp"

namespace {

using namespace quelto;

// Counts its runs per stage; touched only by the timer thread until joined.
class CountingTask final : public process::Task {
public:
    // Scheduled times must strictly increase; the first run is compared with kNever, which
    // therefore has to lie before any real time. A time is on the schedule exactly when
    // firstNotBefore returns it unchanged.
    void operational(const process::ExecutionContext& c) override {
        EXPECT_GT(c.scheduledTime(), last_);
        last_ = c.scheduledTime();
        if (schedule_ && schedule_->firstNotBefore(last_) != last_) ++offSchedule_;
        operational_.fetch_add(1);
    }
    void finishShutdown(const process::ExecutionContext&) override { shutdown_ = true; }

    // Atomic because the first test polls it while the timer thread is still running.
    std::atomic<int> operational_{0};
    bool shutdown_ = false;
    TimePoint last_ = kNever;
    // Left empty, it switches the schedule check off. It must be set before the timer thread
    // starts.
    std::optional<process::TimerSchedule> schedule_;
    int offSchedule_ = 0;
};

TEST(TimerThread, RunsOperationalUntilStoppedFromAnotherThread) {
    auto task = std::make_shared<CountingTask>();
    const process::TimerSchedule schedule(std::chrono::microseconds(500), std::chrono::floor<Duration>(now()));
    host::ScheduledTask scheduled("t", task, schedule);
    std::thread timer([&] { host::runOnTimer(scheduled); });
    while (task->operational_.load() < 3) std::this_thread::yield();
    // More runs may happen between the third one and the stop, so the count is compared below with
    // the task's own and not with 3.
    scheduled.requestStop();
    timer.join();
    EXPECT_TRUE(scheduled.finished());
    EXPECT_TRUE(task->shutdown_);
    EXPECT_EQ(scheduled.operationalRuns(), static_cast<std::uint64_t>(task->operational_.load()));
}

TEST(TimerThread, StopsItselfAfterTheGivenOperationalRuns) {
    auto task = std::make_shared<CountingTask>();
    const process::TimerSchedule schedule(std::chrono::microseconds(200), std::chrono::floor<Duration>(now()));
    task->schedule_ = schedule;
    // The limit of 5 is the only thing that ends this run; without it the join below would not
    // return.
    host::ScheduledTask scheduled("t", task, schedule, 5);
    std::thread timer([&] { host::runOnTimer(scheduled); });
    timer.join();
    EXPECT_EQ(task->operational_.load(), 5);
    EXPECT_TRUE(task->shutdown_);
    EXPECT_EQ(task->offSchedule_, 0) << "runs saw times that are not the schedule's";
    EXPECT_GT(scheduled.timerCpuShare(), 0.0);
    EXPECT_LE(scheduled.timerCpuShare(), 1.05);
}

// Wake-ups in microseconds, n of each.
struct WakeUps {
    int n;
    int us;
};

TEST(SpinMargin, FollowsThePercentilesOfTheWakeUpsWithinItsBounds) {
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        std::vector<WakeUps> first;   // the first window of 128
        std::vector<WakeUps> second;  // the next of 1024
        std::chrono::nanoseconds afterFirst, afterSecond;
    };
    // From the 90th percentile: its bucket bound (the next whole microsecond)
    // and a quarter, plus 5 us; from the 99.9th: its bound less 40 us.
    auto usual = [](int us) { return std::chrono::nanoseconds((us + 1) * 1250 + 5000); };
    // For 120 us this gives 121 - 40 = 81 us, while usual(20) is 21 * 1.25 + 5 = 31.25 us. The
    // larger one is expected.
    auto rare = [](int us) { return std::chrono::microseconds(us + 1 - 40); };
    // The shares decide: 1 of 1024 is just under a thousandth and is ignored, 1 of 128 is well
    // above it and counts, and 28 of 128 is more than a tenth and moves the 90th percentile.
    const Case cases[] = {
        {"steady", {{128, 20}}, {{1024, 30}}, usual(20), usual(30)},
        {"one late wake-up in a thousand does not count", {{128, 20}}, {{1023, 20}, {1, 5000}}, usual(20), usual(20)},
        {"a late tenth counts", {{100, 20}, {28, 60}}, {{1024, 20}}, usual(60), usual(20)},
        {"so do late thousandths", {{127, 20}, {1, 120}}, {{1014, 20}, {10, 150}}, rare(120), rare(150)},
        {"at least the minimum", {{128, 0}}, {{1024, 1}}, host::kMinSpinMargin, host::kMinSpinMargin},
        {"at most the maximum", {{128, 170}}, {{1000, 20}, {24, 400}}, host::kSpinMargin, host::kSpinMargin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::SpinMargin spin;
        EXPECT_EQ(spin.margin(), host::kSpinMargin);
        // The extra 300 ns keep each delay inside its bucket: 20 us becomes 20.3 us, with 21 us as
        // the bound.
        auto feed = [&](const std::vector<WakeUps>& wakeUps) {
            for (const WakeUps& w : wakeUps)
                for (int i = 0; i < w.n; ++i) spin.wokeUp(microseconds(w.us) + std::chrono::nanoseconds(300));
        };
        feed(c.first);
        EXPECT_EQ(spin.margin(), c.afterFirst);
        // One short of the second window, so the margin must not move yet.
        feed({{1023, 0}});
        EXPECT_EQ(spin.margin(), c.afterFirst) << "a window ended early";
        // Starts afresh, since the 1023 zeros above would otherwise count in the second window.
        spin = host::SpinMargin();
        feed(c.first);
        feed(c.second);
        EXPECT_EQ(spin.margin(), c.afterSecond);
    }
    host::SpinMargin fixed(microseconds(50));
    // More than both windows together (128 + 1024 = 1152), so a margin that adapts would have
    // changed by now.
    for (int i = 0; i < 2000; ++i) fixed.wokeUp(microseconds(100));
    EXPECT_EQ(fixed.margin(), microseconds(50));
}

}  // namespace
