/*
 * Stress-tests reading a string through one shared handle while another thread keeps publishing
 * new versions. The commit time n and the text made from n belong together, so a reader can
 * recompute the text from the time it got and detect a torn pair.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quelto/data/ReadHandle.hpp"
#include "quelto/memory/WriteSentinel.hpp"

namespace quelto::data {
namespace {

using detail::readHandle::MemoryResourceAccessor;

// Readers of a text field through read handles always get a text and a commit
// time of the same version while a writer publishes.
TEST(ReadHandleThreadTest, ValueAndCommitTimeComeFromOneVersion) {
    memory::Array layout;
    const auto h = layout.appendElement(sizeof(std::string), alignof(std::string));
    layout.registerElement<std::string>(h);
    memory::MemoryBlock<memory::Array> block(layout);
    block.create(memory::memoryResources::data());
    const ReadHandle text(MemoryResourceAccessor<memory::Object<std::string>>(block.handle(h)));
    auto textOf = [](std::int64_t n) { return "published as version number " + std::to_string(n); };

    std::atomic<bool> done{false};
    auto reader = [&] {
        int mismatches = 0;
        // Relaxed order suffices, since the flag merely ends the loop and guards no other data.
        while (!done.load(std::memory_order_relaxed)) {
            TimePoint time;
            const auto value = text.read<std::string>(&time);
            // An empty read counts as a mismatch; a time of kNever, before the first commit, has
            // no text to compare.
            if (!value) ++mismatches;
            else if (time != kNever) mismatches += *value != textOf(time.time_since_epoch().count());
        }
        EXPECT_EQ(mismatches, 0);
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) readers.emplace_back(reader);
    for (std::int64_t n = 1; n <= 2000; ++n) {
        memory::WriteSentinel<memory::Array> w(block);
        w.get<std::string>(h) = textOf(n);
        w.commit(TimePoint(Duration(n)));
    }
    // The flag must be set before joining, or the readers would loop forever.
    done = true;
    for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace quelto::data
