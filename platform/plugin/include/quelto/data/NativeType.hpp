#pragma once

#include <cstdint>

namespace quelto::data {

// The machine representation of a value that a write handle takes natively.
enum class NativeType : std::uint8_t {
    kBool = 0,
    kSignedInteger = 1,
    kUnsignedInteger = 2,
    kFloatingPoint = 3,
};

}  // namespace quelto::data
