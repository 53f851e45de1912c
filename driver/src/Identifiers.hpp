/*
 * Converts identifier texts into their 16 bytes at compile time and names the results for the
 * skill, its element classes and their attributes. uuidBytes is consteval, so reaching one of its
 * throw statements is a compile error and a malformed text stops the build. The constants are
 * inline and thus one object each across all sources that include them.
 */
#pragma once

#include <quelto/utils/core/Uuid.hpp>

namespace quelto::plugins::ethercat {

// The 16 stored bytes of an identifier written as its text in stored order.
consteval utils::core::Uuid::Bytes uuidBytes(const char (&text)[37])
{
    // Accepts both letter cases; for a hyphen or the terminating zero it reaches the throw.
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        throw "not a hexadecimal digit";
    };
    utils::core::Uuid::Bytes bytes{};
    std::size_t n = 0;
    // Index 36 holds the terminating zero, so text[i + 1] stays inside the array even for the last
    // character. Hyphens are skipped wherever a pair may start, but one inside a pair is rejected
    // by nibble.
    for (std::size_t i = 0; i < 36;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        // Two digits make one byte, high half first: "72" becomes 7 << 4 | 2, which is 0x72.
        bytes[n++] = static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
        i += 2;
    }
    // With the usual four hyphens, 32 digits remain and give 16 bytes; six hyphens would leave
    // only 15.
    if (n != 16) {
        throw "an identifier has 16 bytes";
    }
    return bytes;
}

namespace ids {
inline constexpr utils::core::Uuid::Bytes kSkill = uuidBytes("72efb72a-7189-4afc-9046-492d87619378");
inline constexpr utils::core::Uuid::Bytes kBusClass = uuidBytes("5dff24e5-f945-429e-874a-2505772ef592");
inline constexpr utils::core::Uuid::Bytes kDeviceClass = uuidBytes("106aec23-bc3c-4a3b-89f5-9142a90bb68f");
inline constexpr utils::core::Uuid::Bytes kModuleClass = uuidBytes("2993a3e0-a1ea-4bcd-ba11-c8eaaa552c66");
inline constexpr utils::core::Uuid::Bytes kEntryClass = uuidBytes("591a18f7-f06c-454c-be35-eacbb0a397d2");
inline constexpr utils::core::Uuid::Bytes kInterfaceAttribute = uuidBytes("62f4d61d-16fc-41fb-84b1-76b95ba432be");
inline constexpr utils::core::Uuid::Bytes kStateTextAttribute = uuidBytes("342d1608-997f-45c8-8798-618d94e9a42e");
inline constexpr utils::core::Uuid::Bytes kStateCodeAttribute = uuidBytes("2d31d0de-54d2-4ffa-a1eb-452720b3d91d");
inline constexpr utils::core::Uuid::Bytes kPositionAttribute = uuidBytes("40a50f85-c4b1-4123-b19a-10f5dd081521");
inline constexpr utils::core::Uuid::Bytes kSlotNumberAttribute = uuidBytes("ca3b8329-7a7e-4cf2-a5f6-988d8199edc2");
inline constexpr utils::core::Uuid::Bytes kIndexAttribute = uuidBytes("5634b9b5-6dbc-4f1a-a743-0a1f24b1935b");
inline constexpr utils::core::Uuid::Bytes kSubIndexAttribute = uuidBytes("527ca2a5-5913-4d39-b65f-a0e341cd4326");
inline constexpr utils::core::Uuid::Bytes kDataTypeAttribute = uuidBytes("9885b295-0e5d-4284-90b3-d8754583a704");
} // namespace ids

} // namespace quelto::plugins::ethercat
