/*
 * Converts between bytes of the process image and C++ values. decode and encode pick their path at
 * compile time from the type and bit width; numbers of whole bytes pass through the little-endian
 * helpers in a 64-bit carrier, while bools and bit fields are masked in place. BasicDataHandler
 * calls decode for inputs and encode for pending outputs. Nothing here checks bounds, so the
 * caller must supply an address with all the bytes the value spans.
 */
#pragma once

#include "DataKinds.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quelto::plugins::ethercat::codec {

// Values in the process image: little-endian, a bool at its bit, BIT2-BIT7 at
// any bit offset (possibly into the next byte), everything else at its byte.

template <unsigned N>
inline constexpr std::uint16_t kFieldMask = static_cast<std::uint16_t>((1u << N) - 1u);

// The low Bytes bytes of the image at `at` as an unsigned number: on a
// little-endian host one copy of the bytes, elsewhere assembled byte by byte.
template <unsigned Bytes>
std::uint64_t loadLittleEndian(const std::uint8_t* at) noexcept
{
    // Must start at zero: the copy fills only the low bytes, and the rest have to stay clear.
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, Bytes);
    } else {
        // Runs from the highest byte down: 34 12 becomes 0x12, then 0x1234.
        for (unsigned i = Bytes; i-- > 0;) {
            value = (value << 8) | at[i];
        }
    }
    return value;
}

// Writes exactly Bytes bytes and drops the higher part of value, so neighbouring values stay
// untouched.
template <unsigned Bytes>
void storeLittleEndian(std::uint8_t* at, std::uint64_t value) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, Bytes);
    } else {
        for (unsigned i = 0; i < Bytes; ++i) {
            at[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

template <typename T, unsigned N>
T decode(const std::uint8_t* at, std::uint16_t bitOffset) noexcept
{
    using Kind = ValueKind<T, N>;
    if constexpr (std::is_same_v<T, bool>) {
        return ((at[0] >> bitOffset) & 1u) != 0;
    } else if constexpr (Kind::kBitField) {
        // The second byte is read only when the field reaches it, so a field ending in the last
        // byte of the image reads nothing beyond. Three bits at offset 6 take bits 6 and 7 and bit
        // 0 of the next byte.
        const unsigned word = bitOffset + N > 8 ? at[0] | (unsigned{at[1]} << 8) : at[0];
        return static_cast<T>((word >> bitOffset) & kFieldMask<N>);
    } else if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        return std::bit_cast<T>(static_cast<Bits>(loadLittleEndian<sizeof(T)>(at)));
    } else {
        std::uint64_t raw = loadLittleEndian<N / 8>(at);
        if constexpr (std::is_signed_v<T> && N < 64) {
            // Sign-extend from bit N - 1.
            constexpr std::uint64_t sign = std::uint64_t{1} << (N - 1);
            // For 16 bits, 0xFFFE becomes 0x7FFE after the exclusive or, and subtracting 0x8000
            // wraps to the 64-bit form of -2.
            raw = (raw ^ sign) - sign;
        }
        return static_cast<T>(raw);
    }
}

template <typename T, unsigned N>
void encode(std::uint8_t* at, std::uint16_t bitOffset, T value) noexcept
{
    using Kind = ValueKind<T, N>;
    if constexpr (std::is_same_v<T, bool>) {
        const auto bit = static_cast<std::uint8_t>(1u << bitOffset);
        // Rewrites the whole byte to change one bit, so encodes that share a byte must not run at
        // the same time.
        at[0] = static_cast<std::uint8_t>(value ? at[0] | bit : at[0] & ~bit);
    } else if constexpr (Kind::kBitField) {
        const unsigned field = (unsigned{value} & kFieldMask<N>) << bitOffset;
        // Value 5 in three bits at offset 6 gives field 0x140: the first byte keeps its low six
        // bits and gains 0x40, the second changes only bit 0.
        const unsigned clear = ~(unsigned{kFieldMask<N>} << bitOffset);
        at[0] = static_cast<std::uint8_t>((at[0] & clear) | field);
        if (bitOffset + N > 8) {
            at[1] = static_cast<std::uint8_t>((at[1] & (clear >> 8)) | (field >> 8));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        storeLittleEndian<sizeof(T)>(at, std::bit_cast<Bits>(value));
    } else {
        // A negative value converts modulo 2^64, so its low bytes are already two's complement: -2
        // in 16 bits is stored as FE FF.
        storeLittleEndian<N / 8>(at, static_cast<std::uint64_t>(value));
    }
}

} // namespace quelto::plugins::ethercat::codec
