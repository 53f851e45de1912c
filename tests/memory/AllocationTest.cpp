#include <gtest/gtest.h>

#include "../support/AllocationCounter.hpp"
#include "Records.hpp"
#include "quelto/memory/MemoryBlock.hpp"
#include "quelto/memory/WriteSentinel.hpp"

namespace quelto::memory::test {
namespace {

// Texts longer than the small-string buffer, of different lengths.
constexpr const char* kTexts[] = {"the network interface has not been opened yet", "bus is in the Pre-Op state",
                                  "received wrong working counter"};

// Shifts the texts by one per version, so the strings change length between versions: n = 4 gives
// errorText the second text and stateName the third. A string that lost its capacity between
// versions would have to allocate again.
void publish(MemoryBlock<Array>& block, const Layout& layout, int n) {
    WriteSentinel<Array> w(block);
    auto& s = w.get<StateRecord>(layout.state);
    s.errorText = kTexts[n % 3];
    s.stateName = kTexts[(n + 1) % 3];
    s.state = static_cast<std::uint16_t>(n);
    s.updateTime = at(n);
    for (int i = 0; i < 16; ++i) {
        auto& v = w.get<ValueRecord>(layout.value(i));
        v.changeTime = w.oldValues().get<ValueRecord>(layout.value(i)).changeTime;
        v.value = n + i;
    }
    w.commit(at(n));
}

TEST(AllocationTest, SteadyPublicationAndReadsAllocateNothing) {
    Layout layout(16);
    MemoryBlock<Array> block(layout.array);
    block.create(memoryResources::data());
    const MemoryHandle state = block.handle(layout.state + offsetof(StateRecord, state));
    MemoryBlock<Object<TimePoint>> writeTime;
    writeTime.create(memoryResources::data());
    MemoryBlock<Object<TimePoint>> soleWriterTime;
    soleWriterTime.create(memoryResources::data());
    const MemoryHandle soleWriterHandle = soleWriterTime.handle();

    auto cycle = [&](int n) {
        publish(block, layout, n);
        std::uint16_t seen = 0;
        state.read([&](const std::byte* p, TimePoint) { seen = *reinterpret_cast<const std::uint16_t*>(p); });
        EXPECT_EQ(seen, static_cast<std::uint16_t>(n));
        WriteSentinel<RawMemory> w(writeTime);
        w.as<TimePoint>() = at(n);
        w.commit(at(n));
        soleWriterHandle.read([&](const std::byte*, TimePoint) { soleWriterTime.commitAlone(at(n), at(n), SoleWriterFence()); });
    };
    for (int n = 0; n < 10; ++n) cycle(n);  // the versions reach their steady capacity

    const long before = quelto::test::allocationCount.load();
    ASSERT_GT(before, 0) << "allocations are not counted";
    for (int n = 10; n < 1010; ++n) cycle(n);
    EXPECT_EQ(quelto::test::allocationCount.load() - before, 0);
}

}  // namespace
}  // namespace quelto::memory::test
