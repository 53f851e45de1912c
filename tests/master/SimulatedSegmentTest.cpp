// The master-access unit and the port against the simulated segment, reached
// through the production path: openMaster("sim:<name>") and the capture hook.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ecsim/Link.hpp"
#include "ecsim/Segment.hpp"
#include "master/MasterAccess.hpp"
#include "ecprotocol/Protocol.hpp"

namespace quelto::plugins::ethercat {
namespace {

// What one simulated device answers. state goes without the error bit, which error adds; a silent
// device does not answer at all.
struct LineDevice {
    std::uint16_t state;
    std::uint16_t code = 0;
    bool error = false;
    bool silent = false;
};

std::shared_ptr<ecsim::Segment> makeLine(std::size_t count)
{
    auto segment = std::make_shared<ecsim::Segment>();
    for (std::size_t i = 0; i < count; ++i) {
        ecsim::DeviceSpec spec;
        spec.name = "device " + std::to_string(i + 1);
        segment->addDevice(spec);
    }
    return segment;
}

// Gives devices 1..n their station addresses, as the configuration would.
void addressDevices(MasterContext& master, int count)
{
    // Set by hand because no configuration runs here. Devices count from 1 in slavelist; entry 0
    // stands for the whole line.
    master.context.slavecount = count;
    for (int i = 1; i <= count; ++i) {
        auto address = static_cast<std::uint16_t>(EC_NODEOFFSET + i);
        master.context.slavelist[i].configadr = address;
        // Addresses by position: each device adds one to the address as the frame passes, and the
        // one that sees 0 takes the write. Device 1 is reached with 0, device 2 with 0xFFFF. A
        // working counter of 1 means that exactly one device accepted it.
        ASSERT_EQ(ecx_APWRw(&master.context.port, static_cast<std::uint16_t>(1 - i), ECT_REG_STADR, address,
                            EC_TIMEOUTRET3),
                  1);
    }
}

class MasterAccessSimulated : public ::testing::Test {
protected:
    // Puts a line of count devices under the test's name and opens the master on it. Addressing
    // the devices sends frames of its own, so the counters are reset last and show only what the
    // test itself causes.
    void open(std::size_t count)
    {
        segment_.reset();  // unregisters the name before it is taken again
        segment_ = std::make_unique<ecsim::ScopedSegment>("master-access-test", makeLine(count));
        ASSERT_NE(openMaster(*master_, "sim:master-access-test"), 0);
        // Set only after a successful open, so that TearDown does not close a port that was never
        // opened.
        opened_ = true;
        addressDevices(*master_, static_cast<int>(count));
        (*segment_)->resetCounters();
    }

    void TearDown() override
    {
        if (opened_) ecx_close(&master_->context);
    }

    std::unique_ptr<MasterContext> master_ = std::make_unique<MasterContext>();
    std::unique_ptr<ecsim::ScopedSegment> segment_;
    bool opened_ = false;
};

// expected is the return value of readSlaveStates: the lowest state, with the error bit 0x10 only
// if some device reports a code, or 0 if a device does not answer.
struct StatesCase {
    const char* name;
    std::vector<LineDevice> line;
    std::uint16_t expected;
    std::vector<int> frames;  // datagrams of each frame sent, in order
};

// Number of datagrams chained in a request frame.
int datagramsIn(const std::uint8_t* frame, std::size_t length)
{
    namespace dg = ecprotocol::datagram;
    std::size_t pos = ecprotocol::kEthernetHeaderSize + ecprotocol::kFrameHeaderSize;
    int count = 0;
    // Stops before a datagram whose header and trailer would not fit in the frame, so the length
    // word is not read past the end.
    while (pos + dg::kOverhead <= length) {
        std::uint16_t word = ecprotocol::loadLe16(frame + pos + dg::kLengthOffset);
        ++count;
        // The word holds the data length and, in another bit, whether a further datagram follows;
        // the mask leaves the length only.
        pos += dg::kOverhead + (word & dg::kLengthMask);
        if ((word & dg::kMoreFollows) == 0) break;
    }
    return count;
}

// odd is an index from 0, so 99 in the case below means device 100.
std::vector<LineDevice> opLine(std::size_t count, std::size_t odd, LineDevice oddOne)
{
    std::vector<LineDevice> line(count, LineDevice{EC_STATE_OPERATIONAL});
    line[odd] = oddOne;
    return line;
}

TEST_F(MasterAccessSimulated, ReadSlaveStatesCases)
{
    const LineDevice op{EC_STATE_OPERATIONAL};
    // The first frame is a single broadcast read. If it does not settle the matter, each device is
    // read on its own, at most 64 to a frame: 130 devices take 64 + 64 + 2. The broadcast ORs the
    // answers, so Pre-Op and Safe-Op come back as 0x02 | 0x04 = 0x06, which is no single state.
    const StatesCase cases[] = {
        {"all in Op: one datagram", {op, op, op}, 0x08, {1}},
        {"Pre-Op and Safe-Op", {{0x02}, {0x04}, {0x04}}, 0x02, {1, 3}},
        {"Boot with Init", {{0x01}, {0x03}, {0x01}}, 0x01, {1, 3}},
        {"Safe-Op with a code", {op, {0x04, 0x001B, true}, op}, 0x14, {1, 3}},
        {"error bits without codes", {{0x04, 0, true}, {0x04, 0, true}}, 0x04, {1, 2}},
        {"a silent device", {op, {0x08, 0, false, true}, op}, 0x00, {1, 3}},
        {"130 devices, one in Safe-Op", opLine(130, 99, {0x04}), 0x04, {1, 64, 64, 2}},
    };
    for (const StatesCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.line.size());
        std::mutex observedMutex;
        std::vector<int> observed;
        (*segment_)->setObserver([&](const std::uint8_t* request, std::size_t length, const std::uint8_t*, std::size_t) {
            std::lock_guard lock(observedMutex);
            observed.push_back(datagramsIn(request, length));
        });
        for (std::size_t i = 0; i < c.line.size(); ++i) {
            const LineDevice& d = c.line[i];
            (*segment_)->withDevice(i, [&](ecsim::Device& device) { device.setAlStatus(d.state, d.error, d.code); });
            (*segment_)->setSilent(i, d.silent);
            // Must be overwritten in every case, also where the broadcast alone is enough and no
            // device is read by itself.
            master_->context.slavelist[i + 1].ALstatuscode = 0x0042;  // stale
        }

        EXPECT_EQ(readSlaveStates(*master_), c.expected);

        ecsim::Counters counters = (*segment_)->counters();
        // Includes the broadcast, hence total - 1 single reads below: for 130 devices 131
        // datagrams, 130 of them FPRD.
        const auto total = static_cast<std::uint64_t>(std::accumulate(c.frames.begin(), c.frames.end(), 0));
        const bool fastPath = c.frames.size() == 1;
        EXPECT_EQ(counters.framesReceived, c.frames.size());
        EXPECT_EQ(counters.commands(EC_CMD_BRD), 1u);
        EXPECT_EQ(counters.commands(EC_CMD_FPRD), total - 1);
        EXPECT_EQ(counters.datagrams, total);
        (*segment_)->setObserver(nullptr);
        // Read without the lock, as the observer has just been removed. It refers to locals of
        // this round and must not stay set beyond it.
        EXPECT_EQ(observed, c.frames);
        std::uint16_t codes = 0;
        for (std::size_t i = 0; i < c.line.size(); ++i) {
            const LineDevice& d = c.line[i];
            const ec_slavet& record = master_->context.slavelist[i + 1];
            // The record of the whole line is expected to hold the codes of all answering devices
            // ORed together.
            codes |= d.silent ? 0 : d.code;
            // After the broadcast alone every record gets the common state; otherwise each shows
            // its own device's state with its error bit, even where no code came with it.
            std::uint16_t shown = fastPath ? c.expected : (d.state | (d.error ? EC_STATE_ERROR : 0));
            EXPECT_EQ(record.state, d.silent ? 0 : shown) << "device " << i + 1;
            EXPECT_EQ(record.ALstatuscode, d.silent ? 0 : d.code) << "device " << i + 1;
        }
        EXPECT_EQ(master_->context.slavelist[0].ALstatuscode, codes);
        // The error bit is left out here: a result of 0x14 is stored as 0x04.
        EXPECT_EQ(master_->context.slavelist[0].state, c.expected & 0x0F);
        // Closes the port by hand, since the fixture is used again for the next case. Clearing
        // opened_ keeps the final TearDown from closing it twice, and the new context carries
        // nothing over.
        TearDown();
        opened_ = false;
        master_ = std::make_unique<MasterContext>();
    }
}

TEST_F(MasterAccessSimulated, BusWithoutDevicesReadsZero)
{
    open(0);
    EXPECT_EQ(readSlaveStates(*master_), 0);
    // With no device to read, the broadcast remains the only datagram.
    EXPECT_EQ((*segment_)->counters().datagrams, 1u);
    EXPECT_EQ(master_->context.slavelist[0].state, 0xFF) << "the lowest state of no device";
}

// Lost frames give the same result as a silent device: 0 says that the states could not be read,
// not that the devices are in some state.
TEST_F(MasterAccessSimulated, LostFramesReadAsZero)
{
    open(2);
    (*segment_)->loseFrames(1000);
    EXPECT_EQ(readSlaveStates(*master_), 0);
    EXPECT_EQ(master_->context.slavelist[1].state, 0);
}

TEST_F(MasterAccessSimulated, FailedOpenThenOpenOnTheSameThreadSucceeds)
{
    auto failed = std::make_unique<MasterContext>();
    EXPECT_THROW(openMaster(*failed, "sim:no-such-segment"), std::runtime_error);
    // The failed open must leave no capture error behind for the next open on this thread.
    EXPECT_FALSE(pendingCaptureError);
    open(1);
    EXPECT_FALSE(pendingCaptureError);
    EXPECT_EQ(readSlaveStates(*master_), EC_STATE_INIT);
}

TEST_F(MasterAccessSimulated, TwoThreadsShareThePort)
{
    open(2);
    constexpr int kRounds = 300;
    // Each thread reads back the station address of its own device, so an answer handed to the
    // wrong thread shows up as a wrong value.
    auto reader = [&](int device, int* failures) {
        auto address = static_cast<std::uint16_t>(EC_NODEOFFSET + device);
        for (int i = 0; i < kRounds; ++i) {
            if (ecx_FPRDw(&master_->context.port, address, ECT_REG_STADR, 500000) != address) ++*failures;
        }
    };
    // Plain integers are enough: each is written by one thread and read only after the join.
    int firstFailures = 0;
    int secondFailures = 0;
    std::thread first(reader, 1, &firstFailures);
    std::thread second(reader, 2, &secondFailures);
    first.join();
    second.join();
    EXPECT_EQ(firstFailures, 0);
    EXPECT_EQ(secondFailures, 0);
    // A thread held up past the return time-out sends its frame again.
    EXPECT_GE((*segment_)->counters().framesReceived, 2u * kRounds);
}

}  // namespace
}  // namespace quelto::plugins::ethercat
