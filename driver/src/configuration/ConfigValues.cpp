/*
 * Raises configuration errors tied to a place in the JSON and reads strings from it; an empty
 * string that is not allowed fails at its own value, not at the enclosing object.
 */
#include "ConfigValues.hpp"

#include <stdexcept>

namespace quelto::plugins::ethercat {

void throwConfigError(const decoder::Location& location, const std::string& message)
{
    decoder::throwAt(location, std::runtime_error(message));
}

std::string readString(const decoder::Value& value)
{
    return std::string(value.asStringInternal());
}

std::string readNonEmptyString(const decoder::Value& value, const char* emptyMessage)
{
    std::string text = readString(value);
    if (text.empty()) {
        throwConfigError(value.location(), emptyMessage);
    }
    return text;
}

} // namespace quelto::plugins::ethercat
