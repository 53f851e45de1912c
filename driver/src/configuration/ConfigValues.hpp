#pragma once

#include "NumberText.hpp"

#include <quelto/utils/json/Decoder.hpp>

#include <string>

namespace quelto::plugins::ethercat {

namespace decoder = quelto::utils::json::decoder;

// Throws a configuration error with the message at the location (a plain
// std::runtime_error where the location is unknown).
[[noreturn]] void throwConfigError(const decoder::Location& location, const std::string& message);

// A number read by its leading decimal digits; the decoder's range error at the
// value when no digit leads or the value does not fit.
template <typename Unsigned>
Unsigned readNumber(const decoder::Value& value)
{
    const auto number = readLeadingDecimal<Unsigned>(value.parseNumberString());
    if (!number) {
        value.throwRangeError();
    }
    return *number;
}

// A number of at most max; above it, the message at the value.
template <typename Unsigned>
Unsigned readNumberAtMost(const decoder::Value& value, Unsigned max, const char* message)
{
    const auto number = readNumber<Unsigned>(value);
    if (number > max) {
        throwConfigError(value.location(), message);
    }
    return number;
}

std::string readString(const decoder::Value& value);

// A string that must not be empty; an empty one gives the message at the value.
std::string readNonEmptyString(const decoder::Value& value, const char* emptyMessage);

} // namespace quelto::plugins::ethercat
