/*
 * Turns the driver's own error codes, the AL status codes of devices and the AL states into text.
 * Each category is a single static object that makeBusError or makeAlStatusError attaches to a
 * code, and its message then finds the text by value. errorText builds on this and adds the
 * interface's own failure text to one particular error.
 */
#include "ErrorCategories.hpp"

#include <ecmaster/text.h>

#include <fmt/format.h>

namespace quelto::plugins::ethercat {

const char* CustomErrorCategory::name() const noexcept
{
    return "Quelto.EtherCATDriver";
}

std::string CustomErrorCategory::message(int code) const
{
    // With no default label, a compiler can warn about an enumerator that has no text. Codes
    // outside the enum, such as 20, leave the switch and share the last text with Unknown.
    switch (static_cast<BusError>(code)) {
    case BusError::NotOpened: return "the network interface has not been opened yet";
    case BusError::OpenFailed: return "the network interface could not be opened";
    case BusError::UnknownFrame: return "unknown frame received";
    case BusError::TooManyDevices: return "number of connected devices exceeded";
    case BusError::BusTimeout: return "bus timeout";
    case BusError::TooFewDevices: return "number of connected device less than configured";
    case BusError::NoFrame: return "no frame returned";
    case BusError::Uninitialized: return "bus in uninitialized";
    case BusError::InitState: return "bus in in the Init state";
    case BusError::PreOpState: return "bus is in the Pre-Op state";
    case BusError::SafeOpState: return "bus is in the Safe-Op state";
    case BusError::WaitingForOp: return "bus is waiting to be in Op state";
    case BusError::BootState: return "connected device in boot state";
    case BusError::WrongWorkingCounter: return "received wrong working counter";
    case BusError::MappingFailed: return "process mapping failed";
    case BusError::ConfigurationMismatch: return "configuration mismatch for the connected devices";
    case BusError::Unknown: break;
    }
    return "an unknown error occured";
}

const char* ALErrorCategory::name() const noexcept
{
    return "Quelto.EtherCATDriver.alstatus";
}

std::string ALErrorCategory::message(int code) const
{
    const char* text = ec_ALstatuscode2string(static_cast<std::uint16_t>(code));
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    return text != nullptr ? std::string(text) : std::string();
}

// Error codes compare their categories by address, so every call must return the same object. The
// static local is built once, at the first call, even when threads race for it.
const std::error_category& customErrorCategory() noexcept
{
    static const CustomErrorCategory category;
    return category;
}

const std::error_category& alErrorCategory() noexcept
{
    static const ALErrorCategory category;
    return category;
}

std::string stateName(std::uint16_t state)
{
    switch (state) {
    case 0x00: return "Not Started";
    case 0x01: return "Init";
    case 0x02: return "Pre-Op";
    case 0x03: return "Boot";
    case 0x04: return "Safe-Op";
    case 0x08: return "Op";
    case 0x10: return "Error";
    case 0x11: return "Init (Error)";
    case 0x12: return "Pre-Op (Error)";
    case 0x13: return "Boot (Error)";
    case 0x14: return "Safe-Op (Error)";
    case 0x18: return "Op (Error)";
    // Catches combinations without a name too: 0x15 becomes "unknown ether cat state 00000015".
    default: return fmt::format("unknown ether cat state {:08x}", state);
    }
}

std::string errorText(const std::optional<std::string>& interfaceError, const std::error_code& error)
{
    // Zero means no error whatever the category is.
    if (error.value() == 0) {
        return {};
    }
    std::string text = error.message();
    // Categories number their codes independently, so the value 2 alone could also be an AL
    // status; the category has to match as well.
    if (&error.category() == &customErrorCategory() && error.value() == static_cast<int>(BusError::OpenFailed)
        && interfaceError.has_value()) {
        text += fmt::format(": {}", *interfaceError);
    }
    return text;
}

} // namespace quelto::plugins::ethercat
