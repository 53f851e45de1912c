#pragma once

#include <quelto/Time.hpp>
#include <quelto/process/Schedule.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quelto::plugins::ethercat {

// The SYNC0 signal of the DC devices: the cycle task's period, and the shift
// that puts the signal delayOffset after each run of the task.
struct Sync0Timing {
    std::uint32_t cycleTime; // ns
    std::int32_t syncShift;  // ns, 0 <= shift < cycleTime
};

// None when no SYNC0 can be programmed: no schedule, a period of 0, below 0
// or beyond 32 bits of nanoseconds, or a shift beyond 31 bits.
std::optional<Sync0Timing> sync0Timing(const std::optional<process::TimerSchedule>& schedule,
    std::chrono::nanoseconds delayOffset, TimePoint dcEpoch) noexcept;

} // namespace quelto::plugins::ethercat
