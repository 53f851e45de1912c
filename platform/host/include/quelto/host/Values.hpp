#pragma once

// Values between the console and the data handles.

#include <string>
#include <system_error>

#include "quelto/data/ReadHandle.hpp"
#include "quelto/data/WriteHandle.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace quelto::host {

// The handle's current value as text.
std::string readText(const data::ReadHandle& handle);

// Writes a JSON value through the handle: a boolean, an integer (signed or
// unsigned 64-bit), another number (as double) or a string.
std::error_code writeValue(data::WriteHandle& handle, const utils::json::decoder::Value& value);

}  // namespace quelto::host
