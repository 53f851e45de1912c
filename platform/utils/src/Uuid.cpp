/*
 * Creates random identifiers and converts them to and from text. toString and fromString walk the
 * bytes in the same order and place dashes before bytes 4, 6, 8 and 10, so each reads what the
 * other writes.
 */
#include "quelto/utils/core/Uuid.hpp"

#include <random>

namespace quelto::utils::core {

Uuid Uuid::create() {
    // One random engine per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 engine = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    Bytes bytes;
    for (std::size_t i = 0; i < 16; i += 8) {
        std::uint64_t r = engine();
        // Takes the low byte first; two rounds of eight fill all 16 bytes.
        for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xAB turns into 0x4B, and 0xFF into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return fromRawData(bytes);
}

BasicFixedString<char, 36> Uuid::toString() const noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    char text[36];
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[pos++] = '-';
        text[pos++] = digits[bytes_[i] >> 4];
        text[pos++] = digits[bytes_[i] & 0x0F];
    }
    // text has no terminator, so the length is given explicitly.
    return BasicFixedString<char, 36>(std::string_view(text, 36));
}

std::optional<Uuid> Uuid::fromString(std::string_view text) noexcept {
    // This check keeps every later index in range: 32 digits and 4 dashes are exactly 36
    // characters.
    if (text.size() != 36) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos++] != '-') return std::nullopt;
        }
        int hi = nibble(text[pos++]);
        int lo = nibble(text[pos++]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return fromRawData(bytes);
}

}  // namespace quelto::utils::core
