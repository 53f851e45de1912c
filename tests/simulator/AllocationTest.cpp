/*
 * Checks that a simulated segment no longer allocates memory once it is warm. Each test takes the
 * eight devices of line(), sends the three fixed frames of frames() for ten cycles so that buffers
 * can reach their size, then reads the allocation counter and expects it unchanged after a
 * thousand more. The frames go straight to the segment, through a link, or past a schedule of
 * faults. The counter also holds what the set-up allocated, so only the difference between two
 * readings means anything, and the measured loops must not allocate themselves.
 */
#include "../support/AllocationCounter.hpp"
#include "Frames.hpp"

#include "ecsim/Link.hpp"
#include "ecsim/Segment.hpp"
#include "ecsim/SiiImage.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ecsim::test {
namespace {

using ecprotocol::Command;
constexpr auto cmd = [](Command c) { return static_cast<std::uint8_t>(c); };

// Eight devices at 0x1001.., each with an output, an input and a read-write
// mapping where a read comes before a write.
std::shared_ptr<Segment> line()
{
    auto segment = std::make_shared<Segment>();
    for (std::uint32_t i = 0; i < 8; ++i) {
        segment->addDevice(simpleDevice("device " + std::to_string(i), {0x0E1A, 1, 1, i}));
        segment->withDevice(i, [i](Device& d) {
            d.poke16(0x0010, static_cast<std::uint16_t>(0x1001 + i));
            // Fills mapping entry n, 16 bytes each from 0x0600. For device 1 and n = 2 the entry
            // lies at 0x0620 and maps logical bytes 5 and 6, from bit 3 on, to 0x1200. That
            // overlaps the device's output at 4 and 5 and its input at 6 and 7. Four logical bytes
            // per device make the 32 that the first frame carries.
            auto map = [&](int n, std::uint32_t logical, std::uint8_t startBit, std::uint16_t physical, std::uint8_t type) {
                const auto base = static_cast<std::uint16_t>(0x0600 + 16 * n);
                d.poke32(base, logical);
                d.poke16(base + 4, 2);
                d.poke(base + 6, startBit);
                d.poke(base + 7, 7);
                d.poke16(base + 8, physical);
                d.poke(base + 11, type);
                d.poke(base + 12, 1);
            };
            map(0, 4 * i, 0, 0x1000, 2);
            map(1, 4 * i + 2, 0, 0x1100, 1);
            map(2, 4 * i + 1, 3, 0x1200, 3);
        });
    }
    return segment;
}

const std::vector<std::vector<std::uint8_t>>& frames()
{
    // Built at the first call, which falls into the warm-up cycles, so these allocations are not
    // measured.
    static const std::vector<std::vector<std::uint8_t>> frames = [] {
        std::vector<Datagram> states;
        for (std::uint16_t i = 0; i < 8; ++i) states.push_back({cmd(Command::Fprd), static_cast<std::uint16_t>(0x1001 + i), 0x0130, {0, 0}});
        return std::vector<std::vector<std::uint8_t>>{
            buildFrame({logical(cmd(Command::Lrw), 0, std::vector<std::uint8_t>(32, 0x5A)),
                        {cmd(Command::Frmw), 0x1001, 0x0910, std::vector<std::uint8_t>(8)},
                        {cmd(Command::Brd), 0, 0x0130, {0, 0}}}),
            buildFrame(states),
            buildFrame({{cmd(Command::Aprw), 0xFFFD, 0x1000, {1, 2, 3}}, {cmd(Command::Brw), 0, 0x1100, {4, 5}},
                        {cmd(Command::Apwr), 0, 0x0920, std::vector<std::uint8_t>(8)},
                        {cmd(Command::Fprw), 0x1004, 0x0FFE, std::vector<std::uint8_t>(6)}}),
        };
    }();
    return frames;
}

TEST(SimulatorAllocationTest, SteadyFramesAllocateNothing)
{
    auto segment = line();
    // Kept outside the cycle so that its capacity lasts from frame to frame; a fresh vector each
    // time would allocate.
    std::vector<std::uint8_t> answer;
    auto cycle = [&] {
        for (const auto& frame : frames()) ASSERT_TRUE(segment->process(frame.data(), frame.size(), answer));
    };
    for (int n = 0; n < 10; ++n) cycle();
    const long before = quelto::test::allocationCount.load();
    // If the counter were not hooked in, it would stay at zero and the comparison below would pass
    // without proving anything.
    ASSERT_GT(before, 0) << "allocations are not counted";
    for (int n = 0; n < 1000; ++n) cycle();
    EXPECT_EQ(quelto::test::allocationCount.load() - before, 0);
}

TEST(SimulatorAllocationTest, SteadyFramesThroughTheLinkAllocateNothing)
{
    SegmentLink link(line());
    std::uint8_t buffer[ecprotocol::kMaxFrameSize];
    auto cycle = [&] {
        for (const auto& frame : frames()) {
            ASSERT_EQ(link.send(frame.data(), frame.size()), static_cast<int>(frame.size()));
            // Each answer is fetched before the next frame is sent, into a stack buffer that holds
            // the largest frame.
            ASSERT_EQ(link.receive(buffer, sizeof buffer, 1000), static_cast<int>(frame.size()));
        }
    };
    for (int n = 0; n < 10; ++n) cycle();
    const long before = quelto::test::allocationCount.load();
    for (int n = 0; n < 1000; ++n) cycle();
    EXPECT_EQ(quelto::test::allocationCount.load() - before, 0);
}

// Faults switching on and off, frames lost and devices powered up anew.
TEST(SimulatorAllocationTest, ScheduledFaultsAllocateNothing)
{
    auto segment = line();
    auto span = [](std::uint64_t n) { return FaultSpan::ofFrames(n); };
    FaultSchedule schedule;
    // Ten blocks of faults, from 100 to 2800. Ten warm-up cycles send 30 frames and the measured
    // ones 3000, so the first fault begins only after the measuring has started.
    for (std::uint64_t at = 100; at < 3000; at += 300) {
        schedule.push_back({FaultKind::Loss, span(at), span(50), 0, 0.3, at, 0, 0});
        schedule.push_back({FaultKind::Silent, span(at + 60), span(40), 1, 1.0, 1, 0, 0});
        schedule.push_back({FaultKind::LinkDown, span(at + 110), span(20), 0, 1.0, 1, 0, 0});
        schedule.push_back({FaultKind::PowerCycle, span(at + 140), std::nullopt, 2, 1.0, 1, 0, 0});
        schedule.push_back({FaultKind::PowerCycle, span(at + 150), span(10), 3, 1.0, 1, 0, 0});
        schedule.push_back({FaultKind::Refuse, span(at + 170), span(30), 4, 1.0, 1, 8, 0x1B});
        schedule.push_back({FaultKind::Absent, span(at + 210), span(30), 5, 1.0, 1, 0, 0});
    }
    segment->setFaults(schedule);
    std::vector<std::uint8_t> answer;
    auto cycle = [&] {
        // The result is not checked here, since a frame may be lost on purpose.
        for (const auto& frame : frames()) segment->process(frame.data(), frame.size(), answer);
    };
    for (int n = 0; n < 10; ++n) cycle();
    const long before = quelto::test::allocationCount.load();
    for (int n = 0; n < 1000; ++n) cycle();
    EXPECT_EQ(quelto::test::allocationCount.load() - before, 0);
    // Shows that faults really struck; without losses the zero above would say little.
    EXPECT_GT(segment->counters().framesLost, 0u);
}

}  // namespace
}  // namespace ecsim::test
