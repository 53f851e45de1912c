/*
 * Runs a task periodically on the calling thread and keeps statistics on how late its runs start.
 * runOnTimer sleeps until each due time, measures the lateness and passes both to
 * ScheduledTask::run, which records the lateness, steps the stage runner and says whether to go
 * on. Due times are absolute points of the schedule, so a late run does not shift the later ones.
 */
#include "quelto/host/TaskTimer.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>

namespace quelto::host {

void LatenessStats::record(std::chrono::nanoseconds lateness) noexcept {
    // Buckets are 1 us wide: 1999 ns falls in bucket 1. A negative lateness counts in bucket 0,
    // and anything from kBuckets us up goes to the extra last bucket.
    auto us = lateness.count() < 0 ? 0 : lateness.count() / 1000;
    ++buckets_[us < static_cast<std::int64_t>(kBuckets) ? static_cast<std::size_t>(us) : kBuckets];
    ++count_;
    if (lateness > kLateThreshold) ++late_;
    if (lateness > max_) max_ = lateness;
}

std::chrono::nanoseconds LatenessStats::percentile(double p) const noexcept {
    if (count_ == 0) return {};
    // The rank of the wanted run, rounded up: the median of 5 runs is rank 3.
    const auto wanted = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += buckets_[i];
        // Gives the bucket's upper edge, capped at the largest lateness seen: with bucket 1 the
        // answer is 2 us, or 1.4 us if that was the maximum. Ranks in the overflow bucket fall
        // through to max_.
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
    // Taken before the step, which may change the phase.
    const bool operational = runner_.phase() == process::StageRunner::Phase::kOperational && !runner_.stopRequested();
    // Stays true when the step throws, so a failed run does not end the task. Each failure is
    // counted, but only the first is printed.
    bool more = true;
    try {
        more = runner_.step(scheduled);
    } catch (const std::exception& error) {
        if (failedRuns_++ == 0) std::fprintf(stderr, "QueltoHost: task %s: %s\n", name_.c_str(), error.what());
    }
    // A limit of 0 is not met, since the count is already 1 at the first comparison. A failed
    // operational run counts as well.
    if (operational && ++operationalRuns_ == maxOperationalRuns_) runner_.requestStop();
    if (!more) finished_.store(true, std::memory_order_release);
    return more;
}

namespace {

timespec toTimespec(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void sleepUntil(std::chrono::system_clock::time_point t, std::chrono::nanoseconds spin) {
    const timespec wake = toTimespec(t - spin);
    // The wake time is absolute, so a sleep broken by a signal handler can restart with the same
    // value and not drift.
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    // Busy-waits for the last stretch, because the sleep was set to end `spin` early.
    while (std::chrono::system_clock::now() < t) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

void runOnTimer(ScheduledTask& task, std::chrono::nanoseconds spin) {
    const process::TimerSchedule& schedule = task.schedule();
    // The first timed sleep of a process wakes a millisecond or more late:
    // take one before the first run.
    sleepUntil(std::chrono::system_clock::now() + std::chrono::microseconds(50), std::chrono::nanoseconds(0));
    TimePoint next = schedule.firstNotBefore(now() + schedule.period());
    for (;;) {
        const auto due = std::chrono::system_clock::time_point(next.time_since_epoch());
        sleepUntil(due, spin);
        const auto lateness = std::chrono::system_clock::now() - due;
        if (!task.run(next, std::chrono::duration_cast<std::chrono::nanoseconds>(lateness))) return;
        next += schedule.period();
        const TimePoint current = now();
        // Skips due times already past instead of running them in a burst. With a 1 ms period,
        // next at 5 ms and the clock at 7.3 ms, the task resumes at 8 ms and 3 runs count as
        // missed.
        if (next < current) {
            const TimePoint resume = schedule.firstNotBefore(current);
            task.addMissedRuns(static_cast<std::uint64_t>((resume - next) / schedule.period()));
            next = resume;
        }
    }
}

std::string useRealTimeScheduling(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    // Returns the error number directly and does not set errno; an empty result string means
    // success.
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace quelto::host
