#pragma once

#include <cstdint>

namespace quelto::data {

// How far a published value can be trusted. One byte.
enum class Quality : std::uint8_t {
    kGood = 0,       // the value is current and valid
    kUncertain = 1,  // the value may be stale
    kLimited = 2,    // the value is valid but at a limit of its source
    kBad = 3,        // the source of the value shows an error
};

}  // namespace quelto::data
