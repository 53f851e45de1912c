#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quelto/utils/core/BasicFixedString.hpp"

namespace quelto::utils::core {

// A 16-byte identifier. Its text is the RFC 4122 form of the stored bytes in
// stored order, lower-case hexadecimal: xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() noexcept = default;

    static constexpr Uuid fromRawData(const std::uint8_t (&bytes)[16]) noexcept {
        Uuid u;
        for (std::size_t i = 0; i < 16; ++i) u.bytes_[i] = bytes[i];
        return u;
    }
    static constexpr Uuid fromRawData(const Bytes& bytes) noexcept {
        Uuid u;
        u.bytes_ = bytes;
        return u;
    }

    // A new random identifier (version 4, variant 1).
    static Uuid create();

    // Parses the 36-character text form (either letter case); empty on bad text.
    static std::optional<Uuid> fromString(std::string_view text) noexcept;

    BasicFixedString<char, 36> toString() const noexcept;

    constexpr const Bytes& rawData() const noexcept { return bytes_; }
    constexpr bool isNull() const noexcept {
        for (auto b : bytes_)
            if (b != 0) return false;
        return true;
    }

    friend constexpr bool operator==(const Uuid& a, const Uuid& b) noexcept { return a.bytes_ == b.bytes_; }

private:
    Bytes bytes_{};
};

}  // namespace quelto::utils::core
