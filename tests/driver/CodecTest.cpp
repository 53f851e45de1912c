/*
 * Checks how values pass between a raw byte image and an entry's handler, in both directions and
 * down to single bits. Slot sets up one entry with a memory block of its own. Decoding tests call
 * read() and then look at the value and change time; encoding tests queue a value, let
 * writeOutput() put it into an image and compare the bytes. A queued value waits in the handler
 * until the next writeOutput(), so the order of these calls decides what is sent. All times are
 * passed in by the tests, which makes the expected stamps exact.
 */
#include "DataHandler.hpp"
#include "DetachedParent.hpp"
#include "Entry.hpp"

#include <quelto/memory/Array.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/memory/WriteSentinel.hpp>

#include <gtest/gtest.h>

#include <thread>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
namespace memory = quelto::memory;
using quelto::Duration;
using quelto::TimePoint;
using quelto::data::Value;
using quelto::model::Attribute;

namespace {

using Detached = ethercat::test::DetachedParent;

using Image = std::array<std::uint8_t, 10>;

// One entry of the given data type, laid out in a block of its own.
struct Slot {
    // The order counts: dataTypeTable() gives the entry its handler, the handler then prepares the
    // layout, and the block can be created only once that layout is complete.
    explicit Slot(const char* dataType)
    {
        ethercat::dataTypeTable(entry, dataType);
        entry.handler->prepareMemory(layout);
        block.create(memory::memoryResources::data());
    }

    ethercat::AbstractDataHandler& handler() { return *entry.handler; }

    // T and N must match the handler type chosen for the data type, or the cast to a reference
    // throws std::bad_cast and the test fails. BIT1, for example, is reached with bool and 8, not
    // with a width of 1.
    template <typename T, unsigned N>
    void queue(T value)
    {
        dynamic_cast<ethercat::BasicDataHandler<T, N>&>(handler()).queueOutput(value);
    }

    // Stands for one cycle with inputs: the handler writes through the sentinel, and the commit
    // uses the same time that the handler was given.
    void read(const std::uint8_t* image, std::uint16_t bitOffset, TimePoint time)
    {
        memory::WriteSentinel<memory::Array> sentinel(block);
        handler().readInput(time, image, bitOffset, sentinel);
        sentinel.commit(time);
    }

    // Stands for a cycle without inputs: no image is passed, so the handler has nothing to decode
    // and the committed time is separate from the change time it carries.
    void carry(TimePoint time)
    {
        memory::WriteSentinel<memory::Array> sentinel(block);
        handler().carryChangeTime(sentinel);
        sentinel.commit(time);
    }

    // The attribute is built on the spot because its type comes from the handler and so depends on
    // the slot's data type.
    Value value()
    {
        const Attribute attribute{Attribute::kValue, Attribute::Access::kReadOnly, handler().valueDataType()};
        return handler().makeReadHandle(attribute, block)->sample()->value;
    }

    TimePoint time(const Attribute& attribute)
    {
        return *handler().makeReadHandle(attribute, block)->read<TimePoint>();
    }

    // Declaration order matters: entry is constructed from parent and block from layout, so each
    // must follow the member it uses. Destruction then runs the other way round.
    Detached parent;
    ethercat::Entry entry{parent};
    memory::Array layout;
    memory::MemoryBlock<memory::Array> block{layout};
};

const TimePoint kT1{Duration(1'000)};
const TimePoint kT2{Duration(2'000)};

// These two pick the signed or unsigned reading of an expected integer. The byte 0xFE is i(-2) as
// INTEGER8 but u(254) as UNSIGNED8.
Value i(std::int64_t v) { return Value(v); }
Value u(std::uint64_t v) { return Value(v); }

TEST(Codec, DecodesEveryKindFromTheImage)
{
    // Bits count from the lowest one and may cross into the next byte: BIT3 at bit 6 of 0x40, 0x01
    // is 0x0140 shifted right by 6 and masked with 7, which is 5. Kinds of a full byte or more
    // ignore the bit offset, as BIT8 at 5 and INTEGER16 at 3 show; BOOLEAN does use it. Odd widths
    // are sign-extended from their own top bit, so 0x00, 0x00, 0x80 as INTEGER24 is -8388608, and
    // the extra bytes after a field must not leak into it.
    const struct {
        const char* dataType;
        Image image;
        std::uint16_t bitOffset;
        Value expected;
    } cases[] = {
        {"BOOLEAN", {0x80}, 7, Value(true)},
        {"BIT", {0x7F}, 7, Value(false)},
        {"BIT1", {0x04}, 2, Value(true)},
        {"BIT3", {0x40, 0x01}, 6, u(5)},
        {"BIT2", {0x80, 0x01}, 7, u(3)},
        {"BIT2", {0x80, 0x01}, 6, u(2)},
        {"BIT7", {0xFF, 0xFF}, 1, u(127)},
        {"BIT4", {0xA5, 0xFF}, 4, u(0xA)},
        {"BIT8", {0x81}, 5, u(0x81)},
        {"UNSIGNED8", {0xFE}, 0, u(254)},
        {"INTEGER8", {0xFE}, 0, i(-2)},
        {"INTEGER16", {0x34, 0x12}, 3, i(0x1234)},
        {"INTEGER16", {0x00, 0x80}, 0, i(-32768)},
        {"UNSIGNED16", {0xFF, 0xFF}, 0, u(65535)},
        {"INTEGER24", {0xFF, 0xFF, 0xFF, 0x12}, 0, i(-1)},
        {"INTEGER24", {0x00, 0x00, 0x80}, 0, i(-8388608)},
        {"INTEGER24", {0xFF, 0xFF, 0x7F, 0xFF}, 0, i(8388607)},
        {"UNSIGNED24", {0xFF, 0xFF, 0xFF, 0xFF}, 0, u(16777215)},
        {"INTEGER32", {0xFE, 0xFF, 0xFF, 0xFF}, 0, i(-2)},
        {"UNSIGNED32", {0x78, 0x56, 0x34, 0x12}, 0, u(0x12345678)},
        {"INTEGER40", {0x00, 0x00, 0x00, 0x00, 0x80}, 0, i(-(std::int64_t{1} << 39))},
        {"UNSIGNED40", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, u(0xFFFFFFFFFF)},
        {"INTEGER48", {0x01, 0, 0, 0, 0, 0x80, 0xFF}, 0, i(-(std::int64_t{1} << 47) + 1)},
        {"UNSIGNED48", {1, 2, 3, 4, 5, 6, 7}, 0, u(0x060504030201)},
        {"INTEGER56", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0, i(-1)},
        {"UNSIGNED56", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, u(0xFFFFFFFFFFFFFF)},
        {"INTEGER64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, i(-1)},
        {"UNSIGNED64", {1, 2, 3, 4, 5, 6, 7, 8}, 0, u(0x0807060504030201)},
        {"REAL32", {0x00, 0x00, 0xC0, 0x3F}, 0, Value(1.5)},
        {"REAL64", {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, 0, Value(-2.5)},
    };
    for (const auto& c : cases) {
        Slot slot(c.dataType);
        slot.read(c.image.data(), c.bitOffset, kT1);
        EXPECT_TRUE(slot.value() == c.expected) << c.dataType << " at bit " << c.bitOffset;
        EXPECT_EQ(slot.time(Attribute::kChangeTime), kT1) << c.dataType;
    }
}

// A plain function pointer lets rows with different T and N share one table; each row names its
// own instance of queueValue or queuePattern.
struct EncodeCase {
    const char* dataType;
    std::uint16_t bitOffset;
    Image before;
    Image after;
    void (*write)(Slot&);
};

// The cast goes to the carrier type T, not to N bits. For BIT2 the value 255 is still 255 when
// queued, so cutting it down to 3 is left to the codec.
template <typename T, unsigned N, auto kValue>
void queueValue(Slot& slot)
{
    slot.queue<T, N>(static_cast<T>(kValue));
}

// Passing the bits instead of a number fixes the sign and payload of a NaN exactly, which a
// floating-point literal could not express.
template <typename F, typename Bits, Bits kPattern>
void queuePattern(Slot& slot)
{
    slot.queue<F, sizeof(F) * 8>(std::bit_cast<F>(kPattern));
}

TEST(Codec, EncodesOnlyTheFieldsBits)
{
    // The bytes before and after show that neighbouring bits survive. BIT3 at bit 6 with value 2
    // clears mask 0x01C0 in 0xFFFF and sets 0x0080, giving 0xFEBF, stored as 0xBF, 0xFE. Values
    // too large for the field lose their high bits: 16777216 is 2 to the power of 24, so
    // UNSIGNED24 sends three zero bytes, and the 0xAA behind them stays.
    const EncodeCase cases[] = {
        {"BIT3", 6, {0xFF, 0xFF, 0xFF}, {0xBF, 0xFE, 0xFF}, queueValue<std::uint8_t, 3, 2>},
        {"BIT3", 6, {0x00, 0x00}, {0x80, 0x00}, queueValue<std::uint8_t, 3, 2>},
        {"BIT2", 0, {0xF0}, {0xF3}, queueValue<std::uint8_t, 2, 255>},
        {"BIT5", 0, {0x00}, {0x1F}, queueValue<std::uint8_t, 5, 255>},
        {"BIT5", 5, {0x00, 0x00}, {0x40, 0x01}, queueValue<std::uint8_t, 5, 0x0A>},
        {"BIT1", 7, {0x00}, {0x80}, queueValue<bool, 8, true>},
        {"BOOLEAN", 7, {0xFF}, {0x7F}, queueValue<bool, 8, false>},
        {"BYTE", 5, {0x00, 0xAA}, {0x81, 0xAA}, queueValue<std::uint8_t, 8, 0x81>},
        {"INTEGER8", 0, {0x00}, {0x80}, queueValue<std::int8_t, 8, -128>},
        {"INTEGER16", 3, {0, 0, 0xAA}, {0x34, 0x12, 0xAA}, queueValue<std::int16_t, 16, 0x1234>},
        {"INTEGER24", 0, {0, 0, 0, 0xAA}, {0xFE, 0xFF, 0xFF, 0xAA}, queueValue<std::int32_t, 24, -2>},
        {"UNSIGNED24", 0, {0xAA, 0xAA, 0xAA, 0xAA}, {0, 0, 0, 0xAA}, queueValue<std::uint32_t, 24, 16777216>},
        {"UNSIGNED32", 0, {}, {0x78, 0x56, 0x34, 0x12}, queueValue<std::uint32_t, 32, 0x12345678>},
        {"INTEGER40", 0, {0, 0, 0, 0, 0, 0xAA}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
            queueValue<std::int64_t, 40, -1>},
        {"UNSIGNED48", 0, {0, 0, 0, 0, 0, 0, 0xAA}, {1, 2, 3, 4, 5, 6, 0xAA},
            queueValue<std::uint64_t, 48, 0x0807060504030201>},
        {"INTEGER56", 0, {}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}, queueValue<std::int64_t, 56, -2>},
        {"UNSIGNED64", 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}, queueValue<std::uint64_t, 64, 0x0807060504030201>},
        {"REAL32", 0, {}, {0x00, 0x00, 0xC0, 0x3F}, queuePattern<float, std::uint32_t, 0x3FC00000u>},  // 1.5,
        {"REAL64", 0, {}, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, queuePattern<double, std::uint64_t, 0xC004000000000000u>},  // -2.5,
        // The NaN that marks an empty cell is sent positive; every other NaN as written.
        {"REAL32", 0, {}, {0xC1, 0x72, 0xC6, 0x7F}, queuePattern<float, std::uint32_t, 0xFFC672C1u>},
        {"REAL32", 0, {}, {0xC2, 0x72, 0xC6, 0xFF}, queuePattern<float, std::uint32_t, 0xFFC672C2u>},
        {"REAL64", 0, {}, {0xC1, 0x72, 0x86, 0x79, 0x6E, 0x25, 0xF7, 0x7F},
            queuePattern<double, std::uint64_t, 0xFFF7256E798672C1u>},
        {"REAL64", 0, {}, {0, 0, 0, 0, 0, 0, 0xF0, 0xFF},
            queuePattern<double, std::uint64_t, 0xFFF0000000000000u>},
    };
    for (const auto& c : cases) {
        Slot slot(c.dataType);
        Image image = c.before;
        c.write(slot);
        slot.handler().writeOutput(kT1, image.data(), c.bitOffset);
        EXPECT_EQ(image, c.after) << c.dataType << " at bit " << c.bitOffset;
        // The write time can be read right after writeOutput(), with no sentinel or commit in
        // between.
        EXPECT_EQ(slot.time(Attribute::kWriteTime), kT1) << c.dataType;
    }
}

TEST(Codec, OnlyTheLastOfTwoWritesIsSentAndOnce)
{
    Slot slot("UNSIGNED16");
    Image image{};
    slot.queue<std::uint16_t, 16>(1);
    slot.queue<std::uint16_t, 16>(0x0302);
    slot.handler().writeOutput(kT1, image.data(), 0);
    EXPECT_EQ(image, (Image{0x02, 0x03}));
    // Clearing the image makes a second send visible; otherwise the bytes left from the first one
    // would look the same.
    image = {};
    slot.handler().writeOutput(kT2, image.data(), 0);
    EXPECT_EQ(image, Image{}) << "nothing is left pending";
    EXPECT_EQ(slot.time(Attribute::kWriteTime), kT1);
}

// A write of the value sent last, from this thread or another, is sent again with its own write time.
TEST(Codec, TheSameValueWrittenAgainIsSentAgain)
{
    for (const char* dataType : {"BOOLEAN", "BIT3", "INTEGER8", "UNSIGNED16", "INTEGER24", "UNSIGNED32", "INTEGER64",
             "REAL32", "REAL64"}) {
        Slot slot(dataType);
        // The data type is only known at run time, so the visitor supplies the matching T and N.
        // The value 1 is non-zero in every listed kind, which lets the checks below tell a sent
        // image from a cleared one.
        const auto queueOne = [&] {
            ethercat::visitValueKind(*ethercat::findValueKind(dataType),
                [&]<typename T, unsigned N>(ethercat::ValueKind<T, N>) { slot.queue<T, N>(static_cast<T>(1)); });
        };
        Image image{};
        const TimePoint times[] = {kT1, kT2, kT2 + Duration(1)};
        for (std::size_t i = 0; i < std::size(times); ++i) {
            if (i == 2) {
                // The join ends the other thread before writeOutput() runs, so this covers a
                // change of writing thread, not a race.
                std::thread(queueOne).join();
            } else {
                queueOne();
            }
            image = {};
            slot.handler().writeOutput(times[i], image.data(), 0);
            EXPECT_NE(image, Image{}) << dataType << ", write " << i;
            EXPECT_EQ(slot.time(Attribute::kWriteTime), times[i]) << dataType << ", write " << i;
        }
        image = {};
        slot.handler().writeOutput(kT2 + Duration(2), image.data(), 0);
        EXPECT_EQ(image, Image{}) << dataType << ": nothing is left pending";
        EXPECT_EQ(slot.time(Attribute::kWriteTime), times[2]) << dataType;
    }
}

TEST(Codec, AnOutputNeverWrittenLeavesTheImageAndTheWriteTime)
{
    for (const char* dataType : {"BOOLEAN", "BIT3", "INTEGER8", "UNSIGNED24", "INTEGER64", "REAL32", "REAL64"}) {
        Slot slot(dataType);
        Image image;
        // The fill has both set and clear bits. Bit 3 is set, so a BOOLEAN wrongly sent as false
        // would turn 0x5A into 0x52.
        image.fill(0x5A);
        slot.handler().writeOutput(kT1, image.data(), 3);
        Image untouched;
        untouched.fill(0x5A);
        EXPECT_EQ(image, untouched) << dataType;
        EXPECT_EQ(slot.time(Attribute::kWriteTime), quelto::kNever) << dataType;
    }
}

TEST(Codec, ChangeTimeIsStampedEveryCycleAndCarriedWithoutInputs)
{
    Slot slot("INTEGER32");
    const Image image{7};
    slot.read(image.data(), 0, kT1);
    slot.read(image.data(), 0, kT2);
    EXPECT_EQ(slot.time(Attribute::kChangeTime), kT2) << "stamped also when the value did not change";

    // The commit time 3000 must not replace the change time, which stays at the last real read,
    // and the value 7 must survive the cycle too.
    slot.carry(TimePoint{Duration(3'000)});
    EXPECT_EQ(slot.time(Attribute::kChangeTime), kT2);
    EXPECT_TRUE(slot.value() == i(7));
}

} // namespace
