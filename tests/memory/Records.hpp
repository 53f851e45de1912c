#pragma once

// Small records for the data-memory tests, shaped like the ones a bus publishes.

#include <cstdint>
#include <cstring>
#include <string>

#include "quelto/Time.hpp"
#include "quelto/memory/Array.hpp"

namespace quelto::memory::test {

inline TimePoint at(std::int64_t ticks) { return TimePoint(Duration(ticks)); }

struct StateRecord {
    bool deviceState = false;
    std::string stateName = "Not Started";
    std::uint16_t state = 0;
    std::string errorText = "the network interface has not been opened yet";
    TimePoint updateTime = kNever;
};

// A record whose initial state is "all bytes zero, then the time never",
// copied as bytes.
struct ValueRecord {
    std::int32_t value;
    TimePoint changeTime;
};

inline constexpr Array::ElementOperations kValueOperations{
        [](void* p) {
            std::memset(p, 0, sizeof(ValueRecord));
            static_cast<ValueRecord*>(p)->changeTime = kNever;
        },
        [](void* dst, const void* src) { std::memcpy(dst, src, sizeof(ValueRecord)); },
        [](void*) noexcept {},
        true,
};

// A layout of one StateRecord followed by `values` ValueRecords.
struct Layout {
    Array array;
    Array::Handle state;
    Array::Handle values;

    explicit Layout(int valueCount) {
        state = array.appendElement(sizeof(StateRecord), alignof(StateRecord));
        array.registerElement<StateRecord>(state);
        values = array.appendElement(valueCount * sizeof(ValueRecord), alignof(ValueRecord));
        for (int i = 0; i < valueCount; ++i)
            array.registerElement(value(i), sizeof(ValueRecord), kValueOperations);
    }
    Array::Handle value(int i) const { return values + i * sizeof(ValueRecord); }
};

}  // namespace quelto::memory::test
