/*
 * Runs a task at the time points of its schedule and measures how late each run starts. runOnTimer
 * occupies the calling thread: it sleeps until shortly before a time point, spins for the rest,
 * and hands the measured lateness to ScheduledTask::run, which steps the task and tells whether to
 * go on. The length of the spin comes from SpinMargin, which learns from the overshoot of earlier
 * sleeps unless a fixed margin is given. Time points missed while a run took too long are counted
 * and skipped, not made up.
 */
#include "quelto/host/TaskTimer.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>

namespace quelto::host {

void LatenessStats::record(std::chrono::nanoseconds lateness) noexcept {
    auto us = lateness.count() < 0 ? 0 : lateness.count() / 1000;
    // One bucket per microsecond; the extra one at index kBuckets takes whatever is later. A run
    // that starts early counts as 0 us.
    ++buckets_[us < static_cast<std::int64_t>(kBuckets) ? static_cast<std::size_t>(us) : kBuckets];
    ++count_;
    if (lateness > kLateThreshold) ++late_;
    if (lateness > max_) max_ = lateness;
}

std::chrono::nanoseconds LatenessStats::percentile(double p) const noexcept {
    if (count_ == 0) return {};
    // The rank of the run looked for, rounded up. For runs 3.2, 7.8 and 40 us late, the median
    // wants rank 2, reached in bucket 7, so the answer is its upper bound, 8 us. The cap at max_
    // keeps a percentile from exceeding the maximum.
    const auto wanted = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += buckets_[i];
        if (seen >= wanted && seen > 0) return std::min(std::chrono::nanoseconds((i + 1) * 1000), max_);
    }
    return max_;
}

double LatenessStats::lateShare() const noexcept {
    return count_ == 0 ? 0.0 : static_cast<double>(late_) / static_cast<double>(count_);
}

std::string LatenessStats::summary() const {
    auto us = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1000.0; };
    return fmt::format("runs {}, lateness median {:.1f} us, p99 {:.1f} us, max {:.1f} us, later than {} us: {:.2f} %",
                       count_, us(percentile(0.5)), us(percentile(0.99)), us(max_), kLateThreshold.count() / 1000,
                       100.0 * lateShare());
}

ScheduledTask::ScheduledTask(std::string name, std::shared_ptr<process::Task> task, process::TimerSchedule schedule,
                             std::uint64_t maxOperationalRuns)
    : name_(std::move(name)), runner_(std::move(task)), schedule_(schedule), maxOperationalRuns_(maxOperationalRuns) {}

bool ScheduledTask::run(TimePoint scheduled, std::chrono::nanoseconds lateness) {
    if (finished()) return false;
    stats_.record(lateness);
    // Taken before the step, which may change the phase: a run counts by the state it started in.
    const bool operational = runner_.phase() == process::StageRunner::Phase::kOperational && !runner_.stopRequested();
    bool more = true;
    try {
        more = runner_.step(scheduled);
    } catch (const std::exception& error) {
        // A failed run leaves `more` true, so the task goes on with its next time point. Only the
        // first failure is printed, lest a task that fails each period flood stderr.
        if (failedRuns_++ == 0) std::fprintf(stderr, "QueltoHost: task %s: %s\n", name_.c_str(), error.what());
    }
    // A limit of 0 means none, since the count is at least 1 when compared. The request does not
    // end the task here; it keeps running until step returns false.
    if (operational && ++operationalRuns_ == maxOperationalRuns_) runner_.requestStop();
    if (!more) finished_.store(true, std::memory_order_release);
    return more;
}

// A negative value selects the learning margin; zero is a fixed margin without spinning.
SpinMargin::SpinMargin(std::chrono::nanoseconds fixed) noexcept : fixed_(fixed >= std::chrono::nanoseconds(0)) {
    if (fixed_) margin_ = fixed;
}

void SpinMargin::wokeUp(std::chrono::nanoseconds overshoot) noexcept {
    if (fixed_) return;
    const auto us = std::clamp<std::int64_t>(overshoot.count() / 1000, 0, kBuckets - 1);
    ++buckets_[static_cast<std::size_t>(us)];
    // The first window has its own length, so that the starting margin is soon replaced by a
    // measured one.
    if (++runs_ < (measured_ ? kWindow : kFirstWindow)) return;
    // The upper bound of the bucket below which `count` of the window's wake-ups lie.
    auto bound = [this](unsigned count) {
        unsigned seen = 0;
        std::size_t i = 0;
        while (i < kBuckets - 1 && (seen += buckets_[i]) < count) ++i;
        return std::chrono::nanoseconds((i + 1) * 1000);
    };
    // Most runs start on time; a run later than kLateThreshold stays rarer
    // than one in a thousand, 10 us in hand.
    const auto usual = bound(runs_ * 9 / 10);
    // Start lateness is overshoot minus margin, so this margin puts the rare wake-up 10 us below
    // the threshold. For the usual one, a bound of 40 us asks for 40 + 10 + 5 = 55 us. The larger
    // of the two wins, within the fixed limits.
    const auto rare = bound(runs_ - runs_ / 1000) - (LatenessStats::kLateThreshold - std::chrono::microseconds(10));
    margin_ = std::clamp(std::max(usual + usual / 4 + std::chrono::microseconds(5), rare), kMinSpinMargin, kSpinMargin);
    buckets_.fill(0);
    runs_ = 0;
    measured_ = true;
}

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

timespec toTimespec(SteadyTime t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void sleepUntil(SteadyTime t, SpinMargin& spin) {
    const SteadyTime wakeAt = t - spin.margin();
    const timespec wake = toTimespec(wakeAt);
    // When the wake time has already passed there is no sleep, and the delay would say nothing
    // about the timer's overshoot.
    const bool sleeps = std::chrono::steady_clock::now() < wakeAt;
    // The wake time is absolute, so a sleep resumed after an interruption does not end later.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    if (sleeps) spin.wokeUp(std::chrono::steady_clock::now() - wakeAt);
    while (std::chrono::steady_clock::now() < t) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

void runOnTimer(ScheduledTask& task, std::chrono::nanoseconds spin) {
    const process::TimerSchedule& schedule = task.schedule();
    // Sleeps end when asked, not up to the default 50 us of slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    SpinMargin margin(spin);
    // The first timed sleep of a process wakes a millisecond or more late:
    // take one before the first run.
    SpinMargin none(std::chrono::nanoseconds(0));
    sleepUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(50), none);
    // The schedule's time points on the steady clock, from one reading of both clocks.
    const SteadyTime steadyStart = std::chrono::steady_clock::now();
    const TimePoint start = now();
    // The system clock is read only once, so setting it later does not shift the runs or cause a
    // burst of them.
    auto steadyAt = [&](TimePoint t) { return steadyStart + (t - start); };
    auto current = [&] { return start + std::chrono::floor<Duration>(std::chrono::steady_clock::now() - steadyStart); };
    const std::chrono::nanoseconds cpuStart = threadCpuTime();

    TimePoint next = schedule.firstNotBefore(start + schedule.period());
    for (;;) {
        const SteadyTime due = steadyAt(next);
        sleepUntil(due, margin);
        const auto lateness = std::chrono::steady_clock::now() - due;
        if (!task.run(next, std::chrono::duration_cast<std::chrono::nanoseconds>(lateness))) break;
        next += schedule.period();
        const TimePoint time = current();
        if (next < time) {
            const TimePoint resume = schedule.firstNotBefore(time);
            // With a period of 10 ms, a run for 100 that ends at 135 leaves next at 110. If the
            // schedule resumes at 140, (140 - 110) / 10 = 3 runs were missed: 110, 120 and 130.
            task.addMissedRuns(static_cast<std::uint64_t>((resume - next) / schedule.period()));
            next = resume;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - steadyStart;
    // Covers the spinning as well as the task's own work on this thread; 1.0 is one core fully
    // used.
    task.setTimerCpuShare(elapsed.count() > 0 ? std::chrono::duration<double>(threadCpuTime() - cpuStart) /
                                                    std::chrono::duration<double>(elapsed)
                                              : 0.0);
}

std::string useRealTimeScheduling(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    // Returns the error number itself and does not set errno. The policy applies to the calling
    // thread alone, so each timer thread has to call this.
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace quelto::host
