#pragma once

#include "ErrorCategories.hpp"
#include "PublishedText.hpp"

#include <quelto/Time.hpp>
#include <quelto/data/Quality.hpp>
#include <quelto/memory/Array.hpp>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <type_traits>

namespace quelto::plugins::ethercat {

// The published state of a bus, the first record of its block.
struct BusRecord {
    bool deviceState = false;
    PublishedText stateName{"Not Started"};
    std::uint16_t state = 0;
    PublishedText errorText{"the network interface has not been opened yet"};
    TimePoint updateTime = kNever;
    TimePoint writeTime = kNever;
    // The error whose text errorText holds, so that an unchanged error is not
    // formatted again in every cycle.
    std::error_code shownError = makeBusError(BusError::NotOpened);

    static const memory::Array::ElementOperations kOperations;
};

// The published state of one device.
struct DeviceRecord {
    bool deviceState = false;
    PublishedText errorText{"the network interface has not been opened yet"};
    data::Quality quality = data::Quality::kBad;
    std::error_code shownError = makeBusError(BusError::NotOpened);

    static const memory::Array::ElementOperations kOperations;
};

// Copied as bytes, so that a version of the bus's block is copied as one span.
static_assert(std::is_trivially_copyable_v<BusRecord> && std::is_trivially_copyable_v<DeviceRecord>);

// Append count records and return the handle of the first.
memory::Array::Handle appendBusRecords(memory::Array& layout, std::size_t count);
memory::Array::Handle appendDeviceRecords(memory::Array& layout, std::size_t count);

} // namespace quelto::plugins::ethercat
