#pragma once

// Model texts for the handle tests: a bus on "eth0" with one device.

#include "ModelTree.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quelto::plugins::ethercat::test {

// An entry at byte 0 of its direction's sync manager (2 for outputs, 3 for inputs).
inline std::string entry(std::string_view dataType, std::string_view direction, std::string_view index = "0x7000",
    int subIndex = 1)
{
    return element("Entry",
        fmt::format(R"("syncManager": {}, "bufferAddress": "0x0.0", "index": "{}", "subIndex": {}, )"
                    R"("dataType": "{}", "direction": "{}")",
            direction == "output" ? 2 : 3, index, subIndex, dataType, direction));
}

// A bus with one device at position 1 (with further keys) holding these children.
inline std::string lineWith(const std::string& children, std::string_view deviceKeys = "")
{
    return element("Bus",
        R"("interface": "eth0", "children": [)"
            + element("Device", fmt::format(R"("position": 1, {}"children": [{}])",
                                    deviceKeys.empty() ? "" : std::string(deviceKeys) + ", ", children))
            + "]");
}

} // namespace quelto::plugins::ethercat::test
