#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ScriptedLink.hpp"
#include "master/MasterAccess.hpp"

namespace quelto::plugins::ethercat {
namespace {

using ecmaster::test::Datagram;
using ecmaster::test::Frame;
using ecmaster::test::forEachDatagram;
using ecmaster::test::LinkHook;
using ecmaster::test::ScriptedLink;
namespace ep = ecprotocol;

constexpr const char* kFixedText = "the Npcap capture facility could not open the device";

// An interface the capture facility opens: the loopback device needs the
// rights to capture, which the CI run has.
bool canCaptureOnLoopback()
{
    char errbuf[256];
    ecprotocol::FrameLink* link = ecx_opencapture("lo", errbuf);
    ecx_closecapture(link);
    return link != nullptr;
}

TEST(MasterContext, StartsZeroWithManualStateChangeAndBroadcastDcTime)
{
    auto master = std::make_unique<MasterContext>();
    EXPECT_EQ(master->context.manualstatechange, 1);
    EXPECT_EQ(master->context.DCtimeBRW, 1);
    EXPECT_EQ(master->context.slavecount, 0);
    EXPECT_EQ(master->context.overlappedMode, 0);
    EXPECT_EQ(master->context.packedMode, 0);
    EXPECT_EQ(master->processImage.size(), 1096u);
    EXPECT_EQ(master->processImage.capacity(), 1096u);
    for (std::uint8_t byte : master->processImage) ASSERT_EQ(byte, 0);
    try {
        master->processImage.resize(1097);
        FAIL() << "resize beyond the capacity";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "quelto::utils::core::FixedVector: size 1097 exceeds capacity of 1096");
    }
}

TEST(OpenMaster, RejectedInterfaceThrowsTheFacilityTextAndLeavesNothingPending)
{
    auto master = std::make_unique<MasterContext>();
    try {
        openMaster(*master, "no-such-interface0");
        FAIL() << "opened a missing interface";
    } catch (const std::runtime_error& e) {
        std::string text = e.what();
        EXPECT_NE(text, kFixedText);
        EXPECT_NE(text.find("no-such-interface0"), std::string::npos) << text;
    }
    EXPECT_FALSE(pendingCaptureError);

    if (!canCaptureOnLoopback()) GTEST_SKIP() << "no rights to capture on the loopback device";
    auto second = std::make_unique<MasterContext>();
    EXPECT_NE(openMaster(*second, "lo"), 0);
    EXPECT_FALSE(pendingCaptureError);
    ecx_close(&second->context);
}

TEST(OpenMaster, LongFacilityTextIsCutTo255Characters)
{
    auto master = std::make_unique<MasterContext>();
    std::string name(400, 'x');
    try {
        openMaster(*master, name.c_str());
        FAIL() << "opened a missing interface";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), name.substr(0, 255));
    }
}

TEST(CaptureHook, RethrowKeepsErrnoAndEmptiesTheSlot)
{
    char errbuf[256];
    EXPECT_EQ(openCaptureDevice("no-such-interface0", errbuf), nullptr);
    ASSERT_TRUE(pendingCaptureError);

    errno = 77;
    EXPECT_THROW(rethrowPendingCaptureError(), std::runtime_error);
    EXPECT_EQ(errno, 77);
    EXPECT_FALSE(pendingCaptureError);

    errno = 78;
    EXPECT_NO_THROW(rethrowPendingCaptureError());
    EXPECT_EQ(errno, 78);
}

TEST(CaptureHook, FailureStaysOnItsThreadAndANewOpenClearsIt)
{
    char errbuf[256];
    std::thread([] {
        char own[256];
        EXPECT_EQ(openCaptureDevice("no-such-interface0", own), nullptr);
        EXPECT_TRUE(pendingCaptureError);
    }).join();
    EXPECT_FALSE(pendingCaptureError);

    EXPECT_EQ(openCaptureDevice("no-such-interface0", errbuf), nullptr);
    ASSERT_TRUE(pendingCaptureError);
    ecprotocol::FrameLink* link = openCaptureDevice("sim:no-such-segment", errbuf);
    EXPECT_EQ(link, nullptr);
    // The second failure replaced the first: its text is the one that surfaces.
    try {
        rethrowPendingCaptureError();
        FAIL() << "nothing pending";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("no-such-interface0"), std::string::npos) << e.what();
    }
}

// A line of devices that answer reads of the AL status.
struct Device {
    std::uint16_t status;
    std::uint16_t code = 0;
    bool silent = false;
};

std::optional<Frame> answerLine(const std::vector<Device>& line, const Frame& sent)
{
    Frame answer = sent;
    forEachDatagram(answer, [&](Datagram& d) {
        if (d.ado != ep::reg::kAlStatus) return;
        if (d.command == EC_CMD_BRD) {
            std::uint16_t ored = 0;
            for (const Device& device : line) {
                if (device.silent) continue;
                ored |= device.status;
                ++d.wkc;
            }
            ep::storeLe16(d.data, ored);
        } else if (d.command == EC_CMD_FPRD) {
            std::size_t position = d.adp - EC_NODEOFFSET;
            if (position < 1 || position > line.size() || line[position - 1].silent) return;
            ep::storeLe16(d.data, line[position - 1].status);
            ep::storeLe16(d.data + 4, line[position - 1].code);
            ++d.wkc;
        }
    });
    return answer;
}

struct StatesCase {
    const char* name;
    std::vector<Device> line;
    std::uint16_t expected;
    std::vector<int> datagramsPerFrame;
};

std::vector<Device> manyDevices(int count, std::size_t oddOne, Device odd)
{
    std::vector<Device> line(count, Device{EC_STATE_OPERATIONAL});
    line[oddOne] = odd;
    return line;
}

TEST(ReadSlaveStates, CondensesTheLineIntoOneState)
{
    const Device op{0x08};
    const StatesCase cases[] = {
        {"all in Op: one datagram", {op, op, op}, 0x08, {1}},
        {"Pre-Op and Safe-Op", {{0x02}, {0x04}, {0x04}}, 0x02, {1, 3}},
        {"Boot with Init", {{0x01}, {0x03}, {0x01}}, 0x01, {1, 3}},
        {"Safe-Op with a code", {op, {0x14, 0x001B}, op}, 0x14, {1, 3}},
        {"error bits without codes", {{0x14}, {0x14}}, 0x04, {1, 2}},
        {"a silent device", {op, {0x08, 0, true}, op}, 0x00, {1, 3}},
        {"a bus without devices", {}, 0x00, {1}},
        {"130 devices, one in Safe-Op", manyDevices(130, 100, {0x04}), 0x04, {1, 64, 64, 2}},
    };
    for (const StatesCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHook hook;
        auto* link = new ScriptedLink([&](const Frame& sent) { return answerLine(c.line, sent); });
        LinkHook::offer(link);
        auto master = std::make_unique<MasterContext>();
        ASSERT_EQ(ecx_init(&master->context, "line"), 1);
        master->context.slavecount = static_cast<int>(c.line.size());
        for (std::size_t i = 0; i <= c.line.size(); ++i) {
            master->context.slavelist[i].configadr = static_cast<std::uint16_t>(EC_NODEOFFSET + i);
            master->context.slavelist[i].ALstatuscode = 0x0042;  // stale
        }

        EXPECT_EQ(readSlaveStates(*master), c.expected);

        std::vector<int> datagrams;
        for (Frame frame : link->sentFrames()) datagrams.push_back(forEachDatagram(frame, nullptr));
        EXPECT_EQ(datagrams, c.datagramsPerFrame);
        std::uint16_t codes = 0;
        for (std::size_t i = 0; i < c.line.size(); ++i) {
            const ec_slavet& record = master->context.slavelist[i + 1];
            const Device& device = c.line[i];
            bool fast = c.datagramsPerFrame.size() == 1;
            EXPECT_EQ(record.state, device.silent ? 0 : (fast ? c.expected : device.status)) << "device " << i + 1;
            EXPECT_EQ(record.ALstatuscode, device.silent ? 0 : device.code) << "device " << i + 1;
            codes |= device.silent ? 0 : device.code;
        }
        EXPECT_EQ(master->context.slavelist[0].ALstatuscode, codes);
        EXPECT_EQ(master->context.slavelist[0].state, c.expected & 0x0F);
        ecx_close(&master->context);
    }
}

TEST(ReadSlaveStates, LostFramesReadAsStateZero)
{
    LinkHook hook;
    LinkHook::offer(new ScriptedLink([](const Frame&) { return std::optional<Frame>{}; }));
    auto master = std::make_unique<MasterContext>();
    ASSERT_EQ(ecx_init(&master->context, "line"), 1);
    master->context.slavecount = 2;
    master->context.slavelist[1] = ec_slavet{};
    master->context.slavelist[1].state = 0x08;
    EXPECT_EQ(readSlaveStates(*master), 0);
    EXPECT_EQ(master->context.slavelist[1].state, 0);
    ecx_close(&master->context);
}

}  // namespace
}  // namespace quelto::plugins::ethercat
