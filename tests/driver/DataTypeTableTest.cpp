/*
 * Checks how a data type name selects the handler of an entry, and what that handler then offers.
 * The first tests run dataTypeTable over known and unknown names and compare the handler's C++
 * type, its value type and the image bytes it touches. The others ask handlers for their
 * attributes and for read handles on a memory block that no cycle has written. Entries hang on a
 * detached parent, so no bus takes part.
 */
#include "DataHandler.hpp"
#include "DetachedParent.hpp"
#include "Entry.hpp"

#include <quelto/memory/Array.hpp>
#include <quelto/memory/MemoryBlock.hpp>

#include <gtest/gtest.h>

#include <array>
#include <typeindex>
#include <memory>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
using quelto::data::DataType;
using quelto::model::Attribute;

namespace {

using Bytes = std::array<std::uint16_t, 8>; // image bytes by bit offset 0..7

// For types whose byte count does not depend on the bit offset.
constexpr Bytes all(std::uint16_t n) { return {n, n, n, n, n, n, n, n}; }

// Both parameters must match. INTEGER24 and INTEGER32 are both held in an int32_t, and just the
// bit width tells their handlers apart.
template <typename T, unsigned N>
bool isKind(const ethercat::AbstractDataHandler& handler)
{
    return dynamic_cast<const ethercat::BasicDataHandler<T, N>*>(&handler) != nullptr;
}

struct NameCase {
    const char* name;
    // A type cannot be stored in a table row, so the row holds the instantiated check for it.
    bool (*isExpectedKind)(const ethercat::AbstractDataHandler&);
    const DataType* dataType;
    Bytes bytes;
};

// BIT2 to BIT7 may cross a byte boundary and need (offset + width) / 8 bytes, rounded up: BIT3 at
// offset 5 ends at bit 8 and takes 1 byte, at offset 6 it ends at bit 9 and takes 2. The other
// names take the same number of bytes at any offset, BIT8 included.
const NameCase kNameCases[] = {
    {"BOOLEAN", isKind<bool, 8>, &DataType::kBoolean, all(1)},
    {"BIT", isKind<bool, 8>, &DataType::kBoolean, all(1)},
    {"BIT1", isKind<bool, 8>, &DataType::kBoolean, all(1)},
    {"BIT2", isKind<std::uint8_t, 2>, &DataType::kInteger, {1, 1, 1, 1, 1, 1, 1, 2}},
    {"BIT3", isKind<std::uint8_t, 3>, &DataType::kInteger, {1, 1, 1, 1, 1, 1, 2, 2}},
    {"BIT4", isKind<std::uint8_t, 4>, &DataType::kInteger, {1, 1, 1, 1, 1, 2, 2, 2}},
    {"BIT5", isKind<std::uint8_t, 5>, &DataType::kInteger, {1, 1, 1, 1, 2, 2, 2, 2}},
    {"BIT6", isKind<std::uint8_t, 6>, &DataType::kInteger, {1, 1, 1, 2, 2, 2, 2, 2}},
    {"BIT7", isKind<std::uint8_t, 7>, &DataType::kInteger, {1, 1, 2, 2, 2, 2, 2, 2}},
    {"BIT8", isKind<std::uint8_t, 8>, &DataType::kInteger, all(1)},
    {"BYTE", isKind<std::uint8_t, 8>, &DataType::kInteger, all(1)},
    {"UNSIGNED8", isKind<std::uint8_t, 8>, &DataType::kInteger, all(1)},
    {"INTEGER8", isKind<std::int8_t, 8>, &DataType::kInteger, all(1)},
    {"INTEGER16", isKind<std::int16_t, 16>, &DataType::kInteger, all(2)},
    {"UNSIGNED16", isKind<std::uint16_t, 16>, &DataType::kInteger, all(2)},
    {"INTEGER24", isKind<std::int32_t, 24>, &DataType::kInteger, all(3)},
    {"UNSIGNED24", isKind<std::uint32_t, 24>, &DataType::kInteger, all(3)},
    {"INTEGER32", isKind<std::int32_t, 32>, &DataType::kInteger, all(4)},
    {"UNSIGNED32", isKind<std::uint32_t, 32>, &DataType::kInteger, all(4)},
    {"INTEGER40", isKind<std::int64_t, 40>, &DataType::kInteger, all(5)},
    {"UNSIGNED40", isKind<std::uint64_t, 40>, &DataType::kInteger, all(5)},
    {"INTEGER48", isKind<std::int64_t, 48>, &DataType::kInteger, all(6)},
    {"UNSIGNED48", isKind<std::uint64_t, 48>, &DataType::kInteger, all(6)},
    {"INTEGER56", isKind<std::int64_t, 56>, &DataType::kInteger, all(7)},
    {"UNSIGNED56", isKind<std::uint64_t, 56>, &DataType::kInteger, all(7)},
    {"INTEGER64", isKind<std::int64_t, 64>, &DataType::kInteger, all(8)},
    {"UNSIGNED64", isKind<std::uint64_t, 64>, &DataType::kInteger, all(8)},
    {"REAL32", isKind<float, 32>, &DataType::kFloatingPoint, all(4)},
    {"REAL64", isKind<double, 64>, &DataType::kFloatingPoint, all(8)},
};

// An Entry outside any tree; only its handler pointer is used.
using Detached = ethercat::test::DetachedParent;

TEST(DataTypeTable, EveryNameGivesItsKind)
{
    // Ties the rows to the driver's own list: a name added there fails here until it gets a row.
    ASSERT_EQ(std::size(kNameCases), ethercat::kDataTypeNames.size());
    Detached parent;
    for (const auto& c : kNameCases) {
        ethercat::Entry entry(parent);
        ethercat::dataTypeTable(entry, c.name);
        ASSERT_NE(entry.handler, nullptr) << c.name;
        EXPECT_TRUE(c.isExpectedKind(*entry.handler)) << c.name;
        EXPECT_EQ(entry.handler->valueDataType(), *c.dataType) << c.name;
        // The entry must report the same type as the handler it holds.
        EXPECT_EQ(entry.valueDataType(), *c.dataType) << c.name;
        for (std::uint16_t bit = 0; bit < 8; ++bit) {
            EXPECT_EQ(entry.handler->imageByteCount(bit), c.bytes[bit]) << c.name << " at bit " << bit;
        }
    }
}

// Names match exactly: case, surrounding blanks, and missing or extra characters all count. An
// unknown name is no error for dataTypeTable; it leaves the entry without a handler, which callers
// have to check.
TEST(DataTypeTable, NearMissNamesGiveNoHandlerAndDropTheOldOne)
{
    Detached parent;
    ethercat::Entry entry(parent);
    for (std::string_view name : {std::string_view(""), std::string_view("bit1"), std::string_view("Byte"),
             std::string_view("byte"), std::string_view("REAL"), std::string_view("UNSIGNED"),
             std::string_view("INTEGER"), std::string_view("BIT0"), std::string_view("BIT9"),
             std::string_view("BIT16"), std::string_view("UNSIGNED128"), std::string_view("BOOL"),
             std::string_view("BOOLEAN "), std::string_view(" BOOLEAN"), std::string_view("REAL16"),
             std::string_view("VISIBLE_STR"), std::string_view("OCTET_STR"), std::string_view("UNKNOWN"),
             std::string_view("INTEGER 8"), std::string_view("BIT1\0", 5)}) {
        // Gives the entry a handler first; otherwise a null pointer after the next call would not
        // prove that the old one was dropped.
        ethercat::dataTypeTable(entry, "REAL64");
        ASSERT_NE(entry.handler, nullptr);
        ethercat::dataTypeTable(entry, name);
        EXPECT_EQ(entry.handler, nullptr) << name;
    }
}

// 29 names share 25 kinds: BOOLEAN, BIT and BIT1 are one kind, and BIT8, BYTE and UNSIGNED8
// another, which saves two each.
TEST(DataTypeTable, TwentyFiveKindsCoverAllNames)
{
    std::array<int, ethercat::kValueKindCount> uses{};
    for (const auto& entry : ethercat::kDataTypeNames) {
        // Must come before the increment, which would otherwise write past the array for a kind
        // out of range.
        ASSERT_LT(entry.kind, uses.size()) << entry.name;
        ++uses[entry.kind];
    }
    EXPECT_EQ(ethercat::kValueKindCount, 25u);
    for (int n : uses) {
        // A kind that no name reaches would be a dead row in the table.
        EXPECT_GE(n, 1);
    }
}

// Holds a view and a pointer, not copies, so a listing is usable just as long as the attributes
// behind it exist.
struct Listed {
    std::string_view name;
    Attribute::Access access;
    const DataType* dataType;
};

// Collects attributes up to and including the one named stopAt. The callback returns true to stop,
// and forEachAttribute must pass that on as its own result; with an empty stopAt the list has to
// run to its end and return false.
std::vector<Listed> listAttributes(const ethercat::AbstractDataHandler& handler, std::uint32_t accessMode,
    std::string_view stopAt = {})
{
    std::vector<Listed> listed;
    const bool stopped = handler.forEachAttribute(
        [&](const std::shared_ptr<const Attribute>& attribute) {
            listed.push_back({attribute->name(), attribute->access(), &attribute->dataType()});
            return attribute->name() == stopAt;
        },
        accessMode);
    EXPECT_EQ(stopped, !stopAt.empty());
    return listed;
}

// The access mode changes the access of the value attribute and nothing else in the list: mode 1
// gives a read-only value, mode 3 a writable one. The order is fixed as change time, write time,
// value.
TEST(DataHandler, AttributeListFollowsTheAccessMode)
{
    Detached parent;
    const struct {
        const char* dataType;
        std::uint32_t accessMode;
        Attribute::Access valueAccess;
        const DataType* valueType;
    } cases[] = {
        {"REAL32", 1, Attribute::Access::kReadOnly, &DataType::kFloatingPoint},
        {"REAL32", 3, Attribute::Access::kReadWrite, &DataType::kFloatingPoint},
        {"BIT3", 1, Attribute::Access::kReadOnly, &DataType::kInteger},
        {"BIT", 3, Attribute::Access::kReadWrite, &DataType::kBoolean},
    };
    for (const auto& c : cases) {
        ethercat::Entry entry(parent);
        ethercat::dataTypeTable(entry, c.dataType);
        const auto listed = listAttributes(*entry.handler, c.accessMode);
        // Fatal, because the lines below index three elements.
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].name, Attribute::kChangeTime.name());
        EXPECT_EQ(listed[1].name, Attribute::kWriteTime.name());
        EXPECT_EQ(listed[2].name, Attribute::kValue.name());
        EXPECT_EQ(listed[2].access, c.valueAccess) << c.dataType;
        EXPECT_EQ(*listed[2].dataType, *c.valueType) << c.dataType;
    }
    ethercat::Entry entry(parent);
    ethercat::dataTypeTable(entry, "UNSIGNED16");
    EXPECT_EQ(listAttributes(*entry.handler, 3, Attribute::kWriteTime.name()).size(), 2u)
        << "a function that stops at the write time never sees the value";
}

// Equality of attributes is not transitive: both value attributes equal the general value role,
// yet they differ from each other. Code that looks for the value should therefore compare with
// Attribute::kValue.
TEST(DataHandler, ValueAttributesPlayTheValueRole)
{
    using Handler = ethercat::BasicDataHandler<std::int32_t, 24>;
    EXPECT_TRUE(Handler::readOnlyValueAttribute == Attribute::kValue);
    EXPECT_TRUE(Handler::readWriteValueAttribute == Attribute::kValue);
    EXPECT_EQ(Handler::readOnlyValueAttribute.uuid(), Attribute::kValue.uuid());
    EXPECT_FALSE(Handler::readOnlyValueAttribute == Handler::readWriteValueAttribute);
    using Real = ethercat::BasicDataHandler<float, 32>;
    // The data type counts as well: read-only values of different types are not equal.
    EXPECT_FALSE(Handler::readOnlyValueAttribute == Real::readOnlyValueAttribute);
}

// Order matters here: the handlers first add their records to the layout, then the block is built
// from the finished layout and created, and after that handles can be made.
TEST(DataHandler, ReadHandlesBeforeAnyCycleReadZeroAndNever)
{
    Detached parent;
    quelto::memory::Array layout;
    layout.appendElement(3, 1); // something before, so that no record starts at 0
    std::vector<std::unique_ptr<ethercat::Entry>> entries;
    for (const char* name : {"BOOLEAN", "BIT4", "INTEGER24", "UNSIGNED64", "REAL32", "REAL64"}) {
        entries.push_back(std::make_unique<ethercat::Entry>(parent));
        ethercat::dataTypeTable(*entries.back(), name);
        // Each handler reserves its own record, so several can share one layout.
        entries.back()->handler->prepareMemory(layout);
    }
    quelto::memory::MemoryBlock<quelto::memory::Array> block(layout);
    block.create(quelto::memory::memoryResources::data());

    using quelto::data::Value;
    // The entry numbers are positions in the name list above. The handle reports the stored C++
    // type, whereas the sample widens it: a uint8_t arrives as a 64-bit unsigned value, a float as
    // a double.
    const struct {
        std::size_t entry;
        std::type_index valueType;
        Value zero;
    } cases[] = {
        {0, typeid(bool), Value(false)}, {1, typeid(std::uint8_t), Value(std::uint64_t{0})},
        {2, typeid(std::int32_t), Value(std::int64_t{0})}, {3, typeid(std::uint64_t), Value(std::uint64_t{0})},
        {4, typeid(float), Value(0.0)}, {5, typeid(double), Value(0.0)},
    };
    for (const auto& c : cases) {
        const auto& handler = *entries[c.entry]->handler;
        // Any attribute that plays the value role reaches the value.
        const Attribute value{Attribute::kValue, Attribute::Access::kReadWrite, handler.valueDataType()};
        const auto valueHandle = handler.makeReadHandle(value, block);
        ASSERT_TRUE(valueHandle) << c.entry;
        EXPECT_EQ(std::type_index(valueHandle->typeId()), c.valueType) << c.entry;
        const auto sample = valueHandle->sample();
        ASSERT_TRUE(sample) << c.entry;
        EXPECT_TRUE(sample->value == c.zero) << c.entry;
        EXPECT_EQ(sample->time, quelto::kNever) << "the first version is committed at never";

        // The time attributes are read directly as time points, whatever the type of the value.
        for (const Attribute* time : {&Attribute::kChangeTime, &Attribute::kWriteTime}) {
            const auto timeHandle = handler.makeReadHandle(*time, block);
            ASSERT_TRUE(timeHandle) << c.entry << " " << time->name();
            EXPECT_EQ(timeHandle->read<quelto::TimePoint>(), quelto::kNever) << c.entry << " " << time->name();
        }
        // Attributes the handler does not offer give an empty handle instead of an exception.
        EXPECT_FALSE(handler.makeReadHandle(Attribute::kUpdateTime, block)) << c.entry;
        EXPECT_FALSE(handler.makeReadHandle(Attribute::kQuality, block)) << c.entry;
    }
}

} // namespace
