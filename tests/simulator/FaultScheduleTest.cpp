/*
 * Tests fault schedules from their JSON text to what a master sees of them. faults() parses a list
 * for a line of three devices; the schedule is then checked field by field, run alone in a
 * FaultRun with made-up times, or set on the segment of FaultLine. There each frame() sends one
 * datagram through process(), and its working counter, or -1 for a lost frame, shows which devices
 * a fault has reached. Setting a schedule starts its frame count anew, so windows are counted from
 * that call.
 */
#include "Frames.hpp"

#include "ecsim/Description.hpp"
#include "ecsim/Segment.hpp"
#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace ecsim::test {
namespace {

using namespace std::chrono_literals;
using ecprotocol::Command;
constexpr auto cmd = [](Command c) { return static_cast<std::uint8_t>(c); };

// The list goes in as raw text, so that malformed ones reach the parser too. The line has devices
// 0 to 2, which makes 3 the first index out of range.
std::string withFaults(const std::string& faults)
{
    return R"({"devices": [{"name": "A"}, {"name": "B"}, {"name": "C"}], "faults": )" + faults + "}";
}

FaultSchedule faults(const std::string& list)
{
    return parseSegmentDescription(withFaults(list), ".", "line.json").faults;
}

TEST(FaultScheduleDescription, EveryKindWithItsStartAndLength)
{
    // Start and length are each given in frames or in time, and byTime tells which for the start.
    // Frame numbers and codes may also be written as text: "0x10" gives 16.
    const auto schedule = faults(R"([
        {"kind": "loss", "probability": 0.1, "seed": 7, "afterFrames": 1000, "forFrames": 500},
        {"kind": "silent", "device": 1, "after": "2s", "for": "500ms"},
        {"kind": "linkDown", "afterFrames": 3000, "for": "250us"},
        {"kind": "powerCycle", "device": 0, "afterFrames": "0x10"},
        {"kind": "refuse", "device": 2, "state": "Op", "code": "0x001b", "forFrames": 4},
        {"kind": "absent", "device": 2}])");
    ASSERT_EQ(schedule.size(), 6u);
    const Fault& loss = schedule[0];
    EXPECT_EQ(loss.kind, FaultKind::Loss);
    EXPECT_DOUBLE_EQ(loss.probability, 0.1);
    EXPECT_EQ(loss.seed, 7u);
    EXPECT_FALSE(loss.start.byTime);
    EXPECT_EQ(loss.start.frames, 1000u);
    ASSERT_TRUE(loss.length);
    EXPECT_EQ(loss.length->frames, 500u);

    const Fault& silent = schedule[1];
    EXPECT_EQ(silent.device, 1u);
    EXPECT_TRUE(silent.start.byTime);
    EXPECT_EQ(silent.start.time, 2s);
    EXPECT_EQ(silent.length->time, 500ms);
    EXPECT_EQ(schedule[2].length->time, 250us);
    EXPECT_EQ(schedule[3].start.frames, 16u);
    EXPECT_FALSE(schedule[3].length);

    const Fault& refuse = schedule[4];
    EXPECT_EQ(refuse.state, ecprotocol::al::kOp);
    EXPECT_EQ(refuse.code, 0x001B);
    EXPECT_EQ(refuse.start.frames, 0u);
    // No length: for ever.
    EXPECT_EQ(schedule[5].kind, FaultKind::Absent);
    EXPECT_FALSE(schedule[5].length);
    EXPECT_EQ(faults(R"([{"kind": "refuse", "device": 0, "state": "Safe-Op"}])")[0].code, 0x0011);
}

TEST(FaultScheduleDescription, ErrorsNameTheirPlace)
{
    // Each pair is a faulty list and the start of the message it must give, place first. Some
    // texts break off early, as for device -1, where the place is enough. 99999999999999s is well
    // formed but comes to about 1e20 microseconds, more than a signed 64-bit count can hold.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind": "loss"})", "faults: a list"},
        {R"([3])", "faults[0]: an object with \"kind\""},
        {R"([{"kind": "flood"}])", "faults[0].kind: unknown fault \"flood\""},
        {R"([{"kind": "linkDown"}, {"kind": "silent"}])", "faults[1]: \"device\""},
        {R"([{"kind": "silent", "device": 3}])", "faults[0].device: there is no device 3 (the line has 3"},
        {R"([{"kind": "silent", "device": -1}])", "faults[0].device"},
        {R"([{"kind": "linkDown", "device": 0}])", "faults[0].device: not a key of a \"linkDown\" fault"},
        {R"([{"kind": "linkDown", "forframes": 3}])", "faults[0].forframes: not a key"},
        {R"([{"kind": "linkDown", "after": "1s", "afterFrames": 3}])", "faults[0]: \"after\" or \"afterFrames\", not both"},
        {R"([{"kind": "linkDown", "for": "1s", "forFrames": 3}])", "faults[0]: \"for\" or \"forFrames\", not both"},
        {R"([{"kind": "linkDown", "after": "500"}])", "faults[0].after: a duration"},
        {R"([{"kind": "linkDown", "after": 500}])", "faults[0].after: a duration"},
        {R"([{"kind": "linkDown", "for": "2 s"}])", "faults[0].for: a duration"},
        {R"([{"kind": "linkDown", "for": "99999999999999s"}])", "faults[0].for: a duration"},
        {R"([{"kind": "linkDown", "for": "0ms"}])", "faults[0].for: a length above 0"},
        {R"([{"kind": "linkDown", "forFrames": 0}])", "faults[0].forFrames: a length above 0"},
        {R"([{"kind": "linkDown", "afterFrames": "many"}])", "faults[0].afterFrames"},
        {R"([{"kind": "loss"}])", "faults[0].probability"},
        {R"([{"kind": "loss", "probability": 0}])", "faults[0].probability"},
        {R"([{"kind": "loss", "probability": 1.5}])", "faults[0].probability"},
        {R"([{"kind": "loss", "probability": "0.1"}])", "faults[0].probability"},
        {R"([{"kind": "loss", "probability": 0.5, "seed": "x"}])", "faults[0].seed"},
        {R"([{"kind": "refuse", "device": 0}])", "faults[0].state"},
        {R"([{"kind": "refuse", "device": 0, "state": "Running"}])", "faults[0].state: unknown state"},
        {R"([{"kind": "refuse", "device": 0, "state": "Op", "code": 70000}])", "faults[0].code"},
    };
    for (const auto& [list, message] : cases) {
        SCOPED_TRACE(list);
        try {
            faults(list);
            ADD_FAILURE() << "accepted";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("line.json: ") + message), std::string::npos) << e.what();
        }
    }
}

// Time as the segment's clock gives it at each frame, from the first frame
// on; a length in time counts from the frame the fault started at.
TEST(FaultRunTime, StartsAndEndsByTheClockOfTheFrames)
{
    struct Recorder final : FaultRun::Target {
        void faultSilent(std::size_t device, bool silent) override { silentDevices[device] = silent; }
        void faultConnected(std::size_t, bool) override {}
        void faultPowerCycle(std::size_t) override {}
        void faultRefusal(std::size_t, std::size_t, bool) override {}
        bool silentDevices[2] = {};
    } target;
    FaultRun run(faults(R"([{"kind": "silent", "device": 0, "after": "500ms", "for": "500ms"},
                           {"kind": "silent", "device": 1, "afterFrames": 2, "for": "1s"},
                           {"kind": "linkDown", "after": "2s", "forFrames": 2}])"),
                 3, std::vector<std::size_t>(3));
    // Not at zero, so that times have to be measured from the first frame: counted from the
    // clock's own origin, each start given in time would already be past.
    const auto t0 = std::chrono::steady_clock::time_point(100s);
    // The first silence is due at 500ms but starts with the next frame, at 600ms, and so ends at
    // 1100ms and not at 1000ms. The second starts with the third frame, also at 600ms, and ends at
    // 1600ms. The link goes down for two frames, so of the three frames at 2000ms the last gets
    // through.
    const struct {
        std::chrono::milliseconds at;
        bool first, second, lost;
    } frames[] = {
        {0ms, false, false, false},     {499ms, false, false, false}, {600ms, true, true, false},
        {1099ms, true, true, false},    {1100ms, false, true, false}, {1599ms, false, true, false},
        {1600ms, false, false, false},  {2000ms, false, false, true}, {2000ms, false, false, true},
        {2000ms, false, false, false},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.at.count());
        // frame() has to come first: it moves the schedule on and updates the target that the next
        // two lines read.
        EXPECT_EQ(run.frame(t0 + f.at, target), f.lost);
        EXPECT_EQ(target.silentDevices[0], f.first);
        EXPECT_EQ(target.silentDevices[1], f.second);
    }
}

// Three devices at 0x1001..0x1003, each holding its position as a bit in
// memory byte 0x1000; every frame a broadcast read of it.
struct FaultLine : ::testing::Test {
    FaultLine()
        : segment({simpleDevice("A", {0x0E1A, 1, 1, 1}), simpleDevice("B", {0x0E1A, 2, 1, 2}),
                   simpleDevice("C", {0x0E1A, 3, 1, 3})})
    {
        for (std::size_t i = 0; i < 3; ++i) address(i);
    }
    // Sets the address and the memory byte directly and not by a frame, so a running schedule does
    // not count it. Tests call it again after faults that may have cost a device its address.
    void address(std::size_t i)
    {
        segment.withDevice(i, [i](Device& d) {
            d.poke16(0x0010, static_cast<std::uint16_t>(0x1001 + i));
            d.poke(0x1000, static_cast<std::uint8_t>(1u << i));
        });
    }
    // The working counter of one frame, -1 when none came back.
    int frame(const Datagram& datagram = {cmd(Command::Brd), 0, 0x1000, {0}})
    {
        // With the default broadcast read the counter is the number of devices that answered. 0 is
        // a different result from -1: the frame came back, but no device took it.
        const auto request = buildFrame({datagram});
        const auto answer = segment.process(request.data(), request.size());
        return answer ? parseFrame(*answer).at(0).wkc : -1;
    }
    std::vector<int> frames(int n)
    {
        std::vector<int> wkcs;
        for (int i = 0; i < n; ++i) wkcs.push_back(frame());
        return wkcs;
    }
    std::uint16_t alStatus(std::size_t i)
    {
        return segment.withDevice(i, [](Device& d) { return d.peek16(0x0130); });
    }

    Segment segment;
};

TEST_F(FaultLine, FrameWindowsTouchExactlyTheirFrames)
{
    // wkcs holds the counters of seven frames in a row. Silent after 2 frames for 3 takes out the
    // third to fifth, so they count 2 devices and not 3. With device 1 absent only A is reached,
    // giving 1; with device 0 absent no frame comes back. The power-cycled device answers again
    // after two frames even without its address, as a broadcast needs none.
    const struct {
        const char* fault;
        std::vector<int> wkcs;
    } cases[] = {
        {R"({"kind": "silent", "device": 1, "afterFrames": 2, "forFrames": 3})", {3, 3, 2, 2, 2, 3, 3}},
        {R"({"kind": "linkDown", "afterFrames": 1, "forFrames": 2})", {3, -1, -1, 3, 3, 3, 3}},
        {R"({"kind": "loss", "probability": 1, "afterFrames": 3, "forFrames": 1})", {3, 3, 3, -1, 3, 3, 3}},
        // The line ends before the device: it and those behind it are out of reach.
        {R"({"kind": "absent", "device": 1, "forFrames": 4})", {1, 1, 1, 1, 3, 3, 3}},
        {R"({"kind": "absent", "device": 0, "afterFrames": 5})", {3, 3, 3, 3, 3, -1, -1}},
        {R"({"kind": "powerCycle", "device": 2, "afterFrames": 1, "forFrames": 2})", {3, 2, 2, 3, 3, 3, 3}},
        // A second silence holds the device until it ends too.
        {R"({"kind": "silent", "device": 0, "forFrames": 2}, {"kind": "silent", "device": 0, "afterFrames": 1, "forFrames": 3})",
         {2, 2, 2, 2, 3, 3, 3}},
        {R"({"kind": "linkDown", "after": "0us", "for": "1000s"})", {-1, -1, -1, -1, -1, -1, -1}},
        {R"({"kind": "linkDown", "after": "1000s"})", {3, 3, 3, 3, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        segment.setFaults(faults(std::string("[") + c.fault + "]"));
        EXPECT_EQ(frames(7), c.wkcs);
        // Ends faults without a length before the next case. The devices are then given their
        // addresses again, since a power cycle clears them.
        segment.setFaults({});
        for (std::size_t i = 0; i < 3; ++i) address(i);
    }
}

TEST_F(FaultLine, LossIsSeededAndNearItsProbability)
{
    // Each setFaults starts the random sequence from the seed again, so the same list loses the
    // same frames and the bounds below do not depend on chance from run to run.
    auto pattern = [&](const char* fault) {
        segment.setFaults(faults(fault));
        std::vector<bool> lost;
        for (int i = 0; i < 10000; ++i) lost.push_back(frame() < 0);
        return lost;
    };
    const auto first = pattern(R"([{"kind": "loss", "probability": 0.1, "seed": 5}])");
    EXPECT_EQ(pattern(R"([{"kind": "loss", "probability": 0.1, "seed": 5}])"), first);
    EXPECT_NE(pattern(R"([{"kind": "loss", "probability": 0.1, "seed": 6}])"), first);
    const auto lost = std::count(first.begin(), first.end(), true);
    // 1000 losses are expected with a standard deviation of 30, so these bounds lie 5 deviations
    // away. At 0.01 it is 100 losses with a deviation of about 10, and the bounds lie 4 away.
    EXPECT_GT(lost, 850);
    EXPECT_LT(lost, 1150);
    const auto rare = pattern(R"([{"kind": "loss", "probability": 0.01, "seed": 5}])");
    EXPECT_GT(std::count(rare.begin(), rare.end(), true), 60);
    EXPECT_LT(std::count(rare.begin(), rare.end(), true), 140);
    segment.resetCounters();
    const auto again = pattern(R"([{"kind": "loss", "probability": 0.01, "seed": 5}])");
    EXPECT_EQ(again, rare);
    EXPECT_EQ(segment.counters().framesLost, static_cast<std::uint64_t>(std::count(rare.begin(), rare.end(), true)));
}

TEST_F(FaultLine, PowerCycleFallsBackToInitWithoutItsAddress)
{
    segment.withDevice(1, [](Device& d) { d.setAlStatus(ecprotocol::al::kOp, false, 0); });
    // Read by station address, so the counter tells whether B still has it: 1 before the power
    // cycle, then 0, as no device answers to 0x1002.
    const Datagram stateOfB{cmd(Command::Fprd), 0x1002, 0x0130, {0, 0}};
    segment.setFaults(faults(R"([{"kind": "powerCycle", "device": 1, "afterFrames": 1}])"));
    EXPECT_EQ(frame(stateOfB), 1);
    EXPECT_EQ(frame(stateOfB), 0);
    EXPECT_EQ(alStatus(1), ecprotocol::al::kInit);
    EXPECT_EQ(segment.withDevice(1, [](Device& d) { return d.stationAddress(); }), 0);
    // Once: the device does not fall back again.
    address(1);
    EXPECT_EQ(frames(3), (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(frame(stateOfB), 1);
}

TEST_F(FaultLine, RefusalHoldsForItsWindowOnly)
{
    namespace al = ecprotocol::al;
    segment.withDevice(2, [](Device& d) { d.setAlStatus(al::kSafeOp, false, 0); });
    // Carries the acknowledge bit, so an error left by a refusal does not outlast the next
    // accepted request.
    const Datagram requestOp{cmd(Command::Fpwr), 0x1003, 0x0120, {al::kOp | al::kAcknowledge, 0}};
    segment.setFaults(faults(R"([{"kind": "refuse", "device": 2, "state": "Op", "code": "0x001b", "afterFrames": 1, "forFrames": 2}])"));
    EXPECT_EQ(frame(requestOp), 1);  // before the window: taken
    EXPECT_EQ(alStatus(2), al::kOp);
    segment.withDevice(2, [](Device& d) { d.setAlStatus(al::kSafeOp, false, 0); });
    for (int i = 0; i < 2; ++i) {
        // A refused request still counts as 1, because the device took the write; the refusal
        // shows in the AL status instead.
        EXPECT_EQ(frame(requestOp), 1);
        EXPECT_EQ(alStatus(2), al::kSafeOp | al::kError);
        EXPECT_EQ(segment.withDevice(2, [](Device& d) { return d.alStatusCode(); }), 0x001B);
    }
    EXPECT_EQ(frame(requestOp), 1);
    EXPECT_EQ(alStatus(2), al::kOp);
}

TEST_F(FaultLine, NewScheduleEndsTheFaultsOfTheOldOne)
{
    namespace al = ecprotocol::al;
    segment.setFaults(faults(R"([{"kind": "silent", "device": 0}, {"kind": "absent", "device": 2},
                                 {"kind": "refuse", "device": 1, "state": "Op"}])"));
    // B alone is left to answer: A is silent and C absent. None of the three faults has a length,
    // so they last until a new schedule replaces them.
    EXPECT_EQ(frame(), 1);
    EXPECT_TRUE(segment.faultActive(0));
    segment.setFaults({});
    address(2);
    EXPECT_EQ(frame(), 3);
    segment.withDevice(1, [](Device& d) { d.setAlStatus(al::kSafeOp, false, 0); });
    EXPECT_EQ(frame({cmd(Command::Fpwr), 0x1002, 0x0120, {al::kOp, 0}}), 1);
    EXPECT_EQ(alStatus(1), al::kOp);

    // Built by hand, as the parser would already reject device 3; setFaults has to check the index
    // itself.
    Fault outside;
    outside.kind = FaultKind::Silent;
    outside.device = 3;
    EXPECT_THROW(segment.setFaults({outside}), std::invalid_argument);
}

TEST(FaultScheduleDescription, SegmentFromADescriptionRunsItsSchedule)
{
    // The schedule comes with the description, without a call of setFaults. It costs the first
    // frame, and the second comes back.
    Segment segment(parseSegmentDescription(withFaults(R"([{"kind": "linkDown", "forFrames": 1}])"), "."));
    const auto request = buildFrame({{cmd(Command::Brd), 0, 0x0130, {0, 0}}});
    EXPECT_FALSE(segment.process(request.data(), request.size()));
    EXPECT_TRUE(segment.process(request.data(), request.size()));
    EXPECT_EQ(segment.counters().framesLost, 1u);
}

}  // namespace
}  // namespace ecsim::test
