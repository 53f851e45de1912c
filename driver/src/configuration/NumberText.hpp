#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quelto::plugins::ethercat {

// Reads the decimal digits at the start of a number's text and ignores the
// rest (a fraction or an exponent). Empty when no digit leads or the value does
// not fit the type.
template <typename Unsigned>
constexpr std::optional<Unsigned> readLeadingDecimal(std::string_view text) noexcept
{
    static_assert(std::numeric_limits<Unsigned>::is_integer && !std::numeric_limits<Unsigned>::is_signed);
    constexpr Unsigned kMax = std::numeric_limits<Unsigned>::max();
    constexpr Unsigned kMaxTen = kMax / 10;
    constexpr unsigned kMaxLastDigit = kMax % 10;

    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    Unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const auto digit = static_cast<unsigned>(c - '0');
        if (value > kMaxTen || (value == kMaxTen && digit > kMaxLastDigit)) {
            return std::nullopt;
        }
        value = static_cast<Unsigned>(value * 10 + digit);
    }
    return value;
}

struct BufferAddress {
    std::uint16_t byteOffset = 0;
    std::uint16_t bitOffset = 0;

    friend bool operator==(const BufferAddress&, const BufferAddress&) = default;
};

// "0x" and hexadecimal digits of a value that fits 16 bits.
std::optional<std::uint16_t> parseObjectIndex(std::string_view text) noexcept;

// "0x", hexadecimal digits of the byte offset (16 bits), ".", and the bit number 0 to 7.
std::optional<BufferAddress> parseBufferAddress(std::string_view text) noexcept;

} // namespace quelto::plugins::ethercat
