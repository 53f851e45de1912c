#pragma once

#include "ErrorCategories.hpp"

#include <quelto/Time.hpp>
#include <quelto/data/Quality.hpp>
#include <quelto/memory/Array.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace quelto::plugins::ethercat {

// The published state of a bus, the first record of its block.
struct BusRecord {
    bool deviceState = false;
    std::string stateName = "Not Started";
    std::uint16_t state = 0;
    std::string errorText = "the network interface has not been opened yet";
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
    std::string errorText = "the network interface has not been opened yet";
    data::Quality quality = data::Quality::kBad;
    std::error_code shownError = makeBusError(BusError::NotOpened);

    static const memory::Array::ElementOperations kOperations;
};

// Append count records and return the handle of the first.
memory::Array::Handle appendBusRecords(memory::Array& layout, std::size_t count);
memory::Array::Handle appendDeviceRecords(memory::Array& layout, std::size_t count);

} // namespace quelto::plugins::ethercat
