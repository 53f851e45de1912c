/*
 * Checks the parsers for decimal numbers, object indexes and buffer addresses by comparing tables
 * of texts with the expected optional. Unusable text has to give an empty optional, not an
 * exception or a shortened number.
 */
#include "NumberText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ethercat = quelto::plugins::ethercat;

namespace {

// std::nullopt converts to each of the optional types used in the tables below.
constexpr auto kNone = std::nullopt;

TEST(NumberText, LeadingDecimalDigits)
{
    // Reading stops at the first character that is no digit, so "2e3" gives 2 and "20.9" gives 20.
    // A number too large for the type gives none instead of its low bits: 65540 cut to 16 bits
    // would be 4, and so would 4294967300 cut to 32 bits.
    const struct {
        const char* text;
        std::optional<std::uint16_t> as16;
        std::optional<std::uint32_t> as32;
    } cases[] = {
        {"0", 0, 0},
        {"20", 20, 20},
        {"20.9", 20, 20},
        {"2e3", 2, 2},
        {"12.7E-5", 12, 12},
        {"0065535", 65535, 65535},
        {"65535", 65535, 65535},
        {"65536", kNone, 65536},
        {"65540", kNone, 65540},
        {"99999", kNone, 99999},
        {"4294967295", kNone, 4294967295u},
        {"4294967296", kNone, kNone},
        {"4294967300", kNone, kNone},
        {"18446744073709551616", kNone, kNone},
        {"-1", kNone, kNone},
        {"", kNone, kNone},
        {".5", kNone, kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ethercat::readLeadingDecimal<std::uint16_t>(c.text), c.as16) << c.text;
        EXPECT_EQ(ethercat::readLeadingDecimal<std::uint32_t>(c.text), c.as32) << c.text;
    }
}

TEST(NumberText, ObjectIndex)
{
    // The prefix has to be a lower-case "0x", while the digits may have either case. The value is
    // limited, not the number of digits: "0x0000FFFF" passes and "0x10000" does not.
    const struct {
        const char* text;
        std::optional<std::uint16_t> index;
    } cases[] = {
        {"0x6000", 0x6000}, {"0x0", 0}, {"0x1a00", 0x1A00}, {"0x1A00", 0x1A00}, {"0xFFFF", 0xFFFF},
        {"0x0000FFFF", 0xFFFF}, {"0x10000", kNone}, {"0xFFFF0", kNone}, {"0x", kNone}, {"0x60G0", kNone},
        {"6000", kNone}, {"0X6000", kNone}, {"0x 60", kNone}, {"x6000", kNone}, {"", kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ethercat::parseObjectIndex(c.text), c.index) << c.text;
    }
}

TEST(NumberText, BufferAddress)
{
    using Address = ethercat::BufferAddress;
    // The text is a hexadecimal byte offset, a dot and one bit digit from 0 to 7, with nothing
    // after it. "0x12.8" fails by range, and "0x12.34" fails by its second digit although 3 would
    // be a valid bit.
    const struct {
        const char* text;
        std::optional<Address> address;
    } cases[] = {
        {"0x0.0", Address{0, 0}}, {"0x0012.7", Address{0x12, 7}}, {"0x1A.3", Address{0x1A, 3}},
        {"0x1a.3", Address{0x1A, 3}}, {"0xFFFF.0", Address{0xFFFF, 0}}, {"0x00000001.1", Address{1, 1}},
        {"0x10000.0", kNone}, {"0x12.8", kNone}, {"0x12.9", kNone}, {"0x12.a", kNone}, {"0X12.3", kNone},
        {"0x.3", kNone}, {"0x12.", kNone}, {"12.3", kNone}, {"0x12", kNone}, {"0x1G.3", kNone},
        {"0x12:3", kNone}, {"0x12.34", kNone}, {"", kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ethercat::parseBufferAddress(c.text), c.address) << c.text;
    }
}

} // namespace
