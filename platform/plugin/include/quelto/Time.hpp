#pragma once

// Time stamps of the platform: system-clock time points counted in ticks of
// 100 ns. The smallest time point stands for "never".

#include <chrono>
#include <cstdint>
#include <ratio>

namespace quelto {

using Ticks = std::ratio<1, 10'000'000>;
using Duration = std::chrono::duration<std::int64_t, Ticks>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

inline constexpr TimePoint kNever = TimePoint::min();

constexpr bool isNever(TimePoint t) noexcept { return t == kNever; }

// The system clock now, truncated to whole ticks.
inline TimePoint now() noexcept {
    return std::chrono::floor<Duration>(std::chrono::system_clock::now());
}

}  // namespace quelto
