/*
 * Parses the hexadecimal texts of the entry configuration, an object index and a byte.bit address,
 * without throwing: malformed text gives an empty result, which Entry::loadConfig turns into an
 * error at the value. Both parsers check the frame of the text first and leave the digits to
 * parseHexDigits.
 */
#include "NumberText.hpp"

namespace quelto::plugins::ethercat {

namespace {

constexpr int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// At least one digit, all hexadecimal; a further digit is taken only while the
// value stays below 0x1000, so the result never exceeds 0xFFFF.
std::optional<std::uint16_t> parseHexDigits(std::string_view digits) noexcept
{
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (char c : digits) {
        const int digit = hexDigitValue(c);
        // "12345" stops at the 5, because 0x1234 is already too large to shift; leading zeros do
        // not count against the limit.
        if (digit < 0 || value >= 0x1000) {
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

constexpr std::string_view kHexPrefix = "0x";

} // namespace

std::optional<std::uint16_t> parseObjectIndex(std::string_view text) noexcept
{
    if (text.size() < 3 || !text.starts_with(kHexPrefix)) {
        return std::nullopt;
    }
    return parseHexDigits(text.substr(kHexPrefix.size()));
}

std::optional<BufferAddress> parseBufferAddress(std::string_view text) noexcept
{
    // The shortest valid text is "0x0.0". The length is tested first, which keeps the index of the
    // dot within the text.
    if (text.size() < 5 || !text.starts_with(kHexPrefix) || text[text.size() - 2] != '.') {
        return std::nullopt;
    }
    const char bit = text.back();
    if (bit < '0' || bit > '7') {
        return std::nullopt;
    }
    // Drops the prefix and the last two characters: "0x1A.3" leaves "1A".
    const auto byteOffset = parseHexDigits(text.substr(kHexPrefix.size(), text.size() - kHexPrefix.size() - 2));
    if (!byteOffset) {
        return std::nullopt;
    }
    return BufferAddress{*byteOffset, static_cast<std::uint16_t>(bit - '0')};
}

} // namespace quelto::plugins::ethercat
