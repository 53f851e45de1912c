// Scheduled faults on a simulated line in Op, as the master library sees
// them: lost frames, silent and unplugged devices, a line without link, a
// power cycle and refused states. Each schedule starts with the frame after
// it is set, so the frames it touches are known.

#include "Running.hpp"

#include "ecsim/Description.hpp"

#include <ecprotocol/Protocol.hpp>

#include <cstring>

namespace ecmaster_sim {
namespace {

namespace al = ecprotocol::al;

ecsim::FaultSchedule faults(const std::string& list)
{
    return ecsim::parseSegmentDescription(R"({"devices": [{}, {}, {}], "faults": )" + list + "}", ".").faults;
}

// Coupler, drive (outputs echoed to its inputs) and digital inputs.
struct Faulty : Running {
    Faulty() : Running({"coupler", "drive", "digital-input-8"}) {}
    static constexpr int kDrive = 2;
    // The drive's outputs as its output sync manager holds them.
    std::uint32_t driveHolds()
    {
        const ec_slavet& d = device(kDrive);
        int sm = 0;
        while (sm < EC_MAXSM && d.SMtype[sm] != 3) ++sm;
        std::uint32_t held = 0;
        segment->withDevice(kDrive - 1, [&](ecsim::Device& dev) {
            for (int i = 0; i < 4; ++i) held |= static_cast<std::uint32_t>(dev.peek(static_cast<std::uint16_t>(d.SM[sm].StartAddr + i))) << (8 * i);
        });
        return held;
    }
    std::uint64_t lost() const { return segment->counters().framesLost; }
};

// Every cycle writes new outputs: a cycle that lost its frame reports no
// frame, every other one the full count with its outputs at the drive.
TEST(SimFaults, LostFramesAndTheOutputsOfEveryCycleAfter)
{
    for (const char* loss : {R"([{"kind": "loss", "probability": 0.01, "seed": 3, "forFrames": 600}])",
                             R"([{"kind": "loss", "probability": 0.1, "seed": 4, "forFrames": 600}])"}) {
        SCOPED_TRACE(loss);
        Faulty line;
        ASSERT_TRUE(line.up) << line.step;
        ASSERT_GE(line.device(Faulty::kDrive).Obytes, 4u);
        line.segment->setFaults(faults(loss));
        int lostCycles = 0;
        for (std::uint32_t n = 1; n <= 800; ++n) {
            std::memcpy(line.device(Faulty::kDrive).outputs, &n, sizeof n);
            const std::uint64_t before = line.lost();
            const int wkc = cycle(line.get(), EC_TIMEOUTRET);
            if (line.lost() != before) {
                ++lostCycles;
                ASSERT_LE(n, 600u) << "a frame lost after the window";
                ASSERT_EQ(wkc, EC_NOFRAME) << "cycle " << n;
            } else {
                ASSERT_EQ(wkc, expectedWkc(line.get())) << "cycle " << n;
                ASSERT_EQ(line.driveHolds(), n) << "cycle " << n;
            }
        }
        EXPECT_GT(lostCycles, 0);
        EXPECT_LT(lostCycles, 120);
    }
}

TEST(SimFaults, SilentDeviceLinkDownAndUnpluggedDeviceForTheirFrames)
{
    const struct {
        const char* fault;
        int wkcLoss;  // how far below the full count, or -1 for no frame
        int afterLoss;
    } cases[] = {
        {R"([{"kind": "silent", "device": 2, "afterFrames": 2, "forFrames": 5}])", 1, 0},
        {R"([{"kind": "silent", "device": 1, "afterFrames": 2, "forFrames": 5}])", 3, 0},
        {R"([{"kind": "linkDown", "afterFrames": 2, "forFrames": 5}])", -1, 0},
        // Plugged in again, the drive starts from Init without its address.
        {R"([{"kind": "absent", "device": 1, "afterFrames": 2, "forFrames": 5}])", 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Faulty line;
        ASSERT_TRUE(line.up) << line.step;
        const int full = expectedWkc(line.get());
        line.segment->setFaults(faults(c.fault));
        std::vector<int> wkcs;
        for (int i = 0; i < 9; ++i) wkcs.push_back(cycle(line.get(), EC_TIMEOUTRET));
        const int during = c.wkcLoss < 0 ? EC_NOFRAME : full - c.wkcLoss;
        const int after = full - c.afterLoss;
        EXPECT_EQ(wkcs, (std::vector<int>{full, full, during, during, during, during, during, after, after}));
    }
}

TEST(SimFaults, PowerCycledDeviceFallsBackToInit)
{
    Faulty line;
    ASSERT_TRUE(line.up) << line.step;
    line.segment->setFaults(faults(R"([{"kind": "powerCycle", "device": 1}])"));
    // Its station address is gone with the power: the drive no longer counts.
    EXPECT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()) - 3);
    EXPECT_EQ(ecx_readstate(line.get()), 0);
    EXPECT_EQ(line.device(1).state, EC_STATE_OPERATIONAL);
    EXPECT_EQ(line.device(3).state, EC_STATE_OPERATIONAL);
    // Addressed again by its position, it shows Init without an error.
    EXPECT_EQ(ecx_APWRw(&line->port, static_cast<uint16>(1 - Faulty::kDrive), ECT_REG_STADR, line.device(Faulty::kDrive).configadr,
                        EC_TIMEOUTRET),
              1);
    EXPECT_EQ(ecx_readstate(line.get()), EC_STATE_INIT);
    EXPECT_EQ(line.device(Faulty::kDrive).state, EC_STATE_INIT);
    EXPECT_EQ(line.device(Faulty::kDrive).ALstatuscode, 0);
}

TEST(SimFaults, RefusedOpShowsItsCodeUntilTheRefusalEnds)
{
    Faulty line;
    ASSERT_TRUE(line.up) << line.step;
    line->slavelist[0].state = EC_STATE_SAFE_OP;
    ecx_writestate(line.get(), 0);
    ASSERT_EQ(ecx_statecheck(line.get(), 0, EC_STATE_SAFE_OP, 100000), EC_STATE_SAFE_OP);
    line.segment->setFaults(faults(R"([{"kind": "refuse", "device": 1, "state": "Op", "code": "0x001b", "forFrames": 20}])"));

    line->slavelist[0].state = EC_STATE_OPERATIONAL;
    ecx_writestate(line.get(), 0);
    ecx_readstate(line.get());
    EXPECT_EQ(line.device(Faulty::kDrive).state, EC_STATE_SAFE_OP | EC_STATE_ERROR);
    EXPECT_EQ(line.device(Faulty::kDrive).ALstatuscode, 0x001B);
    EXPECT_EQ(line.device(1).state, EC_STATE_OPERATIONAL);
    while (line.segment->faultActive(0)) cycle(line.get(), EC_TIMEOUTRET);

    // Acknowledged and asked again once the refusal is over: Op.
    line->slavelist[Faulty::kDrive].state = EC_STATE_OPERATIONAL | EC_STATE_ACK;
    ecx_writestate(line.get(), Faulty::kDrive);
    EXPECT_EQ(ecx_statecheck(line.get(), Faulty::kDrive, EC_STATE_OPERATIONAL, 100000), EC_STATE_OPERATIONAL);
    EXPECT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()));
}

// Fewer devices than expected while the last is unplugged; it is found once
// it appears (here: once the schedule that holds it off is replaced).
TEST(SimFaults, AbsentDeviceAppearsLater)
{
    auto segment = std::make_shared<ecsim::Segment>(catalogueLine({"coupler", "drive", "digital-input-8"}));
    segment->setFaults(faults(R"([{"kind": "absent", "device": 2}])"));
    Line line(segment);
    ASSERT_TRUE(line.opened);
    EXPECT_EQ(ecx_config_init(line.get()), 2);
    segment->setFaults({});
    std::uint8_t iomap[1024] = {};
    const char* failed = "";
    ASSERT_TRUE(bringUpToOp(line.get(), iomap, sizeof iomap, EC_TIMEOUTRET, &failed)) << failed;
    EXPECT_EQ(line->slavecount, 3);
    EXPECT_EQ(cycle(line.get(), EC_TIMEOUTRET), expectedWkc(line.get()));
}

}  // namespace
}  // namespace ecmaster_sim
