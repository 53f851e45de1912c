#pragma once

#include <cstdint>
#include <vector>

namespace quelto::data {

// An opaque byte image of a value (for example a structured value as it is
// laid out on its source).
struct Image {
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace quelto::data
