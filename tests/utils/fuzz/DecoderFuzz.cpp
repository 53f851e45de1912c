// Any bytes as a model file: the decoder takes them or throws its error at a
// place; every value's place can be told and every number or string read as
// a duration, in memory and time linear in the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quelto/utils/json/Decoder.hpp"

namespace {

using namespace quelto::utils::json::decoder;

void visit(const Value& value) {
    if (value.location().toString().empty()) std::abort();
    if (value.isNumber() || value.isString()) {
        try {
            value.toTimeDurationInternal(std::chrono::nanoseconds(1));
        } catch (const WrappedException& error) {
            if (error.inner<Exception>() == nullptr) std::abort();
        }
    } else if (value.isArray()) {
        for (const Value& element : value.asArray()) visit(element);
    } else if (value.isObject()) {
        for (const Member& member : value.asObject()) {
            if (member.name().location().path().empty()) std::abort();
            visit(member.value());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        visit(parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json"));
    } catch (const WrappedException& error) {
        // Every syntax error knows its place.
        if (error.inner<Exception>() == nullptr) std::abort();
    }
    return 0;
}
