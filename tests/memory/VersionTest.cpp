#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Records.hpp"
#include "quelto/memory/MemoryBlock.hpp"
#include "quelto/memory/WriteSentinel.hpp"

namespace quelto::memory::test {
namespace {

// The record at h in the last committed version, with the version's commit time.
template <class R>
std::optional<std::pair<R, TimePoint>> readRecord(const MemoryHandle& h) {
    // The record is copied inside the callback, so the result stays valid after the read has
    // ended. It is empty if the callback did not run, and value() in the callers then throws and
    // fails the test.
    std::optional<std::pair<R, TimePoint>> out;
    h.read([&](const std::byte* p, TimePoint t) { out.emplace(*reinterpret_cast<const R*>(p), t); });
    return out;
}

// Gives each test a fresh block of one StateRecord and three ValueRecords. state() and value()
// make a new handle and read at every call, so they follow the commits made in between.
class ArrayBlockTest : public ::testing::Test {
protected:
    ArrayBlockTest() { block.create(memoryResources::data()); }

    std::pair<StateRecord, TimePoint> state() const { return readRecord<StateRecord>(block.handle(layout.state)).value(); }
    std::pair<ValueRecord, TimePoint> value(int i) const {
        return readRecord<ValueRecord>(block.handle(layout.value(i))).value();
    }

    // Must be declared before block, which is built from layout.array; members are constructed in
    // the order of declaration.
    Layout layout{3};
    MemoryBlock<Array> block{layout.array};
};

TEST_F(ArrayBlockTest, FirstVersionHoldsTheConstructedRecordsAtNever) {
    auto [s, time] = state();
    EXPECT_EQ(time, kNever);
    EXPECT_EQ(s.stateName, "Not Started");
    EXPECT_EQ(s.errorText, "the network interface has not been opened yet");
    EXPECT_FALSE(s.deviceState);
    for (int i = 0; i < 3; ++i) {
        // These come from kValueOperations, which zeroes the bytes and then sets the time, as
        // ValueRecord has no initialisers of its own.
        EXPECT_EQ(value(i).first.value, 0);
        EXPECT_EQ(value(i).first.changeTime, kNever);
    }
}

TEST_F(ArrayBlockTest, CommitPublishesTheWholeVersionWithOneTime) {
    {
        WriteSentinel<Array> w(block);
        auto& s = w.get<StateRecord>(layout.state);
        s.stateName = "Op";
        s.state = 8;
        for (int i = 0; i < 3; ++i) w.get<ValueRecord>(layout.value(i)).value = 10 + i;
        // Nothing is visible before the commit.
        EXPECT_EQ(state().first.stateName, "Not Started");
        // This read runs in the thread that holds the sentinel, so a reader that needed the writer
        // lock would hang here.
        EXPECT_EQ(value(2).first.value, 0);
        w.commit(at(100));
    }
    EXPECT_EQ(state().second, at(100));
    EXPECT_EQ(state().first.stateName, "Op");
    EXPECT_EQ(state().first.state, 8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(value(i).first.value, 10 + i);
        // The second part of the pair is the commit time of the version; the records' own
        // changeTime is not set in this test.
        EXPECT_EQ(value(i).second, at(100));
    }
}

TEST_F(ArrayBlockTest, NewVersionStartsAsCopyAndOldValuesIsThePreviousVersion) {
    {
        WriteSentinel<Array> w(block);
        w.get<StateRecord>(layout.state).errorText = "bus is in the Pre-Op state";
        w.get<ValueRecord>(layout.value(1)) = {42, at(5)};
        w.commit(at(5));
    }
    {
        WriteSentinel<Array> w(block);
        // The new version is a copy of the last committed one.
        EXPECT_EQ(w.get<StateRecord>(layout.state).errorText, "bus is in the Pre-Op state");
        EXPECT_EQ(w.get<ValueRecord>(layout.value(1)).value, 42);
        w.get<ValueRecord>(layout.value(1)).changeTime = at(9);
        // Also shows that the copy is deep: clearing the new string must leave the old version's
        // characters alone.
        w.get<StateRecord>(layout.state).errorText.clear();
        // oldValues() shows the previous version, untouched by the writes.
        const ConstArrayAccessor old = w.oldValues();
        EXPECT_EQ(old.commitTime(), at(5));
        EXPECT_EQ(old.get<ValueRecord>(layout.value(1)).changeTime, at(5));
        EXPECT_EQ(old.get<StateRecord>(layout.state).errorText, "bus is in the Pre-Op state");
        w.commit(at(9));
    }
    // The second writer changed only the time, so 42 has come through from the version before.
    EXPECT_EQ(value(1).first.value, 42);
    EXPECT_EQ(value(1).first.changeTime, at(9));
    EXPECT_EQ(state().first.errorText, "");
}

TEST_F(ArrayBlockTest, ReleaseWithoutCommitDiscards) {
    {
        WriteSentinel<Array> w(block);
        w.get<ValueRecord>(layout.value(0)).value = 1;
        w.commit(at(1));
    }
    {
        WriteSentinel<Array> w(block);
        w.get<ValueRecord>(layout.value(0)).value = 2;
    }
    try {
        WriteSentinel<Array> w(block);
        w.get<ValueRecord>(layout.value(0)).value = 3;
        // Unwinding destroys the sentinel, which must discard the version just as the plain end of
        // scope does above.
        throw std::runtime_error("publication failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(value(0).first.value, 1);
    EXPECT_EQ(value(0).second, at(1));
    WriteSentinel<Array> w(block);
    EXPECT_EQ(w.get<ValueRecord>(layout.value(0)).value, 1) << "a discarded version leaks into the next";
}

TEST_F(ArrayBlockTest, MisuseIsAnErrorNotACrash) {
    WriteSentinel<Array> w(block);
    EXPECT_THROW(w[Array::Handle()], std::out_of_range);
    // The layout has values 0 to 2, so index 3 lies just past the end of the array.
    EXPECT_THROW(w.get<ValueRecord>(layout.value(3)), std::out_of_range);
    EXPECT_THROW(block.handle(Array::Handle()), std::out_of_range);
    EXPECT_THROW(w.oldValues().get<ValueRecord>(layout.value(3)), std::out_of_range);
    // The refused calls above must leave the sentinel usable, so this commit has to succeed.
    w.commit(at(1));
    EXPECT_THROW(w.commit(at(2)), std::logic_error);
    // The handle itself is valid; the access is refused because readers can already see this
    // version.
    EXPECT_THROW(w.get<ValueRecord>(layout.value(0)), std::logic_error) << "writing a published version";
}

TEST(ArrayLayoutTest, RejectsBadElements) {
    Array a;
    const Array::Handle h = a.appendElement(16, 8);
    // An alignment must be a power of two.
    EXPECT_THROW(a.appendElement(4, 3), std::invalid_argument);
    // Bytes 12 to 19 would reach beyond the 16 of the element.
    EXPECT_THROW(a.registerElement(h + 12, 8, kValueOperations), std::out_of_range);
    EXPECT_THROW(a.registerElement(Array::Handle(), 8, kValueOperations), std::out_of_range);
    a.registerElement(h, 8, kValueOperations);
    // Bytes 4 to 11 overlap the registered bytes 0 to 7.
    EXPECT_THROW(a.registerElement(h + 4, 8, kValueOperations), std::invalid_argument);
    // Offset 16 shows that the refused append above took up no space. The next element would start
    // at 17 and is moved up to 24 for its alignment of 8.
    EXPECT_EQ(a.appendElement(1, 1).offset(), 16u);
    EXPECT_EQ(a.appendElement(8, 8).offset(), 24u);
    EXPECT_EQ(a.alignment(), 8u);
}

static_assert(Array::ElementOperations::of<ValueRecord>().bytewiseCopy);
static_assert(!Array::ElementOperations::of<StateRecord>().bytewiseCopy);
static_assert(!Array::ElementOperations{nullptr, nullptr, nullptr}.bytewiseCopy, "bytewise only when asked for");

// Copies through an element's copy operation, by kind of element.
int bytewiseCopies = 0;
int textCopies = 0;
constexpr Array::ElementOperations kBytewise{
        [](void* p) { ::new (p) std::uint64_t(7); },
        [](void* dst, const void* src) {
            ++bytewiseCopies;
            std::memcpy(dst, src, sizeof(std::uint64_t));
        },
        [](void*) noexcept {},
        true,
};
constexpr Array::ElementOperations kText{
        Array::ElementOperations::of<std::string>().construct,
        [](void* dst, const void* src) {
            ++textCopies;
            Array::ElementOperations::of<std::string>().copy(dst, src);
        },
        Array::ElementOperations::of<std::string>().destroy,
};

// Layouts by letter: r three raw bytes, b a bytewise element, t a text element.
TEST(ArrayLayoutTest, VersionsCopyRawBytesBytewiseAndOtherElementsAlike) {
    for (const std::string pattern : {"", "b", "bbb", "t", "rrr", "rbrtbbtr", "tbt", "btb", "brb", "tt"}) {
        SCOPED_TRACE(pattern);
        Array a;
        std::vector<std::pair<char, Array::Handle>> slots;
        for (const char c : pattern) {
            if (c == 'r') slots.emplace_back(c, a.appendElement(3, 1));
            if (c == 'b') {
                slots.emplace_back(c, a.appendElement(sizeof(std::uint64_t), alignof(std::uint64_t)));
                a.registerElement(slots.back().second, sizeof(std::uint64_t), kBytewise);
            }
            if (c == 't') {
                slots.emplace_back(c, a.appendElement(sizeof(std::string), alignof(std::string)));
                a.registerElement<std::string>(slots.back().second, kText);
            }
        }
        const auto texts = std::count(pattern.begin(), pattern.end(), 't');
        bytewiseCopies = textCopies = 0;
        MemoryBlock<Array> block(a);
        block.create(memoryResources::data());
        auto expect = [&](std::size_t i) { return "text " + std::to_string(i) + " longer than the small-string buffer"; };
        {
            WriteSentinel<Array> w(block);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const auto [kind, h] = slots[i];
                if (kind == 'r') std::memset(w[h].data(), static_cast<int>(0x40 + i), 3);
                if (kind == 'b') w.get<std::uint64_t>(h) = 0x0102030405060708ull * (i + 1);
                if (kind == 't') w.get<std::string>(h) = expect(i);
            }
            w.commit(at(1));
        }
        // Every later version is a copy of the one before; enough of them to
        // reuse every version of the pool.
        for (int n = 2; n <= 5; ++n) WriteSentinel<Array>(block).commit(at(n));
        EXPECT_EQ(bytewiseCopies, 0) << "bytewise elements go through their copy operation";
        EXPECT_EQ(textCopies, 5 * texts);

        const MemoryHandle whole = block.handle(Array::Handle(0));
        whole.read([&](const std::byte* p, TimePoint time) {
            EXPECT_EQ(time, at(5));
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const auto [kind, h] = slots[i];
                const std::byte* at = p + h.offset();
                if (kind == 'r') {
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<int>(at[k]), static_cast<int>(0x40 + i));
                } else if (kind == 'b') {
                    EXPECT_EQ(*reinterpret_cast<const std::uint64_t*>(at), 0x0102030405060708ull * (i + 1));
                } else {
                    EXPECT_EQ(*reinterpret_cast<const std::string*>(at), expect(i));
                }
            }
        });
    }
}

TEST(ArrayLayoutTest, ARewriteNeverStartsOnAVersionBeingRead) {
    Array a;
    const Array::Handle values = a.appendElement(4 * sizeof(ValueRecord), alignof(ValueRecord));
    for (int i = 0; i < 4; ++i) a.registerElement(values + i * sizeof(ValueRecord), sizeof(ValueRecord), kValueOperations);
    MemoryBlock<Array> block(a);
    block.create(memoryResources::data());
    const MemoryHandle first = block.handle(values);
    auto rewrite = [&](int n) {
        WriteSentinel<Array> w(block, kRewriteAll);
        EXPECT_EQ(w.oldValues().commitTime(), n == 1 ? kNever : at(n - 1));
        EXPECT_EQ(w.oldValues().get<ValueRecord>(values).value, n - 1) << "the old values are the last version";
        for (int i = 0; i < 4; ++i) w.get<ValueRecord>(values + i * sizeof(ValueRecord)) = {n, at(n)};
        w.commit(at(n));
    };
    rewrite(1);
    EXPECT_TRUE(first.read([&](const std::byte* p, TimePoint) {
        const auto& held = *reinterpret_cast<const ValueRecord*>(p);
        for (int n = 2; n < 8; ++n) {  // more versions than the pool had
            rewrite(n);
            EXPECT_EQ(held.value, 1) << "a version being read was written";
            EXPECT_EQ(readRecord<ValueRecord>(first).value().first.value, n);
        }
    }));

    // A block of elements that are not bytewise still starts from a copy.
    Layout layout(1);
    MemoryBlock<Array> texts(layout.array);
    texts.create(memoryResources::data());
    {
        WriteSentinel<Array> w(texts);
        w.get<StateRecord>(layout.state).stateName = "Op";
        w.commit(at(1));
    }
    WriteSentinel<Array> w(texts, kRewriteAll);
    EXPECT_EQ(w.get<StateRecord>(layout.state).stateName, "Op");
}

TEST(ArrayLayoutTest, UncreatedBlockRefusesHandlesAndWriters) {
    Layout layout(1);
    MemoryBlock<Array> block(layout.array);
    EXPECT_THROW(block.handle(layout.state), std::logic_error);
    // The braces matter: with parentheses the statement would declare a variable called block and
    // construct nothing from the existing one.
    EXPECT_THROW(WriteSentinel<Array>{block}, std::logic_error);
}

// Counts live elements so that every version's records are shown released once.
struct Counted {
    static inline int live = 0;
    std::string text = "a text longer than the small-string buffer";
    Counted() { ++live; }
    Counted(const Counted& o) : text(o.text) { ++live; }
    // Assignment creates no object, so the count stays as it is when a version is overwritten in
    // place.
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
};

TEST(ArrayLayoutTest, EveryVersionsRecordsAreReleasedWithTheBlock) {
    {
        Array a;
        const Array::Handle h = a.appendElement(2 * sizeof(Counted), alignof(Counted));
        a.registerElement<Counted>(h);
        a.registerElement<Counted>(h + sizeof(Counted));
        MemoryBlock<Array> block(a);
        block.create(memoryResources::data());
        MemoryHandle outliving = block.handle(h);
        for (int i = 0; i < 5; ++i) {
            WriteSentinel<Array> w(block);
            w.get<Counted>(h).text += "!";
            // Rounds 0, 2 and 4 are committed, 1 and 3 discarded, so both ways of ending a version
            // take part in the count.
            if (i % 2 == 0) w.commit(at(i));
        }
        // Only a lower bound is checked: the current version holds two elements, and how many
        // other versions the block keeps is left open.
        EXPECT_GE(Counted::live, 2);
        block.release();
        EXPECT_EQ(Counted::live, 0);
        EXPECT_FALSE(outliving.read([](const std::byte*, TimePoint) {})) << "a released block still reads";
    }
    // The block's destructor runs after release() and must not destroy the records again, which
    // would take the count below zero.
    EXPECT_EQ(Counted::live, 0);
}

struct WriteTime {
    TimePoint time = kNever;
};

TEST(TypedBlockTest, RawSentinelPublishesTheObject) {
    MemoryBlock<Object<WriteTime>> block;
    EXPECT_FALSE(block.created());
    block.create(memoryResources::data());
    EXPECT_EQ(readRecord<WriteTime>(block.handle(0)).value().first.time, kNever);
    {
        WriteSentinel<RawMemory> w(block);
        // placement() gives the untyped address of the object and as<T>() a typed reference to it;
        // the test goes through both.
        EXPECT_EQ(static_cast<WriteTime*>(w.placement())->time, kNever);
        static_cast<WriteTime*>(w.placement())->time = at(7);
        w.commit(at(7));
    }
    {
        WriteSentinel<RawMemory> w(block);
        EXPECT_EQ(w.as<WriteTime>().time, at(7)) << "a new version starts as a copy";
        w.as<WriteTime>().time = at(8);
    }
    auto [record, time] = readRecord<WriteTime>(block.handle(0)).value();
    EXPECT_EQ(record.time, at(7));
    EXPECT_EQ(time, at(7));
}

TEST(TypedBlockTest, SentinelIsReleasedWhenCommitThrows) {
    MemoryBlock<Object<WriteTime>> block;
    block.create(memoryResources::data());
    // The first commit stands and the second throws out of the lambda, so the sentinel is
    // destroyed by unwinding. Were the lock kept, the next sentinel would wait for ever.
    auto publishTwice = [&] {
        WriteSentinel<RawMemory> w(block);
        w.as<WriteTime>().time = at(3);
        w.commit(at(3));
        w.commit(at(4));
    };
    EXPECT_THROW(publishTwice(), std::logic_error);
    WriteSentinel<RawMemory> next(block);  // the writer lock was given back
    EXPECT_EQ(next.as<WriteTime>().time, at(3));
    using TwoTimes = std::array<TimePoint, 2>;
    // Two time points do not fit into the space of a WriteTime. The alias is needed because the
    // comma in the array type would split the macro's arguments.
    EXPECT_THROW(next.as<TwoTimes>(), std::out_of_range);
}

TEST(TypedBlockTest, ObjectThatOwnsMemoryIsCopiedByItsCopyConstructor) {
    MemoryBlock<Object<std::string>> block;
    block.create(memoryResources::data());
    const std::string first(100, 'a');
    for (int n = 0; n < 6; ++n) {  // every version of the pool is reused
        WriteSentinel<RawMemory> w(block);
        EXPECT_EQ(w.as<std::string>(), n == 0 ? std::string() : first + std::to_string(n - 1));
        w.as<std::string>() = first + std::to_string(n);
        w.commit(at(n));
    }
    {
        WriteSentinel<RawMemory> w(block);
        w.as<std::string>().assign(200, 'b');  // the committed version keeps its own text
    }
    EXPECT_EQ(readRecord<std::string>(block.handle()).value().first, first + "5");
}

TEST(TypedBlockTest, CommittedVersionIsReadWhileItsSentinelIsOpen) {
    MemoryBlock<Object<WriteTime>> block;
    block.create(memoryResources::data());
    WriteSentinel<RawMemory> w(block);
    w.as<WriteTime>().time = at(5);
    EXPECT_EQ(readRecord<WriteTime>(block.handle()).value().first.time, kNever) << "not before the commit";
    w.commit(at(5));
    auto [record, time] = readRecord<WriteTime>(block.handle()).value();
    EXPECT_EQ(record.time, at(5));
    EXPECT_EQ(time, at(5));
    EXPECT_EQ(static_cast<const WriteTime*>(w.oldValue())->time, kNever);
}

TEST(TypedBlockTest, ReleasedBlockRefusesWritersAndCanBeCreatedAgain) {
    MemoryBlock<Object<WriteTime>> block;
    block.create(memoryResources::data());
    const MemoryHandle outliving = block.handle();
    block.release();
    EXPECT_THROW(WriteSentinel<RawMemory>{block}, std::logic_error);
    EXPECT_FALSE(outliving.read([](const std::byte*, TimePoint) {}));
    block.create(memoryResources::data());
    {
        WriteSentinel<RawMemory> w(block);
        w.as<WriteTime>().time = at(2);
        w.commit(at(2));
    }
    WriteSentinel<RawMemory> next(block);
    EXPECT_EQ(next.as<WriteTime>().time, at(2));
}

TEST(TypedBlockTest, CommitAloneLeavesTheVersionsThatAreReadWhole) {
    MemoryBlock<Object<WriteTime>> block;
    EXPECT_THROW(block.commitAlone(WriteTime{at(1)}, at(1), SoleWriterFence()), std::logic_error);
    block.create(memoryResources::data());
    const MemoryHandle handle = block.handle();
    block.commitAlone(WriteTime{at(1)}, at(1), SoleWriterFence());
    bool read = handle.read([&](const std::byte* p, TimePoint time) {
        const auto& held = *reinterpret_cast<const WriteTime*>(p);
        EXPECT_EQ(held.time, at(1));
        EXPECT_EQ(time, at(1));
        for (int n = 2; n < 8; ++n) {  // more versions than the pool had
            block.commitAlone(WriteTime{at(n)}, at(n), SoleWriterFence());
            EXPECT_EQ(held.time, at(1)) << "a version being read was written";
            auto [record, committed] = readRecord<WriteTime>(handle).value();
            EXPECT_EQ(record.time, at(n));
            EXPECT_EQ(committed, at(n));
        }
    });
    EXPECT_TRUE(read);
    // A sentinel afterwards starts from what the last commit left.
    WriteSentinel<RawMemory> w(block);
    EXPECT_EQ(w.as<WriteTime>().time, at(7));
}

TEST(TypedBlockTest, TimePointObjectStartsAsNever) {
    MemoryBlock<Object<TimePoint>> block;
    block.create(memoryResources::data());
    EXPECT_EQ(readRecord<TimePoint>(block.handle()).value().first, kNever);
}

}  // namespace
}  // namespace quelto::memory::test
