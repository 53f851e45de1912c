#pragma once

#include <cstdint>

// CoE data-type codes used by the simulated devices' dictionaries and SII PDO
// entries (one byte in the SII, a 16-bit word in SDO information).
namespace ecsim::coetype {
inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger16 = 0x03;
inline constexpr std::uint8_t kInteger32 = 0x04;
inline constexpr std::uint8_t kUnsigned8 = 0x05;
inline constexpr std::uint8_t kUnsigned16 = 0x06;
inline constexpr std::uint8_t kUnsigned32 = 0x07;
inline constexpr std::uint8_t kReal32 = 0x08;
inline constexpr std::uint8_t kVisibleString = 0x09;
inline constexpr std::uint8_t kOctetString = 0x0A;
inline constexpr std::uint8_t kUnsigned64 = 0x1B;
}  // namespace ecsim::coetype
