#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace quelto::plugins::ethercat {

// The one pending output value of an entry: written by any thread, taken by
// the cycle, each in one atomic operation on the whole cell.
template <typename T>
struct PendingOutput;

// bool: one byte holding 0 or 1; 0xFF when empty.
template <>
struct PendingOutput<bool> {
    static constexpr std::uint8_t kEmpty = 0xFF;
    std::atomic<std::uint8_t> cell{kEmpty};
};

// Integers up to 32 bits: {flag byte, value} in one word of twice the value's
// width, the value at its natural alignment; the whole word 0 when empty.
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4)
struct PendingOutput<T> {
    struct alignas(2 * sizeof(T)) Slot {
        std::uint8_t flag;
        T value;
    };
    using Word = std::conditional_t<sizeof(T) == 1, std::uint16_t,
        std::conditional_t<sizeof(T) == 2, std::uint32_t, std::uint64_t>>;
    static_assert(sizeof(Slot) == sizeof(Word));
    static constexpr Word kEmpty = 0;
    std::atomic<Word> cell{kEmpty};
};

// 64-bit integers: {flag word, value} in one double-width atomic object
// aligned to its size; both words 0 when empty.
template <typename T>
    requires(std::is_integral_v<T> && sizeof(T) == 8)
struct PendingOutput<T> {
    struct alignas(16) Slot {
        std::uint64_t flag;
        T value;
    };
    static constexpr Slot kEmpty{0, 0};
    std::atomic<Slot> cell{kEmpty};
};

// Floating point: the bit pattern, with one negative NaN standing for empty.
template <>
struct PendingOutput<float> {
    static constexpr std::uint32_t kEmpty = 0xFFC672C1u;
    std::atomic<std::uint32_t> cell{kEmpty};
};

template <>
struct PendingOutput<double> {
    static constexpr std::uint64_t kEmpty = 0xFFF7256E798672C1u;
    std::atomic<std::uint64_t> cell{kEmpty};
};

} // namespace quelto::plugins::ethercat
