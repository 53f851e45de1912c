#pragma once

#include <cstdint>

namespace quelto::plugins::ethercat::al {

// AL state codes as the bus publishes them; kError added marks an error.
inline constexpr std::uint16_t kNone = 0;
inline constexpr std::uint16_t kInit = 1;
inline constexpr std::uint16_t kPreOp = 2;
inline constexpr std::uint16_t kBoot = 3;
inline constexpr std::uint16_t kSafeOp = 4;
inline constexpr std::uint16_t kOp = 8;
inline constexpr std::uint16_t kError = 0x10;

} // namespace quelto::plugins::ethercat::al
