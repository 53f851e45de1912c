/*
 * Runs entry and bus handles on several threads at once and checks that the results stay
 * consistent. Each test loads a small model, lets one side write or publish while others use
 * handles, and counts violations in atomics that are checked after the threads are joined. Shared
 * flags end the loops, so the thread that finishes the work must be joined, or the flag cleared,
 * before the looping ones are joined. The last test destroys the model under a running writer to
 * cover handles that outlive their entry.
 */
#include "HandleModels.hpp"

#include "Attributes.hpp"
#include "DataHandler.hpp"
#include "Entry.hpp"

#include <quelto/data/ReadHandle.hpp>
#include <quelto/data/WriteHandle.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
namespace attributes = ethercat::attributes;
namespace data = quelto::data;
using data::WriteHandle;
using ethercat::test::entry;
using ethercat::test::lineWith;
using ethercat::test::loadModel;
using quelto::model::Attribute;

namespace {

constexpr Attribute kValue{Attribute::kValue, Attribute::Access::kReadWrite, data::DataType::kInteger};

// Writers on two threads and the cycle taking the value on a third: every
// write succeeds, and what the cycle encodes is always one written value. A
// fourth thread reads the write time the cycle commits: always whole, the
// time of its own version, and never going back.
TEST(HandleThreads, WritesRaceWithTheCycle)
{
    auto model = loadModel(lineWith(entry("UNSIGNED32", "output")));
    model->tree->realize();
    auto& output = model->nth<ethercat::Entry>(0);
    const WriteHandle first = *output.makeWriteHandle(kValue);
    // A copy addresses the same entry, so the two writers compete for one output.
    const WriteHandle second = first;
    const auto writeTime = output.makeReadHandle(Attribute::kWriteTime);
    // Checked before any thread starts, since leaving the test with a joinable `std::thread` would
    // terminate the program.
    ASSERT_TRUE(writeTime);

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    // Needs no lock: only the cycle thread touches it until that thread is joined.
    std::set<std::uint32_t> encoded;
    std::thread cycle([&] {
        std::array<std::uint8_t, 4> image{};
        std::int64_t tick = 0;
        while (writing.load()) {
            // The time grows by one with each call, which gives the reader an order to check.
            output.handler->writeOutput(quelto::TimePoint{quelto::Duration(++tick)}, image.data(), 0);
            // Puts the value together from its lowest byte up: 03 00 01 00 gives 0x10003. The top
            // byte is cast first so that the shift by 24 happens unsigned and cannot reach the
            // sign bit of an int.
            encoded.insert(image[0] | image[1] << 8 | image[2] << 16 | static_cast<std::uint32_t>(image[3]) << 24);
        }
    });
    auto writer = [&](const WriteHandle& handle, std::uint32_t base) {
        for (std::uint32_t i = 0; i < 20000; ++i) {
            // Each writer has its own range of 16 values, 0x10000 to 0x1000F and 0x20000 to
            // 0x2000F. The returned error code is true when the write failed.
            if (handle.write(std::uint64_t{base + i % 16})) {
                ++failures;
            }
        }
    };
    std::atomic<int> wrongTimes{0};
    std::thread reader([&] {
        quelto::TimePoint last = quelto::kNever;
        while (writing.load()) {
            quelto::TimePoint committed;
            const auto time = writeTime->read<quelto::TimePoint>(&committed);
            // `committed` is the time of the version that was read, and the value must equal it.
            // An equal `last` is fine, because the reader may see the same commit twice.
            if (!time || *time != committed || *time < last) {
                ++wrongTimes;
            } else {
                last = *time;
            }
        }
    });
    std::thread a(writer, std::cref(first), 0x10000u);
    std::thread b(writer, std::cref(second), 0x20000u);
    a.join();
    b.join();
    // Cleared only after both writers are done, so the cycle and the reader run during all the
    // writes; joining those two first would wait forever.
    writing = false;
    cycle.join();
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongTimes.load(), 0);
    for (const std::uint32_t value : encoded) {
        // 0 is allowed for cycles that run before the first write.
        EXPECT_TRUE(value == 0 || (value >= 0x10000 && value < 0x10010) || (value >= 0x20000 && value < 0x20010))
            << std::hex << value;
    }
}

// Handles made and read on several threads while the bus publishes.
TEST(HandleThreads, ReadsRaceWithPublications)
{
    auto model = loadModel(lineWith(entry("INTEGER16", "input", "0x6000")));
    model->tree->realize();
    const auto& bus = model->bus();
    const auto& input = model->nth<ethercat::Entry>(0);

    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
        ethercat::Bus::StateInfo snapshot;
        for (std::int64_t n = 1; n <= 2000; ++n) {
            // Odd rounds publish 2 (Pre-Op) and even ones 8 (Op), so each publication changes the
            // state.
            snapshot.state = n % 2 == 0 ? 8 : 2;
            model->bus().publishState(quelto::TimePoint{quelto::Duration(n)}, snapshot);
        }
        publishing = false;
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (publishing.load()) {
                // The handles are made anew in each pass, so their creation races with the
                // publications as well as the reading.
                const auto text = input.makeReadHandle(attributes::kStateText)->read<std::string>();
                const auto code = bus.makeReadHandle(attributes::kStateCode)->read<std::uint16_t>();
                const auto quality = input.makeReadHandle(Attribute::kQuality)->read<data::Quality>();
                if (!text || !code || !quality) {
                    ++wrong;
                    continue;
                }
                // "Not Started" and 0 are what readers see before the first publication. Text and
                // code come from separate reads with a publication possibly in between, so each is
                // checked on its own: "Op" together with 2 is no error.
                const bool knownText = *text == "Not Started" || *text == "Op" || *text == "Pre-Op";
                const bool knownCode = *code == 0 || *code == 8 || *code == 2;
                if (!knownText || !knownCode) {
                    ++wrong;
                }
            }
        });
    }
    publisher.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A write that races with the entry's end answers success or kTargetGone, never anything else.
TEST(HandleThreads, WritesRaceWithTheEntrysEnd)
{
    // Repeated because the end of the entry falls on a different write each time.
    for (int round = 0; round < 20; ++round) {
        auto model = loadModel(lineWith(entry("INTEGER64", "output")));
        const WriteHandle handle = *model->nth<ethercat::Entry>(0).makeWriteHandle(kValue);
        std::atomic<bool> started{false};
        std::atomic<int> unexpected{0};
        std::thread writer([&] {
            for (std::int64_t i = 0; i < 5000; ++i) {
                const std::error_code result = handle.write(i);
                // Set after the first write, so the entry is not destroyed before the writer has
                // used it once.
                started = true;
                if (result && result != data::make_error_code(WriteHandle::Error::kTargetGone)) {
                    ++unexpected;
                }
            }
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        // Destroys the entry while the writer may still be in its loop; `handle` stays behind
        // without its target.
        model.reset();
        writer.join();
        EXPECT_EQ(unexpected.load(), 0);
        // With the model gone for certain, only kTargetGone is a valid answer; success is no
        // longer accepted.
        EXPECT_EQ(handle.write(std::int64_t{1}), data::make_error_code(WriteHandle::Error::kTargetGone));
    }
}

} // namespace
