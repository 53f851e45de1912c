#pragma once

#include <cstdint>

#include "quelto/data/DataType.hpp"

namespace quelto::skill {

// An element that stands for one value. A class derives from both DataPoint
// and Element; the Element defaults of category() and doAsDataPoint() then
// treat it as a data point.
class DataPoint {
public:
    enum class AccessMode : std::uint32_t {
        kNone = 0,
        kRead = 1,
        kReadWrite = 3,
    };

    static constexpr bool canRead(AccessMode mode) noexcept { return (static_cast<std::uint32_t>(mode) & 1u) != 0; }
    static constexpr bool canWrite(AccessMode mode) noexcept { return (static_cast<std::uint32_t>(mode) & 2u) != 0; }

    DataPoint(const DataPoint&) = delete;
    DataPoint& operator=(const DataPoint&) = delete;
    virtual ~DataPoint();

    // The data type of the value.
    virtual const data::DataType& valueDataType() const = 0;
    virtual AccessMode accessMode() const = 0;

protected:
    DataPoint() = default;
};

}  // namespace quelto::skill
