// Process-data mapping from SII categories, distributed clocks and the cyclic
// exchange, against fake devices built from real SII images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "FakeSegment.hpp"
#include "ecmaster/config.h"
#include "ecmaster/dc.h"
#include "ecmaster/processdata.h"
#include "ecmaster/state.h"

using namespace bustest;

namespace {

FakeDevice fromImage(const std::string& file, std::uint8_t ports, bool dc = true)
{
    FakeDevice device;
    device.sii = readFile("tests/fixtures/sii/" + file);
    device.ports = ports;
    device.dc = dc;
    return device;
}

// coupler, 4 output bits, 16 output bits over two sync managers, and a device
// with two output sync managers apart and 32 input bits.
struct Line {
    // Declared before master, so it is destroyed after it: the master goes away while the segment
    // it was built on still exists.
    FakeSegment segment;
    std::unique_ptr<Master> master;
    std::uint8_t image[64];

    // The devices must be in the segment before ecx_config_init, which counts them. A wrong count
    // is recorded but does not end the test, because the ASSERT macros cannot be used in a
    // constructor.
    explicit Line(bool dc = true)
    {
        segment.devices.push_back(fromImage("coupler.bin", 0x03, dc));
        segment.devices.push_back(fromImage("digital-output-4.bin", 0x03, dc));
        segment.devices.push_back(fromImage("digital-output-c.bin", 0x03, dc));
        segment.devices.push_back(fromImage("digital-output-oversampling.bin", 0x01, dc));
        master = std::make_unique<Master>(segment);
        EXPECT_EQ(ecx_config_init(context()), 4);
        // A known fill pattern lets a test see whether the mapping writes to the process image.
        std::memset(image, 0x5A, sizeof image);
    }
    ecx_contextt* context() { return master->context; }
    // Device numbers start at 1, since slavelist[0] stands for all devices together. The fake
    // devices count from 0, so device(4) is segment.devices[3].
    const ec_slavet& device(int n) { return context()->slavelist[n]; }
    // Only meaningful for pointers into image. A device without outputs or inputs has a null
    // pointer there, which the caller must test first.
    std::size_t offset(const std::uint8_t* p) const { return static_cast<std::size_t>(p - image); }
};

// One datagram of a sent frame. data points into that frame's bytes, so it is valid only while the
// frame stays in place and unchanged.
struct Datagram {
    std::uint8_t command;
    std::uint16_t adp, ado, length;
    const std::uint8_t* data;
};

// Walks the chain of datagrams in a raw Ethernet frame. The first one starts at byte 16, after 14
// bytes of Ethernet header and 2 of EtherCAT header. Each takes 10 header bytes, its data and a
// 2-byte working counter, hence the step of 12 + length: after 21 data bytes at 16, the next
// datagram starts at 49.
std::vector<Datagram> datagrams(const Bytes& frame)
{
    std::vector<Datagram> out;
    std::size_t at = 16;
    while (at + 12 <= frame.size()) {
        // The length is the low 11 bits of this word. Its top bit says that another datagram
        // follows, which is the 0x80 tested in the high byte below.
        const std::uint16_t length = static_cast<std::uint16_t>((frame[at + 6] | frame[at + 7] << 8) & 0x07FF);
        out.push_back({frame[at], static_cast<std::uint16_t>(frame[at + 2] | frame[at + 3] << 8),
                       static_cast<std::uint16_t>(frame[at + 4] | frame[at + 5] << 8), length, &frame[at + 10]});
        if (!(frame[at + 7] & 0x80)) break;
        at += 12 + length;
    }
    return out;
}

}  // namespace

// The 21 bytes are 17 of outputs followed by 4 of inputs. Device 2 takes byte 0 for its 4 bits,
// device 3 bytes 1 to 2, device 4 bytes 3 to 16, and its inputs come after all the outputs at 17
// to 20.
TEST(SiiMapping, LayoutOfARealLine)
{
    Line line;
    EXPECT_EQ(ecx_config_map_group(line.context(), line.image, 0), 21);
    EXPECT_TRUE(std::all_of(std::begin(line.image), std::end(line.image), [](std::uint8_t b) { return b == 0x5A; }))
        << "the image is not written";

    struct Expected {
        std::uint16_t obits, ibits;
        std::uint32_t obytes, ibytes;
        int outputs, inputs;  // offsets, -1: none
        std::uint8_t ostartbit;
    };
    const Expected expected[] = {
        {0, 0, 0, 0, -1, -1, 0},
        {4, 0, 0, 0, 0, -1, 0},     // bit-sized: no bytes, start bit 0
        {16, 0, 2, 0, 1, -1, 0},    // two sync managers side by side, one FMMU
        {106, 32, 14, 4, 3, 17, 0}, // every PDO listed counts
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const ec_slavet& d = line.device(i + 1);
        const Expected& e = expected[i];
        EXPECT_EQ(d.Obits, e.obits);
        EXPECT_EQ(d.Ibits, e.ibits);
        EXPECT_EQ(d.Obytes, e.obytes);
        EXPECT_EQ(d.Ibytes, e.ibytes);
        // Null becomes -1, because 0 is a real offset: device 2 has its outputs at the very start
        // of the image.
        EXPECT_EQ(d.outputs ? static_cast<int>(line.offset(d.outputs)) : -1, e.outputs);
        EXPECT_EQ(d.inputs ? static_cast<int>(line.offset(d.inputs)) : -1, e.inputs);
        EXPECT_EQ(d.Ostartbit, e.ostartbit);
    }

    const ec_slavet& bits = line.device(2);
    // The unary plus makes a temporary value, so that EXPECT_EQ, which takes its arguments by
    // reference, does not have to bind to the field itself. The + 0 further down does the same.
    EXPECT_EQ(+bits.FMMU[0].LogLength, 1);
    EXPECT_EQ(+bits.FMMU[0].LogStartbit, 0);
    // The end bit is inclusive: 4 bits from bit 0 end at bit 3. The sync manager length below is
    // rounded up to a whole byte.
    EXPECT_EQ(+bits.FMMU[0].LogEndbit, 3);
    EXPECT_EQ(+bits.SM[0].SMlength, 1);
    // Sync manager type 3 is process data outputs; type 4, checked on device 4 below, is process
    // data inputs.
    EXPECT_EQ(bits.SMtype[0], 3);

    const ec_slavet& two = line.device(3);
    // Both sync managers lie next to each other in device memory, so a single FMMU of 2 bytes
    // covers them and the second FMMU stays inactive.
    EXPECT_EQ(+two.FMMU[0].LogLength, 2);
    EXPECT_EQ(+two.FMMU[0].PhysStart, 0x0F00);
    EXPECT_EQ(+two.FMMU[1].FMMUactive, 0);

    const ec_slavet& apart = line.device(4);
    // The output areas at 0x1000 and 0x1200 do not touch, so each needs its own FMMU. They are
    // still packed in the logical space: 7 bytes from 3, 7 from 10, then the 4 input bytes from
    // 17. FMMU type 2 is written by the master, type 1 is read.
    const std::uint16_t phys[] = {0x1000, 0x1200, 0x0998};
    const std::uint32_t log[] = {3, 10, 17};
    const std::uint8_t types[] = {2, 2, 1};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(+apart.FMMU[f].PhysStart, phys[f]);
        EXPECT_EQ(+apart.FMMU[f].LogStart, log[f]);
        EXPECT_EQ(+apart.FMMU[f].FMMUtype, types[f]);
        EXPECT_EQ(+apart.FMMU[f].LogLength, f < 2 ? 7 : 4);
    }
    EXPECT_EQ(+apart.SM[2].SMlength, 4);
    EXPECT_EQ(apart.SMtype[2], 4);
    // Programmed into the device: SM2 enabled, FMMU2 reading.
    const FakeDevice& fake = line.segment.devices[3];
    // Sync manager registers start at 0x0800 with 8 bytes each, so SM2 is at 0x0810, its length at
    // +2 and its enable bit at +6. FMMU registers start at 0x0600 with 16 bytes each, so FMMU2 is
    // at 0x0620 and its type at +0x0B.
    EXPECT_EQ(fake.word(0x0812), 4);
    EXPECT_EQ(fake.memory[0x0816] & 1, 1);
    EXPECT_EQ(fake.memory[0x062B], 1);

    const ec_groupt& group = line.context()->grouplist[0];
    EXPECT_EQ(group.Obytes, 17u);
    EXPECT_EQ(group.Ibytes, 4u);
    EXPECT_EQ(group.outputs, line.image);
    EXPECT_EQ(group.inputs, line.image + 17);
    // Counts devices, not FMMUs: devices 2, 3 and 4 have outputs, and device 4 counts once
    // although two FMMUs serve its outputs.
    EXPECT_EQ(group.outputsWKC, 3);
    EXPECT_EQ(group.inputsWKC, 1);
    EXPECT_EQ(group.nsegments, 1);
    EXPECT_EQ(line.context()->slavelist[0].Obytes, 17u);
    // The test requests no state itself, so the mapping call is what asks the devices for Safe-Op.
    for (const FakeDevice& d : line.segment.devices) EXPECT_EQ(d.al, EC_STATE_SAFE_OP);
}

// Groups are assigned after the enumeration and before the mapping, which takes in just the
// devices of the group it is given. Here that is 2 + 14 output bytes and 4 input bytes, 20 in all.
TEST(SiiMapping, SecondGroup)
{
    Line line;
    line.context()->slavelist[3].group = 1;
    line.context()->slavelist[4].group = 1;
    EXPECT_EQ(ecx_config_map_group(line.context(), line.image, 1), 20);
    const ec_groupt& group = line.context()->grouplist[1];
    // Group 1 has its own logical address range, yet its process data starts at the beginning of
    // the image passed in. Logical address and image offset must not be mixed up.
    EXPECT_EQ(group.logstartaddr, 0x10000u);
    EXPECT_EQ(group.Obytes, 16u);
    EXPECT_EQ(group.Ibytes, 4u);
    EXPECT_EQ(line.device(3).outputs, line.image);
    EXPECT_EQ(line.device(4).outputs, line.image + 2);
    EXPECT_EQ(line.device(4).inputs, line.image + 16);
    EXPECT_EQ(line.device(3).FMMU[0].LogStart + 0, 0x10000u);
    EXPECT_EQ(line.device(2).Obits, 0) << "not in the group";
    // Device 2 stayed in group 0, so mapping group 1 leaves it in the Pre-Op state it had after
    // the enumeration.
    EXPECT_EQ(line.segment.devices[1].al, EC_STATE_PRE_OP);
    EXPECT_EQ(line.segment.devices[2].al, EC_STATE_SAFE_OP);
}

TEST(SiiMapping, NothingToMap)
{
    Line line;
    // Valid groups end at EC_MAXGROUP - 1, so this is the first number out of range. Such a group
    // and an empty line both give a size of 0.
    EXPECT_EQ(ecx_config_map_group(line.context(), line.image, EC_MAXGROUP), 0);
    line.context()->slavecount = 0;
    EXPECT_EQ(ecx_config_map_group(line.context(), line.image, 0), 0);
}

// Takes the line through the whole start: mapping, clocks, Safe-Op, Operational, then cyclic
// frames. The steps use ASSERT because each one needs the one before it.
TEST(Cyclic, BringUpAndExchange)
{
    Line line;
    ASSERT_EQ(ecx_config_map_group(line.context(), line.image, 0), 21);
    ASSERT_TRUE(ecx_configdc(line.context()));
    ASSERT_EQ(ecx_statecheck(line.context(), 0, EC_STATE_SAFE_OP, EC_TIMEOUTSTATE), EC_STATE_SAFE_OP);
    // State requests go through the slavelist entry: the wanted state is stored first, then
    // ecx_writestate sends it. Index 0 addresses all devices at once.
    line.context()->slavelist[0].state = EC_STATE_OPERATIONAL;
    ecx_writestate(line.context(), 0);
    ASSERT_EQ(ecx_statecheck(line.context(), 0, EC_STATE_OPERATIONAL, EC_TIMEOUTSTATE), EC_STATE_OPERATIONAL);

    // The last device echoes its first 4 output bytes as inputs.
    FakeDevice& echo = line.segment.devices[3];
    // Copies from the first output area of device 4 to its input area, at the physical addresses
    // checked in the layout test.
    echo.loopFrom = 0x1000;
    echo.loopTo = 0x0998;
    echo.loopLength = 4;
    const ec_groupt& group = line.context()->grouplist[0];
    // In a logical read-write a device adds 2 to the working counter for written outputs and 1 for
    // read inputs: 3 * 2 + 1 = 7. The clock datagram's own counter is not part of this number.
    const int expected = group.outputsWKC * 2 + group.inputsWKC;
    ASSERT_EQ(expected, 7);

    struct Case {
        const char* what;
        boolean brw;
        std::uint8_t command;
        std::uint16_t adp;
    };
    // Command 9 is a broadcast read-write, which carries no device address. Command 14 reads from
    // one configured address and writes to the other devices; 0x1001 is the first device, the
    // clock reference.
    const Case cases[] = {{"broadcast read-write", TRUE, 9, 0x0000}, {"to the reference", FALSE, 14, 0x1001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.context()->DCtimeBRW = c.brw;
        const std::uint8_t outputs[4] = {0x11, 0x22, 0x33, 0x44};
        std::memcpy(line.device(4).outputs, outputs, 4);
        line.context()->DCtime = 0x0102030405060708;
        // The inputs are compared after the second cycle, so the echo need not come back in the
        // same frame that carried the outputs.
        for (int cycle = 0; cycle < 2; ++cycle) {
            ASSERT_EQ(ecx_send_processdata(line.context()), 1);
            EXPECT_EQ(ecx_receive_processdata(line.context(), EC_TIMEOUTRET), expected);
        }
        EXPECT_EQ(std::memcmp(line.device(4).inputs, outputs, 4), 0);

        const auto sent = datagrams(line.segment.sent.back());
        ASSERT_EQ(sent.size(), 2u);
        // Command 12 is a logical read-write. For logical commands adp and ado are the low and
        // high halves of one 32-bit address, so adp 0 is the start of group 0.
        EXPECT_EQ(sent[0].command, 12);
        EXPECT_EQ(sent[0].length, 21);
        EXPECT_EQ(sent[0].adp, 0);
        EXPECT_EQ(sent[1].command, c.command);
        EXPECT_EQ(sent[1].adp, c.adp);
        // 0x0910 is the system time register of the distributed clocks.
        EXPECT_EQ(sent[1].ado, 0x0910);
        EXPECT_EQ(sent[1].length, 8);
        std::int64_t carried = 0;
        std::memcpy(&carried, sent[1].data, 8);
        EXPECT_EQ(carried, line.context()->DCtime) << "the master's time is carried";
        // Both cases send the same four bytes. Without clearing the image and the device memory,
        // the second case could pass on what the first one left behind.
        std::memset(line.device(4).inputs, 0, 4);
        std::memset(&line.segment.devices[3].memory[0x0998], 0, 4);
    }

    line.segment.loseFrames = 1;
    ecx_send_processdata(line.context());
    EXPECT_EQ(ecx_receive_processdata(line.context(), EC_TIMEOUTRET), EC_NOFRAME);
}

// With blockLRW set, one cycle is split into a logical read (command 10) and a logical write
// (command 11), each in its own frame. The working counter must still come out as 7, so that
// callers can compare it with the same expected value as for a combined datagram.
TEST(Cyclic, DevicesThatCannotTakeLogicalReadWrite)
{
    Line line;
    ASSERT_EQ(ecx_config_map_group(line.context(), line.image, 0), 21);
    ASSERT_TRUE(ecx_configdc(line.context()));
    line.context()->grouplist[0].blockLRW = 1;
    line.context()->DCtimeBRW = TRUE;
    // Drops the configuration frames, so that sent[0] and sent[1] are the two frames of this
    // cycle.
    line.segment.sent.clear();
    ASSERT_EQ(ecx_send_processdata(line.context()), 1);
    EXPECT_EQ(ecx_receive_processdata(line.context(), EC_TIMEOUTRET), 7) << "inputs once, outputs twice";
    ASSERT_EQ(line.segment.sent.size(), 2u);
    const auto reads = datagrams(line.segment.sent[0]);
    const auto writes = datagrams(line.segment.sent[1]);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].command, 10);
    // The inputs lie behind the 17 output bytes in the logical space.
    EXPECT_EQ(reads[0].adp, 17);
    EXPECT_EQ(reads[0].length, 4);
    EXPECT_EQ(reads[1].command, 9) << "the DC datagram rides in the first frame";
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 11);
    EXPECT_EQ(writes[0].adp, 0);
    EXPECT_EQ(writes[0].length, 17);
}

// Replaces the mapped sizes by hand to get more process data than one frame holds: 1000 + 1000
// bytes in segments of 1466 and 534. The outputs end at 1000, so the first segment runs on into
// the inputs.
TEST(Cyclic, FramesFollowTheSegments)
{
    Line line(false);
    ASSERT_EQ(ecx_config_map_group(line.context(), line.image, 0), 21);
    EXPECT_FALSE(ecx_configdc(line.context()));
    static std::uint8_t big[3000];
    ec_groupt& group = line.context()->grouplist[0];
    group.outputs = big;
    group.Obytes = 1000;
    group.Ibytes = 1000;
    group.nsegments = 2;
    group.IOsegment[0] = 1466;
    group.IOsegment[1] = 534;
    line.segment.sent.clear();
    ASSERT_EQ(ecx_send_processdata(line.context()), 1);
    // The working counter is not checked, as the devices are still mapped for 21 bytes; the test
    // looks at the frames sent.
    ecx_receive_processdata(line.context(), EC_TIMEOUTRET);
    ASSERT_EQ(line.segment.sent.size(), 2u);
    const std::uint32_t addresses[] = {0, 1466};
    const std::uint16_t lengths[] = {1466, 534};
    for (int f = 0; f < 2; ++f) {
        const auto sent = datagrams(line.segment.sent[f]);
        ASSERT_EQ(sent.size(), 1u) << "no DC datagram without distributed clocks";
        EXPECT_EQ(sent[0].command, 12);
        // Puts the 32-bit logical address together again. The second frame must continue where the
        // first ended, at 1466.
        EXPECT_EQ(sent[0].adp | static_cast<std::uint32_t>(sent[0].ado) << 16, addresses[f]);
        EXPECT_EQ(sent[0].length, lengths[f]);
    }
}

TEST(DistributedClocks, DelaysAndOffsets)
{
    // coupler with two branches: (2 DC, 3 without DC) and (4 DC).
    FakeSegment segment;
    // Ports 0, 1 and 3 are open. A frame visits port 3 before port 1, so the branch with devices 2
    // and 3 hangs on port 3 and device 4 on port 1.
    segment.devices.push_back(fromImage("coupler.bin", 0x0B));
    segment.devices.push_back(fromImage("digital-output-4.bin", 0x03));
    segment.devices.push_back(fromImage("digital-output-c.bin", 0x01, false));
    segment.devices.push_back(fromImage("servo-drive.bin", 0x01));
    // Receive times per port. Device 2: its branch took 1300 - 1000 = 300 as seen by the coupler,
    // of which 1200 - 1100 = 100 passed behind device 2, so one way is (300 - 100) / 2 = 100.
    // Device 4: (1600 - 1300) / 2 = 150, plus the 300 spent in the first branch, gives 450.
    const std::uint32_t times[4][4] = {{1000, 1600, 0, 1300}, {1100, 1200, 0, 0}, {}, {1450, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(segment.devices[i].receiveTimes, times[i], sizeof times[i]);
        // Local clocks 5 seconds apart, so that each device needs a different offset.
        segment.devices[i].localTime = 5000000000ull * static_cast<unsigned>(i + 1);
    }
    Master master(segment, 1);
    ASSERT_EQ(ecx_config_init(master.context), 4);
    ASSERT_TRUE(ecx_configdc(master.context));

    const ec_slavet* d = master->slavelist;
    // The devices with clocks form a linked list by number, starting at entry 0: 1, 2, 4. Device 3
    // has no clock and is skipped in both directions.
    EXPECT_EQ(d[0].DCnext, 1);
    EXPECT_TRUE(master->grouplist[0].hasdc);
    EXPECT_EQ(master->grouplist[0].DCnext, 1);
    EXPECT_EQ(d[1].DCnext, 2);
    EXPECT_EQ(d[2].DCnext, 4);
    EXPECT_EQ(d[4].DCprevious, 2);
    const std::int32_t delays[] = {0, 100, 0, 450};
    const std::uint8_t parentPorts[] = {0, 3, 0, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(d[i + 1].pdelay, delays[i]);
        EXPECT_EQ(d[i + 1].parentport, parentPorts[i]);
        EXPECT_EQ(segment.devices[i].dword(0x0928), static_cast<std::uint32_t>(delays[i]));
    }
    EXPECT_EQ(d[3].DCrtA, 0) << "no DC";
    EXPECT_EQ(segment.devices[2].dword(0x0920), 0u);
    // Offsets bring each local clock to the master's time since 2000.
    for (int i : {0, 1, 3}) {
        std::int64_t offset = 0;
        std::memcpy(&offset, &segment.devices[i].memory[0x0920], 8);
        const std::int64_t since2000 = offset + static_cast<std::int64_t>(segment.devices[i].localTime);
        // Unix time counts from 1970; subtracting 946684800 seconds moves the start to 2000, and
        // the factor makes nanoseconds. The bound is a whole day, so the check finds a wrong epoch
        // or unit, not a small error.
        const std::int64_t now = (static_cast<std::int64_t>(std::time(nullptr)) - 946684800) * 1000000000;
        EXPECT_LT(std::llabs(since2000 - now), 86400LL * 1000000000);
    }

    // SYNC0: start on a whole cycle more than 100 ms ahead, plus the shift.
    const std::uint64_t systemTime = 5000000123;
    std::memcpy(&segment.devices[0].memory[0x0910], &systemTime, 8);
    ecx_dcsync0(master.context, 1, TRUE, 1000000, 200);
    std::uint64_t start = 0;
    std::memcpy(&start, &segment.devices[0].memory[0x0990], 8);
    EXPECT_EQ(start, 5101000200u);
    EXPECT_EQ(segment.devices[0].dword(0x09A0), 1000000u);
    // Bit 0 turns on cyclic operation and bit 1 the SYNC0 output. Switching off below must clear
    // both.
    EXPECT_EQ(segment.devices[0].memory[0x0981], 3);
    EXPECT_EQ(d[1].DCactive, 1);
    EXPECT_EQ(d[1].DCcycle, 1000000);
    ecx_dcsync0(master.context, 1, FALSE, 1000000, 0);
    EXPECT_EQ(segment.devices[0].memory[0x0981], 0);
}

TEST(DistributedClocks, LineWithoutClocks)
{
    Line line(false);
    EXPECT_FALSE(ecx_configdc(line.context()));
    EXPECT_FALSE(line.context()->grouplist[0].hasdc);
    for (const FakeDevice& d : line.segment.devices) EXPECT_EQ(d.dword(0x0928), 0u);
}
