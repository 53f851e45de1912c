#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quelto::plugins::ethercat {

// The one pending output value of an entry: written by any thread, taken by
// the cycle. store replaces what the cell held; take tells whether a value
// was stored since the last take and gives the last one stored (a value
// stored after take's load waits for the next take). take is called by one
// thread at a time.
template <typename T>
struct PendingOutput;

namespace detail {

// Tags for the stores of pending values: each thread takes them in blocks of
// kWriteTagBlock from one counter, so that no two stores carry the same tag
// and a store costs no read-modify-write.
inline constexpr std::uint64_t kWriteTagBlock = 1024;
std::uint64_t takeWriteTagBlock() noexcept;

inline std::uint64_t nextWriteTag() noexcept
{
    struct Block {
        std::uint64_t next = 0;
        std::uint64_t end = 0;
    };
    static constinit thread_local Block block;
    if (block.next == block.end) {
        block.next = takeWriteTagBlock();
        block.end = block.next + kWriteTagBlock;
    }
    return block.next++;
}

} // namespace detail

// bool and integers up to 32 bits: the value's bits and the tag of its store
// in one 64-bit word, so that neither side needs a read-modify-write. The
// taker keeps the word it took last; any other word is a newer store. The
// tag is cut to the bits beside the value (32 of them for a 32-bit value): a
// store repeats the word last taken only after 2^32 stores or more since that
// one and with the same value, and then leaves only its write time unset.
template <typename T>
    requires(std::is_integral_v<T> && sizeof(T) <= 4)
struct PendingOutput<T> {
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>>;
    static constexpr unsigned kValueBits = 8 * sizeof(T);
    // Starts as taken: tags start at 1.
    std::atomic<std::uint64_t> cell{0};
    std::uint64_t taken = 0; // the taker's own

    void store(T value) noexcept
    {
        cell.store(detail::nextWriteTag() << kValueBits | std::bit_cast<Bits>(value), std::memory_order_relaxed);
    }
    bool take(T& value) noexcept
    {
        const std::uint64_t word = cell.load(std::memory_order_relaxed);
        if (word == taken) {
            return false;
        }
        taken = word;
        value = std::bit_cast<T>(static_cast<Bits>(word));
        return true;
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
