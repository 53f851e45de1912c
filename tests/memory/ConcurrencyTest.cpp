#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Records.hpp"
#include "quelto/memory/MemoryBlock.hpp"
#include "quelto/memory/WriteSentinel.hpp"

namespace quelto::memory::test {
namespace {

// Version n: every field and the commit time derive from n, so that a reader
// can tell a whole version from a mix of two.
std::string textOf(int n) { return "version " + std::to_string(n) + " of a text too long to be stored inline"; }

void write(WriteSentinel<Array>& w, const Layout& layout, int n) {
    auto& s = w.get<StateRecord>(layout.state);
    s.state = static_cast<std::uint16_t>(n);
    s.errorText = textOf(n);
    s.updateTime = at(n);
    for (int i = 0; i < 8; ++i) w.get<ValueRecord>(layout.value(i)) = {n, at(n)};
}

TEST(ConcurrencyTest, ReadersSeeWholeVersionsUnderPublication) {
    Layout layout(8);
    MemoryBlock<Array> block(layout.array);
    block.create(memoryResources::data());
    // The reader below finds the values by adding layout.values.offset() to this record's address.
    // That holds because the state record is the first element of the layout, at offset 0.
    const MemoryHandle whole = block.handle(layout.state);
    constexpr int kVersions = 2000;
    std::atomic<bool> done{false};

    auto reader = [&] {
        int torn = 0, last = 0, reads = 0;
        // The second condition forces at least one read, even if the writer is done before this
        // thread starts.
        while (!done.load(std::memory_order_relaxed) || reads == 0) {
            whole.read([&](const std::byte* p, TimePoint time) {
                const auto& s = *reinterpret_cast<const StateRecord*>(p);
                const auto* values = reinterpret_cast<const ValueRecord*>(p + layout.values.offset());
                const int n = s.state;
                // Number 0 is the constructed first version, which has kNever as its time and the
                // default text, so the comparisons for published versions do not apply.
                if (n == 0) {
                    torn += time != kNever;
                    return;
                }
                // Each mismatch adds one to torn. The number is taken from a 16-bit field, so
                // kVersions must stay below 65536 for the comparisons to hold.
                torn += time != at(n) || s.updateTime != at(n) || s.errorText != textOf(n);
                for (int i = 0; i < 8; ++i) torn += values[i].value != n || values[i].changeTime != at(n);
                torn += n < last;  // versions never go back
                last = n;
            });
            ++reads;
        }
        EXPECT_EQ(torn, 0);
    };

    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    for (int n = 1; n <= kVersions; ++n) {
        WriteSentinel<Array> w(block);
        write(w, layout, n);
        // Leaving the loop body destroys the sentinel without a commit. Version 7 is dropped and
        // readers go from 6 to 8, while 2000 is not a multiple of 7 and is published.
        if (n % 7 == 0) continue;  // some versions are discarded
        w.commit(at(n));
    }
    done = true;
    for (auto& t : readers) t.join();
}

TEST(ConcurrencyTest, ConcurrentWritersAreSerialised) {
    Layout layout(1);
    MemoryBlock<Array> block(layout.array);
    block.create(memoryResources::data());
    constexpr int kWrites = 500;
    // The increment is a read followed by a write, so it is correct only if a sentinel keeps the
    // other writer out from its construction to its release. Two writers starting from the same
    // version would both store the same number, and the sum would end below 1000.
    auto writer = [&] {
        for (int i = 0; i < kWrites; ++i) {
            WriteSentinel<Array> w(block);
            auto& v = w.get<ValueRecord>(layout.value(0));
            ++v.value;  // starts from the last committed version
            w.commit(at(v.value));
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    int value = 0;
    block.handle(layout.value(0)).read([&](const std::byte* p, TimePoint) {
        value = reinterpret_cast<const ValueRecord*>(p)->value;
    });
    EXPECT_EQ(value, 2 * kWrites);
}

TEST(ConcurrencyTest, ReleaseWaitsForReadersAndEndsReads) {
    auto layout = std::make_unique<Layout>(1);
    auto block = std::make_unique<MemoryBlock<Array>>(layout->array);
    block->create(memoryResources::data());
    const MemoryHandle h = block->handle(layout->state);
    std::atomic<bool> started{false};
    std::thread reader([&] {
        // The flag is set inside the callback, so the release starts after a read has truly begun.
        // Copying the string touches its heap memory, which must therefore outlive the running
        // callback.
        while (h.read([&](const std::byte* p, TimePoint) {
            started = true;
            std::string copy = reinterpret_cast<const StateRecord*>(p)->errorText;
            EXPECT_EQ(copy, "the network interface has not been opened yet");
        })) {
        }
    });
    while (!started) std::this_thread::yield();
    block.reset();  // the reader's loop ends once no version is left
    reader.join();
}

TEST(ConcurrencyTest, ReleaseWhileReadsAreStartingIsSafe) {
    // A reader that has just found the current version when the block goes
    // must let go cleanly (run under the sanitizers to see a fault).
    for (int round = 0; round < 200; ++round) {
        Layout layout(1);
        auto block = std::make_unique<MemoryBlock<Array>>(layout.array);
        block->create(memoryResources::data());
        const MemoryHandle h = block->handle(layout.value(0));
        std::atomic<int> running{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 2; ++i)
            readers.emplace_back([&] {
                // Counted before the first read, so that the release below can fall before, within
                // or between the first reads of either thread. The 200 rounds vary that timing.
                running.fetch_add(1);
                while (h.read([](const std::byte*, TimePoint) {})) {
                }
            });
        while (running.load() < 2) std::this_thread::yield();
        block.reset();
        for (auto& t : readers) t.join();
        // The handle outlives its block and must report the missing version by returning false.
        EXPECT_FALSE(h.read([](const std::byte*, TimePoint) {}));
    }
}

// An object that a torn copy would show: every field follows from n.
struct Stamp {
    std::uint64_t n = 0;
    std::uint64_t twice = 0;
    TimePoint time = kNever;
};

// Commits version n of a typed block of stamps.
using StampWriter = void (*)(MemoryBlock<Object<Stamp>>& block, std::uint64_t n);

void commitWithSentinel(MemoryBlock<Object<Stamp>>& block, std::uint64_t n) {
    WriteSentinel<RawMemory> w(block);
    EXPECT_EQ(w.as<Stamp>().n, n - 1);
    w.as<Stamp>() = {n, 2 * n, at(static_cast<int>(n))};
    w.commit(at(static_cast<int>(n)));
}

void commitAlone(MemoryBlock<Object<Stamp>>& block, std::uint64_t n) {
    const SoleWriterFence fence;
    block.commitAlone({n, 2 * n, at(static_cast<int>(n))}, at(static_cast<int>(n)), fence);
}

// Readers on three threads while `write` commits version after version.
void readersSeeWholeObjects(StampWriter write) {
    MemoryBlock<Object<Stamp>> block;
    block.create(memoryResources::data());
    const MemoryHandle handle = block.handle();
    constexpr std::uint64_t kVersions = 5000;
    std::atomic<bool> done{false};
    auto reader = [&] {
        int torn = 0, reads = 0;
        std::uint64_t last = 0;
        while (!done.load(std::memory_order_relaxed) || reads == 0) {
            handle.read([&](const std::byte* p, TimePoint time) {
                const auto& s = *reinterpret_cast<const Stamp*>(p);
                torn += s.twice != 2 * s.n || s.n < last;
                if (s.n > 0) torn += s.time != at(static_cast<int>(s.n)) || time != s.time;
                last = s.n;
            });
            ++reads;
        }
        EXPECT_EQ(torn, 0);
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    for (std::uint64_t n = 1; n <= kVersions; ++n) write(block, n);
    done = true;
    for (auto& t : readers) t.join();
}

TEST(ConcurrencyTest, ReadersOfATypedBlockSeeWholeObjects) { readersSeeWholeObjects(&commitWithSentinel); }

TEST(ConcurrencyTest, ReadersOfATypedBlockSeeWholeObjectsCommittedAlone) { readersSeeWholeObjects(&commitAlone); }

TEST(ConcurrencyTest, WritersOfATypedBlockAreSerialised) {
    MemoryBlock<Object<Stamp>> block;
    block.create(memoryResources::data());
    constexpr int kWrites = 2000;
    auto writer = [&] {
        for (int i = 0; i < kWrites; ++i) {
            WriteSentinel<RawMemory> w(block);
            auto& s = w.as<Stamp>();
            ++s.n;
            s.twice = 2 * s.n;
            if (i % 5 == 0) continue;  // discarded: the next writer starts from the committed version
            w.commit(at(static_cast<int>(s.n)));
        }
    };
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) writers.emplace_back(writer);
    for (auto& t : writers) t.join();
    Stamp last;
    block.handle().read([&](const std::byte* p, TimePoint) { last = *reinterpret_cast<const Stamp*>(p); });
    // Every committed write counted once: no two writers started from the same version.
    EXPECT_EQ(last.n, 4u * (kWrites - kWrites / 5));
    EXPECT_EQ(last.twice, 2 * last.n);
}

}  // namespace
}  // namespace quelto::memory::test
