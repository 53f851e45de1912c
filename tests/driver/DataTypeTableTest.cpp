#include "DataKinds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <typeindex>

namespace ethercat = quelto::plugins::ethercat;

namespace {

using Bytes = std::array<std::uint16_t, 8>; // image bytes by bit offset 0..7

constexpr Bytes all(std::uint16_t n) { return {n, n, n, n, n, n, n, n}; }

struct NameCase {
    const char* name;
    std::type_index type;
    unsigned bits;
    Bytes bytes;
};

const NameCase kNameCases[] = {
    {"BOOLEAN", typeid(bool), 8, all(1)},
    {"BIT", typeid(bool), 8, all(1)},
    {"BIT1", typeid(bool), 8, all(1)},
    {"BIT2", typeid(std::uint8_t), 2, {1, 1, 1, 1, 1, 1, 1, 2}},
    {"BIT3", typeid(std::uint8_t), 3, {1, 1, 1, 1, 1, 1, 2, 2}},
    {"BIT4", typeid(std::uint8_t), 4, {1, 1, 1, 1, 1, 2, 2, 2}},
    {"BIT5", typeid(std::uint8_t), 5, {1, 1, 1, 1, 2, 2, 2, 2}},
    {"BIT6", typeid(std::uint8_t), 6, {1, 1, 1, 2, 2, 2, 2, 2}},
    {"BIT7", typeid(std::uint8_t), 7, {1, 1, 2, 2, 2, 2, 2, 2}},
    {"BIT8", typeid(std::uint8_t), 8, all(1)},
    {"BYTE", typeid(std::uint8_t), 8, all(1)},
    {"UNSIGNED8", typeid(std::uint8_t), 8, all(1)},
    {"INTEGER8", typeid(std::int8_t), 8, all(1)},
    {"INTEGER16", typeid(std::int16_t), 16, all(2)},
    {"UNSIGNED16", typeid(std::uint16_t), 16, all(2)},
    {"INTEGER24", typeid(std::int32_t), 24, all(3)},
    {"UNSIGNED24", typeid(std::uint32_t), 24, all(3)},
    {"INTEGER32", typeid(std::int32_t), 32, all(4)},
    {"UNSIGNED32", typeid(std::uint32_t), 32, all(4)},
    {"INTEGER40", typeid(std::int64_t), 40, all(5)},
    {"UNSIGNED40", typeid(std::uint64_t), 40, all(5)},
    {"INTEGER48", typeid(std::int64_t), 48, all(6)},
    {"UNSIGNED48", typeid(std::uint64_t), 48, all(6)},
    {"INTEGER56", typeid(std::int64_t), 56, all(7)},
    {"UNSIGNED56", typeid(std::uint64_t), 56, all(7)},
    {"INTEGER64", typeid(std::int64_t), 64, all(8)},
    {"UNSIGNED64", typeid(std::uint64_t), 64, all(8)},
    {"REAL32", typeid(float), 32, all(4)},
    {"REAL64", typeid(double), 64, all(8)},
};

TEST(DataKinds, EveryNameGivesItsKind)
{
    ASSERT_EQ(std::size(kNameCases), ethercat::kDataTypeNames.size());
    for (const auto& c : kNameCases) {
        const auto kind = ethercat::findValueKind(c.name);
        ASSERT_TRUE(kind) << c.name;
        ethercat::visitValueKind(*kind, [&](auto k) {
            using Kind = decltype(k);
            EXPECT_EQ(std::type_index(typeid(typename Kind::Type)), c.type) << c.name;
            EXPECT_EQ(Kind::kBits, c.bits) << c.name;
            for (std::uint16_t bit = 0; bit < 8; ++bit) {
                EXPECT_EQ(Kind::imageByteCount(bit), c.bytes[bit]) << c.name << " at bit " << bit;
            }
        });
    }
}

TEST(DataKinds, NearMissNamesAreRejected)
{
    for (const char* name : {"", "bit1", "Byte", "byte", "REAL", "UNSIGNED", "INTEGER", "BIT0", "BIT9", "BIT16",
                             "UNSIGNED128", "BOOL", "BOOLEAN ", " BOOLEAN", "REAL16", "VISIBLE_STR", "OCTET_STR",
                             "UNKNOWN", "INTEGER 8"}) {
        EXPECT_FALSE(ethercat::findValueKind(name)) << name;
    }
    EXPECT_FALSE(ethercat::findValueKind(std::string_view("BIT1\0", 5)));
}

TEST(DataKinds, TwentyFiveDistinctKinds)
{
    std::array<int, ethercat::kValueKindCount> uses{};
    for (const auto& entry : ethercat::kDataTypeNames) {
        ASSERT_LT(entry.kind, uses.size()) << entry.name;
        ++uses[entry.kind];
    }
    EXPECT_EQ(ethercat::kValueKindCount, 25u);
    for (int n : uses) {
        EXPECT_GE(n, 1);
    }
}

} // namespace
