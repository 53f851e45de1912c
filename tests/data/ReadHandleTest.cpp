#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "quelto/data/ReadHandle.hpp"
#include "quelto/memory/WriteSentinel.hpp"

namespace quelto::data {
namespace {

using detail::readHandle::MemoryResourceAccessor;
using detail::readHandle::SharedPointerAccessor;
using memory::Array;
using memory::MemoryBlock;
using memory::Object;

TimePoint at(std::int64_t ticks) { return TimePoint(Duration(ticks)); }

// A record with a field of every type a memory accessor reads.
struct Fields {
    bool b = false;
    std::string s;
    std::uint16_t u16 = 0;
    Quality q = Quality::kBad;
    TimePoint t = kNever;
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f = 0;
    double d = 0;
};

class ReadHandleTest : public ::testing::Test {
protected:
    // The order matters: the record is appended and registered in the layout before the block is
    // created from it, and the block must exist before a sentinel can write. As members initialise
    // in declaration order, layout also has to stay declared above block.
    ReadHandleTest() {
        record = layout.appendElement(sizeof(Fields), alignof(Fields));
        layout.registerElement<Fields>(record);
        block.create(memory::memoryResources::data());
        memory::WriteSentinel<Array> w(block);
        // The values lie where a wrong width or sign would show: 0xBEEF read as signed 16 bits
        // would be negative, and 4000000000 does not fit a signed 32-bit integer.
        w.get<Fields>(record) = {true,   "a committed text of some length", 0xBEEF, Quality::kGood, at(42), -8,
                                 200,    -30000,  -2000000000, 4000000000u, -(1LL << 40), ~0ULL, 1.5f, -2.25};
        // The commit time 77 differs from the 42 stored in field t, so a mix-up of the two cannot
        // pass.
        w.commit(at(77));
    }

    template <class T>
    ReadHandle handleOn(std::size_t offset) {
        return ReadHandle(MemoryResourceAccessor<Object<T>>(block.handle(record + offset)));
    }

    // The field reads back with the commit time, in its own type and widened.
    template <class T>
    void expectField(std::size_t offset, T expected, Value widened) {
        SCOPED_TRACE(typeid(T).name());
        const ReadHandle h = handleOn<T>(offset);
        EXPECT_EQ(h.typeId(), typeid(T));
        TimePoint time{};
        EXPECT_EQ(h.read<T>(&time), expected);
        EXPECT_EQ(time, at(77));
        // No field is a long double, so this read must yield nothing instead of converting.
        EXPECT_EQ(h.read<long double>(), std::nullopt) << "read as another type";
        const auto sample = h.sample();
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->value, widened);
        EXPECT_EQ(sample->time, at(77));
    }

    Array layout;
    Array::Handle record;
    MemoryBlock<Array> block{layout};
};

TEST_F(ReadHandleTest, MemoryAccessorsReadTheCommittedFieldAndItsTime) {
    expectField<bool>(offsetof(Fields, b), true, Value(true));
    expectField<std::string>(offsetof(Fields, s), "a committed text of some length",
                             Value(std::string("a committed text of some length")));
    expectField<std::uint16_t>(offsetof(Fields, u16), 0xBEEF, Value(std::uint64_t{0xBEEF}));
    expectField<Quality>(offsetof(Fields, q), Quality::kGood, Value(Quality::kGood));
    expectField<TimePoint>(offsetof(Fields, t), at(42), Value(at(42)));
    expectField<std::int8_t>(offsetof(Fields, i8), -8, Value(std::int64_t{-8}));
    expectField<std::uint8_t>(offsetof(Fields, u8), 200, Value(std::uint64_t{200}));
    expectField<std::int16_t>(offsetof(Fields, i16), -30000, Value(std::int64_t{-30000}));
    expectField<std::int32_t>(offsetof(Fields, i32), -2000000000, Value(std::int64_t{-2000000000}));
    expectField<std::uint32_t>(offsetof(Fields, u32), 4000000000u, Value(std::uint64_t{4000000000u}));
    expectField<std::int64_t>(offsetof(Fields, i64), -(1LL << 40), Value(std::int64_t{-(1LL << 40)}));
    expectField<std::uint64_t>(offsetof(Fields, u64), ~0ULL, Value(~std::uint64_t{0}));
    expectField<float>(offsetof(Fields, f), 1.5f, Value(1.5));
    expectField<double>(offsetof(Fields, d), -2.25, Value(-2.25));
}

TEST_F(ReadHandleTest, CopiesReadOnAndAReleasedBlockReadsNothing) {
    ReadHandle h = handleOn<std::uint16_t>(offsetof(Fields, u16));
    std::optional<ReadHandle> copy(h);
    ReadHandle moved(std::move(h));
    EXPECT_EQ(copy->read<std::uint16_t>(), 0xBEEF);
    EXPECT_EQ(moved.read<std::uint16_t>(), 0xBEEF);
    block.release();
    // The handles outlive the block's contents: after release a read gives an empty result, for
    // the copy and the moved handle alike.
    EXPECT_EQ(copy->read<std::uint16_t>(), std::nullopt);
    EXPECT_EQ(moved.sample(), std::nullopt);
}

TEST_F(ReadHandleTest, AccessorOutsideItsBlockIsRefused) {
    using Accessor = MemoryResourceAccessor<Object<std::uint64_t>>;
    EXPECT_THROW(Accessor(block.handle(record + (sizeof(Fields) - 4))), std::out_of_range);
    EXPECT_THROW(Accessor(block.handle(record + 1)), std::out_of_range) << "misaligned";
    EXPECT_THROW(Accessor{memory::MemoryHandle()}, std::invalid_argument);
}

TEST(ReadHandleOwnerTest, SharedPointerAccessorKeepsItsOwnerAlive) {
    struct Element {
        std::string interfaceName = "sim:segment";
        std::uint16_t position = 3;
    };
    auto element = std::make_shared<Element>();
    // A weak pointer observes the element without prolonging its life.
    const std::weak_ptr<Element> watch = element;
    // The aliasing constructor of shared_ptr points at the member but shares ownership of the
    // whole element, so either handle alone keeps it alive.
    ReadHandle name(SharedPointerAccessor<std::string>(
        std::shared_ptr<const std::string>(element, &element->interfaceName)));
    ReadHandle position(SharedPointerAccessor<std::uint16_t>(
        std::shared_ptr<const std::uint16_t>(element, &element->position)));
    element.reset();
    EXPECT_FALSE(watch.expired());
    TimePoint time = at(1);
    EXPECT_EQ(name.read<std::string>(&time), "sim:segment");
    // A value without commits reports kNever, overwriting the time passed in.
    EXPECT_EQ(time, kNever);
    EXPECT_EQ(position.sample()->value, Value(std::uint64_t{3}));
    // Assigning an empty handle drops the accessor and its share of the element; the element dies
    // after the second one.
    name = ReadHandle();
    position = ReadHandle();
    EXPECT_TRUE(watch.expired());
}

TEST(ReadHandleOwnerTest, EmptyHandleReadsNothing) {
    const ReadHandle h;
    EXPECT_EQ(h.typeId(), typeid(void));
    EXPECT_EQ(h.read<bool>(), std::nullopt);
    EXPECT_EQ(h.sample(), std::nullopt);
}

}  // namespace
}  // namespace quelto::data
