// Any text as an element-path key: parsed or refused with its exception.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "generator/AppException.hpp"
#include "generator/PrimaryKey.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const PrimaryKey key(std::string_view(reinterpret_cast<const char*>(data), size));
        key.child("x").ids();
    } catch (const PrimaryKeyException&) {
    }
    return 0;
}
