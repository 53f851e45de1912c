#pragma once

// Running tasks on their timer schedules.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "quelto/Time.hpp"
#include "quelto/process/Schedule.hpp"
#include "quelto/process/StageRunner.hpp"
#include "quelto/process/Task.hpp"

namespace quelto::host {

// Lateness of a task's runs: the time from each run's scheduled time to its
// start. Kept in 1 us buckets up to 10 ms (percentiles at that resolution),
// the maximum exact. Recording allocates nothing.
class LatenessStats {
public:
    static constexpr std::chrono::nanoseconds kLateThreshold{50'000};

    void record(std::chrono::nanoseconds lateness) noexcept;

    std::uint64_t count() const noexcept { return count_; }
    // The smallest bucket bound below which a share `p` (0 to 1) of the runs lies.
    std::chrono::nanoseconds percentile(double p) const noexcept;
    std::chrono::nanoseconds max() const noexcept { return max_; }
    // Share (0 to 1) of the runs that started later than kLateThreshold.
    double lateShare() const noexcept;

    // "runs N, lateness median X us, p99 Y us, max Z us, later than 50 us: S %".
    std::string summary() const;

private:
    static constexpr std::size_t kBuckets = 10'000;
    std::array<std::uint64_t, kBuckets + 1> buckets_{};  // the last one: 10 ms and later
    std::uint64_t count_ = 0;
    std::uint64_t late_ = 0;
    std::chrono::nanoseconds max_{0};
};

// One task with its stage runner and schedule. run() makes one run; the
// timer loop calls it at each scheduled time, tests call it directly.
class ScheduledTask {
public:
    // maxOperationalRuns: after that many operational runs the task is
    // stopped (0: no limit).
    ScheduledTask(std::string name, std::shared_ptr<process::Task> task, process::TimerSchedule schedule,
                  std::uint64_t maxOperationalRuns = 0);

    // The run scheduled at `scheduled`, started `lateness` after it. Returns
    // false once the task has gone through shutdown. A run whose operation
    // throws counts as failed (the first error goes to standard error); the
    // stage runner repeats that operation at the next run.
    bool run(TimePoint scheduled, std::chrono::nanoseconds lateness = {});

    // Ends operation: post-operational and shutdown follow. Any thread.
    void requestStop() noexcept { runner_.requestStop(); }
    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

    const std::string& name() const noexcept { return name_; }
    const process::TimerSchedule& schedule() const noexcept { return schedule_; }
    process::StageRunner::Phase phase() const noexcept { return runner_.phase(); }
    std::uint64_t operationalRuns() const noexcept { return operationalRuns_; }
    // Scheduled runs passed over because an earlier run ended after their time.
    std::uint64_t missedRuns() const noexcept { return missedRuns_; }
    void addMissedRuns(std::uint64_t n) noexcept { missedRuns_ += n; }
    const LatenessStats& stats() const noexcept { return stats_; }
    std::uint64_t failedRuns() const noexcept { return failedRuns_; }
    // Share (0 to 1) of a core that the timer thread used while it ran the
    // task, its runs included; set when runOnTimer returns.
    double timerCpuShare() const noexcept { return timerCpuShare_; }
    void setTimerCpuShare(double share) noexcept { timerCpuShare_ = share; }

private:
    std::string name_;
    process::StageRunner runner_;
    process::TimerSchedule schedule_;
    std::uint64_t maxOperationalRuns_;
    std::uint64_t operationalRuns_ = 0;
    std::uint64_t missedRuns_ = 0;
    std::uint64_t failedRuns_ = 0;
    std::atomic<bool> finished_{false};
    LatenessStats stats_;
    double timerCpuShare_ = 0.0;
};

// How long before a scheduled time the timer stops sleeping and spins: at
// most kSpinMargin, at least kMinSpinMargin.
inline constexpr std::chrono::nanoseconds kSpinMargin{200'000};
inline constexpr std::chrono::nanoseconds kMinSpinMargin{10'000};
// A margin that follows the measured wake-up lateness of the thread's sleeps
// over the last window of runs (128 at first, then 1024): a quarter more than
// their 90th percentile plus 5 us, so that most runs start on time, and at
// least their 99.9th percentile less 40 us, so that a run later than
// LatenessStats::kLateThreshold stays rarer than one in a thousand; within
// the bounds above, kSpinMargin for the first window.
inline constexpr std::chrono::nanoseconds kAdaptiveSpin{-1};

// The spin margin of a timer thread: fixed, or kAdaptiveSpin.
class SpinMargin {
public:
    explicit SpinMargin(std::chrono::nanoseconds fixed = kAdaptiveSpin) noexcept;

    std::chrono::nanoseconds margin() const noexcept { return margin_; }
    // A sleep returned `overshoot` after the time it was to wake at.
    void wokeUp(std::chrono::nanoseconds overshoot) noexcept;

private:
    static constexpr unsigned kFirstWindow = 128;
    static constexpr unsigned kWindow = 1024;
    static constexpr std::int64_t kBuckets = 256;  // 1 us each, the last for later ones
    bool fixed_;
    std::chrono::nanoseconds margin_ = kSpinMargin;
    std::array<std::uint16_t, kBuckets> buckets_{};
    unsigned runs_ = 0;
    bool measured_ = false;
};

// Runs the task on its schedule on the calling thread until it has finished:
// sleeps to an absolute time shortly before each run, spins the rest, and
// skips runs whose time passed while an earlier run was still going. `spin`
// is a fixed margin, or kAdaptiveSpin. The runs keep to the steady clock from
// the start: a step of the system clock does not move them; the tasks see the
// schedule's system-clock time points.
void runOnTimer(ScheduledTask& task, std::chrono::nanoseconds spin = kAdaptiveSpin);

// Gives the calling thread a real-time scheduling class (first-in first-out).
// Returns an empty string on success, else why it was not permitted.
std::string useRealTimeScheduling(int priority = 80);

}  // namespace quelto::host
