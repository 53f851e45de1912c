#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quelto::plugins::ethercat {

// The one pending output value of an entry: written by any thread, taken by
// the cycle, each in one atomic operation on the whole cell. store replaces
// what the cell held; take empties it and tells whether a value was pending
// (an empty cell is seen with a load alone; a value stored after that load
// waits for the next take).
template <typename T>
struct PendingOutput;

// bool: one byte holding 0 or 1; 0xFF when empty.
template <>
struct PendingOutput<bool> {
    static constexpr std::uint8_t kEmpty = 0xFF;
    std::atomic<std::uint8_t> cell{kEmpty};

    void store(bool value) noexcept { cell.store(value ? 1 : 0, std::memory_order_relaxed); }
    bool take(bool& value) noexcept
    {
        if (cell.load(std::memory_order_relaxed) == kEmpty) {
            return false;
        }
        const std::uint8_t taken = cell.exchange(kEmpty, std::memory_order_relaxed);
        value = taken != 0;
        return taken != kEmpty;
    }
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

    void store(T value) noexcept
    {
        // Built byte by byte so that the padding of Slot is a defined zero.
        unsigned char bytes[sizeof(Word)]{};
        bytes[offsetof(Slot, flag)] = 1;
        std::memcpy(bytes + offsetof(Slot, value), &value, sizeof(T));
        cell.store(std::bit_cast<Word>(bytes), std::memory_order_relaxed);
    }
    bool take(T& value) noexcept
    {
        if (cell.load(std::memory_order_relaxed) == kEmpty) {
            return false;
        }
        const Word taken = cell.exchange(kEmpty, std::memory_order_relaxed);
        unsigned char bytes[sizeof(Word)];
        std::memcpy(bytes, &taken, sizeof(Word));
        std::memcpy(&value, bytes + offsetof(Slot, value), sizeof(T));
        return bytes[offsetof(Slot, flag)] != 0;
    }
};

// 64-bit integers: {flag word, value} in one double-width atomic object
// aligned to its size; both words 0 when empty. Store and exchange are
// compare-and-swap loops on the two words.
template <typename T>
    requires(std::is_integral_v<T> && sizeof(T) == 8)
struct PendingOutput<T> {
    struct alignas(16) Slot {
        std::uint64_t flag;
        T value;
    };
    static constexpr Slot kEmpty{0, 0};
    std::atomic<Slot> cell{kEmpty};

    void store(T value) noexcept { swap(Slot{1, value}); }
    bool take(T& value) noexcept
    {
        const Slot taken = swap(kEmpty);
        value = taken.value;
        return taken.flag != 0;
    }

private:
    Slot swap(Slot desired) noexcept
    {
        Slot expected = kEmpty;
        while (!cell.compare_exchange_weak(expected, desired, std::memory_order_relaxed)) {
        }
        return expected;
    }
};

// Floating point: the bit pattern, with one negative NaN standing for empty. A
// written value with exactly that pattern is kept as the same NaN, positive.
template <typename F, typename Bits, Bits kEmptyPattern>
struct FloatPendingOutput {
    static constexpr Bits kEmpty = kEmptyPattern;
    static constexpr Bits kSignBit = Bits{1} << (8 * sizeof(Bits) - 1);
    std::atomic<Bits> cell{kEmpty};

    void store(F value) noexcept
    {
        Bits bits = std::bit_cast<Bits>(value);
        if (bits == kEmpty) {
            bits &= ~kSignBit;
        }
        cell.store(bits, std::memory_order_relaxed);
    }
    bool take(F& value) noexcept
    {
        if (cell.load(std::memory_order_relaxed) == kEmpty) {
            return false;
        }
        const Bits taken = cell.exchange(kEmpty, std::memory_order_relaxed);
        value = std::bit_cast<F>(taken);
        return taken != kEmpty;
    }
};

template <>
struct PendingOutput<float> : FloatPendingOutput<float, std::uint32_t, 0xFFC672C1u> {};

template <>
struct PendingOutput<double> : FloatPendingOutput<double, std::uint64_t, 0xFFF7256E798672C1u> {};

} // namespace quelto::plugins::ethercat
