// Cyclic exchange with a simulated line in Op: outputs that reach the
// devices, inputs that move, lost frames, and distributed clocks.

#include "Running.hpp"

#include "ecsim/Description.hpp"

#include <ecprotocol/Protocol.hpp>

#include <chrono>
#include <cstring>

namespace ecmaster_sim {
namespace {

TEST(SimCyclic, LoopbackDevicesEchoTheirOutputs)
{
    Running line(kMixedLine);
    ASSERT_TRUE(line.up) << line.step;
    // Device numbers as the master counts them, from 1, so they depend on the order of models in
    // kMixedLine.
    const int drive = 7, io = 8, twoInputs = 10;
    for (int n : {drive, io, twoInputs}) {
        const ec_slavet& d = line.device(n);
        // Each device gets its own pattern, from 0x70, 0x80 and 0xA0 upwards, so images that were
        // swapped between devices would not compare equal.
        for (std::uint32_t i = 0; i < d.Obytes; ++i) d.outputs[i] = static_cast<std::uint8_t>(0x10 * n + i);
    }
    int wkc = 0;
    // Outputs have to reach the devices before a later cycle can bring them back; only the last
    // working counter is checked.
    for (int i = 0; i < 3; ++i) wkc = cycle(line.get(), EC_TIMEOUTRET);
    EXPECT_EQ(wkc, expectedWkc(line.get()));
    for (int n : {drive, io, twoInputs}) {
        SCOPED_TRACE(line.device(n).name);
        const ec_slavet& d = line.device(n);
        // With no output bytes the comparison below would pass without testing anything.
        ASSERT_GT(d.Obytes, 0u);
        EXPECT_EQ(std::memcmp(d.inputs, d.outputs, d.Obytes), 0);
    }
}

// Bits written at each device's start bit reach its output sync manager; the
// counting inputs show in the image what the devices hold.
TEST(SimCyclic, BitDevicesThroughTheirStartBits)
{
    // Both layouts are run, since packing decides whether devices share a byte of the image.
    for (const boolean packed : {FALSE, TRUE}) {
        SCOPED_TRACE(packed ? "packed" : "unpacked");
        Running line({"digital-output-2", "digital-output-2", "digital-input-4", "no-name", "encoder"}, packed);
        ASSERT_TRUE(line.up) << line.step;
        // The two values have opposite bits set, so swapped devices would be noticed.
        const std::uint8_t written[] = {0x1, 0x2};
        // Only the device's own two bits are replaced, because a neighbour may own the rest of the
        // byte. At start bit 2 the value 0x2 is written as 0x8 and bits 0 and 1 stay.
        for (int n = 1; n <= 2; ++n) {
            const ec_slavet& d = line.device(n);
            *d.outputs = static_cast<std::uint8_t>((*d.outputs & ~(0x3 << d.Ostartbit)) | (written[n - 1] << d.Ostartbit));
        }
        // Two samples of the encoder, device 5, taken one cycle apart; they have to differ, which
        // shows that fresh inputs arrive.
        std::uint32_t counts[2] = {};
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()));
            std::memcpy(&counts[c], line.device(5).inputs, 4);
            for (int n = 3; n <= 4; ++n) {
                const ec_slavet& d = line.device(n);
                // 4 input bits give the mask 0xF, which leaves out bits of other devices in the
                // same byte.
                const unsigned mask = (1u << d.Ibits) - 1;
                // withDevice counts from 0, hence n - 1. Input memory is looked at right after the
                // cycle, before another one can change it.
                const std::uint8_t held = line.segment->withDevice(n - 1, [](ecsim::Device& dev) { return dev.peek(0x1000); });
                EXPECT_EQ((*d.inputs >> d.Istartbit) & mask, held & mask) << d.name;
            }
        }
        EXPECT_NE(counts[0], counts[1]);
        for (int n = 1; n <= 2; ++n) {
            const std::uint8_t held = line.segment->withDevice(n - 1, [](ecsim::Device& dev) { return dev.peek(0x0F00); });
            EXPECT_EQ(held & 0x3, written[n - 1]) << n;
        }
    }
}

// Devices from images of real ones: outputs reach the sync manager the
// device's image names for them.
TEST(SimCyclic, RealDeviceImagesInOp)
{
    Running line(std::make_shared<ecsim::Segment>(ecsim::loadDescription("examples/segments/real-devices.json")));
    ASSERT_TRUE(line.up) << line.step;
    const std::uint8_t written[] = {0x0A, 0xC3};  // the 4-bit and the 8-bit output terminal
    // Devices 2 and 3 are the two output terminals, so n - 2 picks their value.
    for (int n = 2; n <= 3; ++n) *line.device(n).outputs = written[n - 2];
    for (int i = 0; i < 2; ++i) ASSERT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()));
    for (int n = 2; n <= 3; ++n) {
        const ec_slavet& d = line.device(n);
        SCOPED_TRACE(d.name);
        // Looks for the first sync manager of type 3, process data outputs. Without one, sm ends
        // at EC_MAXSM and the assertion stops the test before SM is indexed with it.
        int sm = 0;
        while (sm < EC_MAXSM && d.SMtype[sm] != 3) ++sm;
        ASSERT_LT(sm, EC_MAXSM);
        const std::uint16_t start = d.SM[sm].StartAddr;
        const std::uint8_t held = line.segment->withDevice(n - 1, [&](ecsim::Device& dev) { return dev.peek(start); });
        // Only the mapped bits count: 4 output bits compare under 0x0F, 8 under 0xFF.
        EXPECT_EQ(held & ((1u << d.Obits) - 1), written[n - 2] & ((1u << d.Obits) - 1));
    }
}

TEST(SimCyclic, LostFrameGivesNoFrameAndTheNextCycleRecovers)
{
    Running line({"coupler", "drive", "digital-input-8"});
    ASSERT_TRUE(line.up) << line.step;
    // Exactly one frame is lost, so the second cycle has to reach the full count again with no new
    // set-up.
    line.segment->loseFrames(1);
    EXPECT_EQ(cycle(line.get(), EC_TIMEOUTRET), EC_NOFRAME);
    EXPECT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()));
    // A device that stops answering lowers the count.
    line.segment->setSilent(2, true);
    // Index 2 is the digital input, the third device. It has inputs only and adds 1 to the count,
    // so exactly 1 goes missing.
    EXPECT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()) - 1);
}

// Reads the clock as a master's access would. The bytes are stored straight into the integer,
// which gives the right value on a little-endian host.
std::int64_t systemTime(Line& line, std::size_t index)
{
    std::int64_t t = 0;
    line.segment->withDevice(index, [&](ecsim::Device& d) {
        d.masterRead(ecprotocol::reg::kDcSystemTime, reinterpret_cast<std::uint8_t*>(&t), sizeof t);
    });
    return t;
}

std::int64_t nowSinceEpoch2000()
{
    using namespace std::chrono;
    // Distributed clocks count nanoseconds from the start of 2000, which lies 946,684,800 seconds
    // after the Unix epoch.
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() - 946'684'800LL * 1'000'000'000;
}

TEST(SimClocks, LineWithAndWithoutDcDevices)
{
    struct Case {
        const char* what;
        std::vector<std::string> models;
        std::vector<int> dcChain;  // device numbers of the DC devices in order
    };
    // In the mixed line, devices 2 and 5 have no clock, so the chain runs 1, 3, 4, 6. An empty
    // chain means that ecx_configdc has to report FALSE.
    const Case cases[] = {
        {"mixed", {"coupler", "digital-input-8", "drive", "analog-input-2", "encoder", "two-input-sms"}, {1, 3, 4, 6}},
        {"first device without DC", {"digital-output-8", "drive", "io-module"}, {2, 3}},
        {"no DC device", {"digital-input-8", "digital-output-8", "encoder"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line(c.models);
        ASSERT_TRUE(line.opened);
        ASSERT_EQ(ecx_config_init(line.get()), static_cast<int>(c.models.size()));
        EXPECT_EQ(ecx_configdc(line.get()), c.dcChain.empty() ? FALSE : TRUE);
        EXPECT_EQ(line->grouplist[0].hasdc, c.dcChain.empty() ? FALSE : TRUE);
        const std::int64_t now = nowSinceEpoch2000();
        std::int32_t previousDelay = 0;
        for (std::size_t k = 0; k < c.dcChain.size(); ++k) {
            const int n = c.dcChain[k];
            SCOPED_TRACE(n);
            const ec_slavet& d = line.device(n);
            EXPECT_TRUE(d.hasdc);
            // The links skip devices without a clock, and 0 marks either end: in the mixed line
            // device 3 points back to 1 and on to 4.
            EXPECT_EQ(d.DCprevious, k == 0 ? 0 : c.dcChain[k - 1]);
            EXPECT_EQ(d.DCnext, k + 1 < c.dcChain.size() ? c.dcChain[k + 1] : 0);
            // Delays grow along the line; the reference has none.
            if (k == 0) EXPECT_EQ(d.pdelay, 0);
            else EXPECT_GT(d.pdelay, previousDelay);
            previousDelay = d.pdelay;
            // The delay must also have been written to the device, not just kept in the master's
            // record. It is put together from two 16-bit halves.
            const std::uint32_t delay = line.segment->withDevice(n - 1, [](ecsim::Device& dev) {
                return static_cast<std::uint32_t>(dev.peek16(ecprotocol::reg::kDcSystemTimeDelay)) |
                       static_cast<std::uint32_t>(dev.peek16(ecprotocol::reg::kDcSystemTimeDelay + 2)) << 16;
            });
            EXPECT_EQ(delay, static_cast<std::uint32_t>(d.pdelay));
            // Every clock now tells the master's time (unaligned they would be years off).
            EXPECT_LT(std::llabs(systemTime(line, n - 1) - now), 60'000'000'000LL);
        }
        // Entry 0, the line as a whole, holds the head of the chain, which is the reference clock.
        EXPECT_EQ(line->slavelist[0].DCnext, c.dcChain.empty() ? 0 : c.dcChain.front());
    }
}

// The cyclic frame brings the reference clock's time back (FRMW), or carries
// the master's time out to every clock (BRW); a line without clocks
// exchanges data all the same.
TEST(SimClocks, CyclicFrameDcDatagram)
{
    struct Case {
        const char* what;
        std::vector<std::string> models;
        boolean brw;
    };
    const Case cases[] = {
        {"FRMW to the reference", {"digital-output-8", "drive", "io-module"}, FALSE},
        {"BRW of the system time", {"digital-output-8", "drive", "io-module"}, TRUE},
        {"no DC device", {"digital-input-8", "digital-output-8", "encoder"}, FALSE},
    };
    constexpr std::int64_t kAhead = 1'000'000'000;  // the difference register holds up to 2.1 s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line(c.models);
        // Set before the bring-up, whose cycles already exchange process data.
        line->DCtimeBRW = c.brw;
        std::uint8_t iomap[256];
        const char* failed = "open";
        ASSERT_TRUE(line.opened && bringUpToOp(line.get(), iomap, sizeof iomap, EC_TIMEOUTRET, &failed)) << failed;
        // For BRW the drive's own time plus one second, so that the difference is known. The other
        // cases send 0, which makes any time brought back easy to tell.
        const std::int64_t sent = c.brw ? systemTime(line, 1) + kAhead : 0;
        line->DCtime = sent;
        ASSERT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()));
        // Without clocks, or when the master's time is sent out, DCtime has to stay as it was.
        // Only FRMW replaces it with the time of the reference.
        if (!line->grouplist[0].hasdc || c.brw) {
            EXPECT_EQ(line->DCtime, sent);
        } else {
            EXPECT_LT(std::llabs(line->DCtime - nowSinceEpoch2000()), 60'000'000'000LL);
        }
        if (c.brw) {
            // The drive saw a time ahead of its own.
            const std::uint32_t difference = line.segment->withDevice(1, [](ecsim::Device& d) {
                return static_cast<std::uint32_t>(d.peek16(0x092C)) | static_cast<std::uint32_t>(d.peek16(0x092E)) << 16;
            });
            // Bit 31 holds the sign and the lower bits the amount. The limits of 0.5 and 2 seconds
            // leave room for the time that passes between reading the clock and the cycle.
            EXPECT_EQ(difference & 0x80000000u, 0u);
            EXPECT_GT(difference, kAhead / 2);
            EXPECT_LT(difference, kAhead * 2);
        }
    }
}

TEST(SimClocks, Sync0StartAndCycle)
{
    Line line({"coupler", "drive"});
    ASSERT_TRUE(line.opened);
    ASSERT_EQ(ecx_config_init(line.get()), 2);
    ASSERT_TRUE(ecx_configdc(line.get()));
    const std::uint32_t cycleNs = 1'000'000;
    // Switching off comes second, so it has to clear an activation that was really set.
    for (const boolean act : {TRUE, FALSE}) {
        SCOPED_TRACE(act ? "on" : "off");
        // Read before the call, so that the start time can be shown to lie in the future.
        const std::int64_t before = systemTime(line, 1);
        ecx_dcsync0(line.get(), 2, act, cycleNs, 2000);
        struct Registers {
            std::uint8_t activation;
            std::uint64_t start;
            std::uint32_t cycle;
        };
        const Registers r = line.segment->withDevice(1, [](ecsim::Device& d) {
            Registers out{};
            out.activation = d.peek(0x0981);
            // The 64-bit start time is stored low byte first, so it is built from the highest
            // address down.
            for (int i = 7; i >= 0; --i) out.start = out.start << 8 | d.peek(static_cast<std::uint16_t>(0x0990 + i));
            out.cycle = static_cast<std::uint32_t>(d.peek16(0x09A0)) | static_cast<std::uint32_t>(d.peek16(0x09A2)) << 16;
            return out;
        });
        // 3 sets bit 0 for cyclic operation and bit 1 for SYNC0. Cycle and start time are expected
        // in both rounds, even when the signal is off.
        EXPECT_EQ(r.activation, act ? 3 : 0);
        EXPECT_EQ(r.cycle, cycleNs);
        // The start falls on a whole cycle plus the shift of 2000 ns: 5,000,002,000 leaves 2000
        // when divided by 1,000,000.
        EXPECT_EQ(r.start % cycleNs, 2000u);
        // The start must be more than 100 ms ahead of the time read before the call.
        EXPECT_GT(static_cast<std::int64_t>(r.start), before + 100'000'000);
        EXPECT_EQ(line.device(2).DCactive, act);
        EXPECT_EQ(line.device(2).DCcycle, static_cast<std::int32_t>(cycleNs));
    }
}

}  // namespace
}  // namespace ecmaster_sim
