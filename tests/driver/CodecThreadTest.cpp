/*
 * Runs one writing thread against one thread that calls writeOutput() in a loop, to show that the
 * handler hands values over without tearing, reordering or losing the last one. The values count
 * upwards, so each decoded image can be compared with the one before it; the tests repeat this for
 * an integer, a wide integer and a double.
 */
#include "DataHandler.hpp"

#include <quelto/memory/Array.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace ethercat = quelto::plugins::ethercat;
namespace codec = ethercat::codec;

namespace {

constexpr std::uint32_t kWrites = 200'000;

// One thread writes 1, 2, ... kWrites while the cycle takes: every value taken
// is one that was written, whole, and later than the one taken before; the
// last write is never lost.
template <typename T, unsigned N>
void writesAreTakenWholeAndInOrder(T (*make)(std::uint32_t), std::uint32_t (*check)(T))
{
    ethercat::BasicDataHandler<T, N> handler;
    quelto::memory::Array layout;
    handler.prepareMemory(layout);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint32_t i = 1; i <= kWrites; ++i) {
            handler.queueOutput(make(i));
        }
        done.store(true);
    });

    // The image is kept between calls: when nothing is pending it stays as it was, decodes to last
    // again and is not counted. It starts at zero, which is never written.
    std::array<std::uint8_t, 8> image{};
    std::uint32_t last = 0;
    std::uint64_t taken = 0;
    const auto takeOne = [&](quelto::TimePoint time) {
        handler.writeOutput(time, image.data(), 0);
        const std::uint32_t seen = check(codec::decode<T, N>(image.data(), 0));
        if (seen != last) {
            // A failed ASSERT returns from this lambda only, so the loop goes on and the writer is
            // still joined.
            ASSERT_GT(seen, last) << "a value taken again or out of order";
            last = seen;
            ++taken;
        }
    };
    while (!done.load()) {
        takeOne(quelto::TimePoint{quelto::Duration(static_cast<std::int64_t>(taken) + 1)});
    }
    writer.join();
    // The last value may be queued after the loop's final take but before done is seen, so one
    // more take is needed once the writer has finished.
    takeOne(quelto::TimePoint{quelto::Duration(static_cast<std::int64_t>(taken) + 1)});
    EXPECT_EQ(last, kWrites);
}

TEST(CodecThreads, FlagAndValueWord)
{
    writesAreTakenWholeAndInOrder<std::uint32_t, 32>(
        [](std::uint32_t i) { return i; }, [](std::uint32_t v) { return v; });
}

TEST(CodecThreads, DoubleWidthCell)
{
    // Both halves carry the count: a torn value has halves that differ.
    writesAreTakenWholeAndInOrder<std::int64_t, 64>(
        [](std::uint32_t i) { return static_cast<std::int64_t>((std::uint64_t{i} << 32) | i); },
        [](std::int64_t v) {
            const auto u = static_cast<std::uint64_t>(v);
            EXPECT_EQ(u >> 32, u & 0xFFFF'FFFFu) << "torn value";
            return static_cast<std::uint32_t>(u);
        });
}

TEST(CodecThreads, DoubleCell)
{
    // A double holds every integer up to kWrites exactly, so both conversions are lossless.
    writesAreTakenWholeAndInOrder<double, 64>(
        [](std::uint32_t i) { return static_cast<double>(i); }, [](double v) { return static_cast<std::uint32_t>(v); });
}

} // namespace
