#pragma once

// How the platform runs a task: on a timer, or when an event fires.

#include <cstdint>
#include <variant>

#include "quelto/Time.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::process {

// Runs every period, at referenceTime() + n * period() for whole n.
class TimerSchedule {
public:
    constexpr TimerSchedule(Duration period, TimePoint referenceTime) noexcept
        : period_(period), referenceTime_(referenceTime) {}

    // In ticks of 100 ns.
    constexpr Duration period() const noexcept { return period_; }
    constexpr TimePoint referenceTime() const noexcept { return referenceTime_; }

    // The n-th scheduled time.
    constexpr TimePoint at(std::int64_t n) const noexcept { return referenceTime_ + n * period_; }

    // The first scheduled time that is not before `t` (a period of zero or
    // less: the reference time).
    constexpr TimePoint firstNotBefore(TimePoint t) const noexcept {
        if (period_.count() <= 0 || t <= referenceTime_) return referenceTime_;
        const auto elapsed = (t - referenceTime_).count();
        const auto periods = elapsed / period_.count() + (elapsed % period_.count() != 0 ? 1 : 0);
        return at(periods);
    }

    friend constexpr bool operator==(const TimerSchedule&, const TimerSchedule&) noexcept = default;

private:
    Duration period_;
    TimePoint referenceTime_;
};

// Runs whenever the event with this identifier fires.
class EventSchedule {
public:
    constexpr explicit EventSchedule(utils::core::Uuid event) noexcept : event_(event) {}

    constexpr const utils::core::Uuid& event() const noexcept { return event_; }

    friend constexpr bool operator==(const EventSchedule&, const EventSchedule&) noexcept = default;

private:
    utils::core::Uuid event_;
};

// The schedule handed to Task::attachSchedule. Its tag, index(), is zero for
// an event schedule and non-zero for a timer schedule.
using Schedule = std::variant<EventSchedule, TimerSchedule>;

constexpr bool isTimer(const Schedule& schedule) noexcept { return schedule.index() != 0; }

}  // namespace quelto::process
