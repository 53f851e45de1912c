#pragma once

#include "quelto/Time.hpp"

namespace quelto::process {

// What a task's stage operation learns about the run it is called for.
class ExecutionContext {
public:
    constexpr explicit ExecutionContext(TimePoint scheduledTime) noexcept : scheduledTime_(scheduledTime) {}

    // The time at which this run was scheduled (not the time it started).
    constexpr TimePoint scheduledTime() const noexcept { return scheduledTime_; }

private:
    TimePoint scheduledTime_;
};

}  // namespace quelto::process
