#pragma once

#include <cstdint>

namespace quelto::model {

// What kind of thing an element stands for in the plant model.
enum class ElementCategory : std::uint32_t {
    kGeneric = 0,    // no particular kind
    kGroup = 1,      // a grouping of other elements
    kDataPoint = 2,  // a single value (skill::DataPoint)
    kDevice = 6,     // a field device
    kModule = 7,     // a module of a field device
    kBus = 8,        // a field bus
};

}  // namespace quelto::model
