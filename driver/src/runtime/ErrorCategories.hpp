#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace quelto::plugins::ethercat {

// Conditions of a bus, published as codes of the driver's own category.
enum class BusError : int {
    NotOpened = 1,
    OpenFailed = 2,
    UnknownFrame = 3,
    TooManyDevices = 4,
    BusTimeout = 5,
    TooFewDevices = 6,
    NoFrame = 7,
    Uninitialized = 8,
    InitState = 9,
    PreOpState = 10,
    SafeOpState = 11,
    WaitingForOp = 12,
    BootState = 13,
    WrongWorkingCounter = 14,
    MappingFailed = 15,
    ConfigurationMismatch = 16,
    Unknown = 999,
};

class CustomErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

// AL status codes of devices, with the master library's texts.
class ALErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

const std::error_category& customErrorCategory() noexcept;
const std::error_category& alErrorCategory() noexcept;

inline std::error_code makeBusError(BusError error) noexcept
{
    return {static_cast<int>(error), customErrorCategory()};
}

inline std::error_code makeAlStatusError(std::uint16_t alStatusCode) noexcept
{
    return {alStatusCode, alErrorCategory()};
}

// Text of an AL state code, with 0x10 marking an error state.
std::string stateName(std::uint16_t state);

// Published text of an error: empty for no error; the open failure carries the
// failure text of the interface when there is one.
std::string errorText(const std::optional<std::string>& interfaceError, const std::error_code& error);

} // namespace quelto::plugins::ethercat
