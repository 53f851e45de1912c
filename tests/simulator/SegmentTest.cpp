/*
 * Hand-built frames go into a Segment, and the answer datagrams, the frame counters and the device
 * memory are compared with expected values. Most tests run on a line of three devices that a
 * helper sets up with known addresses and marker bytes; requests are built, processed and parsed
 * back in one call, while device memory is prepared and inspected directly, without sending a
 * frame. The segment keeps its state from one frame to the next, so table-driven tests either
 * build a new line for each row or put back what the previous row changed. The later tests cover
 * lost frames, unplugged devices, changed addresses and FMMUs, and delayed state changes.
 */
#include "Frames.hpp"

#include "ecsim/Segment.hpp"
#include "ecsim/SiiImage.hpp"

#include <gtest/gtest.h>

namespace ecsim::test {
namespace {

using ecprotocol::Command;
// Datagrams carry the command as a plain byte, which also lets a test send a value such as 0x3F
// that belongs to no command handled here.
constexpr auto cmd = [](Command c) { return static_cast<std::uint8_t>(c); };

// The number goes into the name and into two identity fields, so the devices of one line differ
// from each other.
DeviceSpec device(std::uint32_t product)
{
    return simpleDevice("device " + std::to_string(product), {0x0E1A, product, 1, product});
}

// Three devices at station addresses 0x1001..0x1003, each holding its
// position in memory byte 0x1000.
struct Line {
    // List order is line order: index 0 is the first device a frame reaches.
    Line() : segment({device(1), device(2), device(3)})
    {
        for (std::size_t i = 0; i < 3; ++i) {
            segment.withDevice(i, [i](Device& d) {
                // Poking the address instead of writing it by datagram leaves the counters at
                // zero, which the tests that expect exactly one received frame rely on.
                d.poke16(0x0010, static_cast<std::uint16_t>(0x1001 + i));
                // One bit per device (1, 2, 4) makes an ORed broadcast read show who answered:
                // 0x05 means the first and third devices did, the second did not.
                d.poke(0x1000, static_cast<std::uint8_t>(1u << i));
            });
        }
    }

    // An unanswered frame gives an empty vector, so callers test for empty() or use at(), which
    // throws. Every answer is also checked to be as long as its request.
    std::vector<Datagram> exchange(const std::vector<Datagram>& datagrams)
    {
        const auto frame = buildFrame(datagrams);
        const auto answer = segment.process(frame.data(), frame.size());
        if (!answer) return {};
        EXPECT_EQ(answer->size(), frame.size());
        return parseFrame(*answer);
    }

    std::uint8_t memory(std::size_t index, std::uint16_t address)
    {
        // Peeking bypasses the frame path, so looking at memory changes no counter.
        return segment.withDevice(index, [address](Device& d) { return d.peek(address); });
    }

    Segment segment;
};

// Line is a separate base so that a test can use its members directly and can also create further
// lines of its own.
class SegmentTest : public ::testing::Test, public Line {};

TEST_F(SegmentTest, CommandsCountWorkingCounterAndAddress)
{
    struct Case {
        const char* name;
        Datagram request;
        // A read or a write counts 1 per device and a combined read-write counts 3, so BRW on
        // three devices gives 9. ARMW and FRMW count 1 for the reading device and 1 for each
        // writing one.
        std::uint16_t wkc;
        // Each device adds one to a position or broadcast address, and the device that sees 0 is
        // the one meant. 0xFFFF becomes 0 after the first device, selects the second and comes
        // back as 2; 0xFFFC comes back as 0xFFFF without having selected anyone. Configured
        // addresses and NOP come back unchanged.
        std::uint16_t adp;  // as it comes back
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> written;  // byte 0x1000 of the three devices afterwards
    };
    // BRW shows the order within a device: 0x20 is stored in the first, which ORs in its 1; the
    // second stores 0x21 and adds 2; the third stores 0x23 and adds 4, giving 0x27. In the ARMW
    // row the first device writes the original 0, because the frame passes it before the second
    // has put its 2 into the data.
    const Case cases[] = {
        {"APRD second", {cmd(Command::Aprd), 0xFFFF, 0x1000, {0}}, 1, 2, {2}, {1, 2, 4}},
        {"APRD beyond the line", {cmd(Command::Aprd), 0xFFFC, 0x1000, {0}}, 0, 0xFFFF, {0}, {1, 2, 4}},
        {"APWR first", {cmd(Command::Apwr), 0, 0x1000, {9}}, 1, 3, {9}, {9, 2, 4}},
        {"APRW third", {cmd(Command::Aprw), 0xFFFE, 0x1000, {7}}, 3, 1, {4}, {1, 2, 7}},
        {"FPRD", {cmd(Command::Fprd), 0x1003, 0x1000, {0}}, 1, 0x1003, {4}, {1, 2, 4}},
        {"FPRD nobody", {cmd(Command::Fprd), 0x2000, 0x1000, {0}}, 0, 0x2000, {0}, {1, 2, 4}},
        {"FPWR", {cmd(Command::Fpwr), 0x1002, 0x1000, {8}}, 1, 0x1002, {8}, {1, 8, 4}},
        {"FPRW", {cmd(Command::Fprw), 0x1001, 0x1000, {5}}, 3, 0x1001, {1}, {5, 2, 4}},
        {"BRD ORs", {cmd(Command::Brd), 0, 0x1000, {0x10}}, 3, 3, {0x17}, {1, 2, 4}},
        {"BWR", {cmd(Command::Bwr), 0, 0x1000, {6}}, 3, 3, {6}, {6, 6, 6}},
        // Each device writes the data as it reaches it.
        {"BRW", {cmd(Command::Brw), 0, 0x1000, {0x20}}, 9, 3, {0x27}, {0x20, 0x21, 0x23}},
        {"ARMW", {cmd(Command::Armw), 0xFFFF, 0x1000, {0}}, 3, 2, {2}, {0, 2, 2}},
        {"FRMW", {cmd(Command::Frmw), 0x1001, 0x1000, {0}}, 3, 0x1001, {1}, {1, 1, 1}},
        {"NOP", {cmd(Command::Nop), 0, 0x1000, {3}}, 0, 0, {3}, {1, 2, 4}},
        {"unknown command", {0x3F, 0, 0x1000, {3}}, 0, 0, {3}, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows write to memory byte 0x1000, so each needs devices that still hold 1, 2 and 4.
        Line fresh;
        const auto answer = fresh.exchange({c.request});
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].wkc, c.wkc);
        EXPECT_EQ(answer[0].adp, c.adp);
        EXPECT_EQ(answer[0].data, c.data);
        // All three devices are checked, which also catches a write that lands in a device it was
        // not meant for.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(fresh.memory(i, 0x1000), c.written[i]) << "device " << i;
    }
}

TEST_F(SegmentTest, DatagramsOfOneFrameAreProcessedInOrderAndCounted)
{
    // The write reaches every device before the read of the same frame.
    const auto answer = exchange({{cmd(Command::Bwr), 0, 0x1000, {0x40}},
                                  {cmd(Command::Fprd), 0x1002, 0x1000, {0}},
                                  {cmd(Command::Fprd), 0x1003, 0x0010, {0, 0}}});
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0].wkc, 3);
    EXPECT_EQ(answer[1].data, std::vector<std::uint8_t>{0x40});
    // Registers travel low byte first, so station address 0x1003 reads as 03 10.
    EXPECT_EQ(answer[2].data, (std::vector<std::uint8_t>{0x03, 0x10}));
    // Held in a local copy, so the checks below all look at the same moment.
    const Counters counters = segment.counters();
    EXPECT_EQ(counters.framesReceived, 1u);
    EXPECT_EQ(counters.framesAnswered, 1u);
    EXPECT_EQ(counters.datagrams, 3u);
    EXPECT_EQ(counters.commands(cmd(Command::Fprd)), 2u);
    EXPECT_EQ(counters.commands(cmd(Command::Bwr)), 1u);
    segment.resetCounters();
    EXPECT_EQ(segment.counters().datagrams, 0u);
}

TEST_F(SegmentTest, AnswerMarksTheSourceAddress)
{
    const auto frame = buildFrame({{cmd(Command::Brd), 0, 0, {0, 0}}});
    const auto answer = segment.process(frame.data(), frame.size());
    ASSERT_TRUE(answer);
    // Byte 6 is the first of the source address, and bit 0x02 in it marks a processed frame. The
    // destination, bytes 0 to 5, must stay broadcast.
    EXPECT_EQ((*answer)[6], 0x03);
    EXPECT_EQ(std::vector<std::uint8_t>(answer->begin(), answer->begin() + 6), std::vector<std::uint8_t>(6, 0xFF));
}

TEST_F(SegmentTest, RegistersTheMasterMustNotWriteStay)
{
    // A broadcast reaches every device, so the writes do arrive; what is checked is that the
    // information registers and the AL status (0x0001, Init) keep their values.
    exchange({{cmd(Command::Bwr), 0, 0x0000, std::vector<std::uint8_t>(16, 0xAA)},
              {cmd(Command::Bwr), 0, 0x0130, {0xFF, 0xFF}}});
    segment.withDevice(0, [](Device& d) {
        EXPECT_EQ(d.peek(0x0000), 0x11);
        EXPECT_EQ(d.peek16(0x0130), 0x0001);
    });
}

TEST_F(SegmentTest, MalformedFramesAreDropped)
{
    // Each row damages this one valid frame in a single place, so nothing else can be the reason
    // for the drop.
    const auto good = buildFrame({{cmd(Command::Brd), 0, 0, {0, 0}}});
    auto withByte = [&](std::size_t at, std::uint8_t value) {
        auto f = good;
        f[at] = value;
        return f;
    };
    // Offsets follow the frame layout: 14 bytes of Ethernet header, 2 of EtherCAT header with the
    // length in the low 11 bits and the type in the top 4, then the datagram at 16. Its length
    // word is at 16 + 6, and the top bit of that word's second byte says another datagram follows.
    // The 15-byte row ends one byte short of a complete EtherCAT header.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"empty", {}},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 15)},
        {"other ethertype", withByte(12, 0x08)},
        {"not datagrams", withByte(15, 0x20)},
        {"frame length past the end", withByte(14, 0xFF)},
        {"datagram length past the frame", withByte(16 + 6, 0x40)},
        {"more follows without a datagram", withByte(16 + 7, 0x80)},
        {"cut in the datagram", std::vector<std::uint8_t>(good.begin(), good.begin() + 20)},
    };
    for (const auto& [name, frame] : cases) {
        SCOPED_TRACE(name);
        // Resetting here lets each row expect a count of exactly 1.
        segment.resetCounters();
        EXPECT_FALSE(segment.process(frame.data(), frame.size()));
        EXPECT_EQ(segment.counters().framesMalformed, 1u);
    }
}

TEST_F(SegmentTest, MutatedFramesNeverReadPastTheirEnd)
{
    // Under the address sanitizer this shows any read past a frame; the
    // answer, when there is one, always has the frame's length.
    const auto good = buildFrame({{cmd(Command::Fprd), 0x1001, 0x0130, {0, 0, 0, 0, 0, 0}},
                                  {cmd(Command::Lrw), 0, 0, std::vector<std::uint8_t>(40)},
                                  {cmd(Command::Brd), 0, 0x0502, {0, 0}}});
    // The fixed seed makes every run produce the same 5000 frames, so a failing round can be
    // repeated.
    std::uint32_t seed = 12345;
    // The comma steps the generator first and then returns the new state without its low 8 bits,
    // which in a generator of this kind repeat after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 5000; ++round) {
        // The + 1 makes the full length possible too, so lengths run from an empty frame to the
        // uncut one.
        std::vector<std::uint8_t> frame(good.begin(), good.begin() + static_cast<long>(next() % (good.size() + 1)));
        // Flip bytes after the Ethernet header.
        for (int flips = next() % 4; flips > 0 && frame.size() > 14; --flips) {
            frame[14 + next() % (frame.size() - 14)] = static_cast<std::uint8_t>(next());
        }
        // An exact-size copy puts the end of the frame at the end of an allocation.
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(frame.size(), 1)]);
        // An empty frame still has one byte allocated, so the pointer is valid while the length
        // passed on is 0.
        std::copy(frame.begin(), frame.end(), exact.get());
        const auto answer = segment.process(exact.get(), frame.size());
        // Whether a frame is answered is left open, since a round may cut and flip nothing and
        // leave it valid.
        if (answer) {
            EXPECT_EQ(answer->size(), frame.size());
        }
    }
}

TEST_F(SegmentTest, LogicalAccessGoesThroughFmmusBitByBit)
{
    // Device 0: logical 0x10000.4 .. 0x10000.7 read from physical 0x1100.0 ..;
    // device 1: logical 0x10001, 2 bytes written to 0x1200.
    auto map = [](Device& d, std::uint32_t logical, std::uint16_t length, std::uint8_t startBit,
                  std::uint16_t physical, std::uint8_t type) {
        // The physical start bit at 0x060A is not written and stays 0, so the mapping begins at
        // bit 0 of the physical byte. The end bit is 7 in both mappings.
        d.poke32(0x0600, logical);
        d.poke16(0x0604, length);
        d.poke(0x0606, startBit);
        d.poke(0x0607, 7);
        d.poke16(0x0608, physical);
        d.poke(0x060B, type);
        d.poke(0x060C, 1);
    };
    segment.withDevice(0, [&](Device& d) {
        map(d, 0x10000, 1, 4, 0x1100, ecprotocol::fmmu::kTypeRead);
        d.poke(0x1100, 0x0A);
    });
    segment.withDevice(1, [&](Device& d) { map(d, 0x10001, 2, 0, 0x1200, ecprotocol::fmmu::kTypeWrite); });
    struct Case {
        std::uint8_t command;
        std::uint16_t wkc;
        std::vector<std::uint8_t> data;
        std::uint8_t written;  // device 1, 0x1200
    };
    // Device 0 puts its low nibble 0xA into bits 4 to 7 of the first byte, turning 0x05 into 0xA5;
    // the low nibble is unmapped and passes through. Device 1 takes the second and third bytes,
    // 0x11 and 0x22. LRD and LWR each count 1 for the one device that acts, while LRW counts 1 for
    // the read plus 2 for the write.
    const Case cases[] = {
        {cmd(Command::Lrd), 1, {0xA5, 0x11, 0x22}, 0x00},
        {cmd(Command::Lwr), 1, {0x05, 0x11, 0x22}, 0x11},
        {cmd(Command::Lrw), 3, {0xA5, 0x11, 0x22}, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        // Only 0x1200 is cleared between rows. The LRD row has to stay first, because it expects
        // 0x1201 to be 0, and after the LWR row that byte holds 0x22.
        segment.withDevice(1, [](Device& d) { d.poke(0x1200, 0); });
        const auto answer = exchange({logical(c.command, 0x10000, {0x05, 0x11, 0x22})});
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].wkc, c.wkc);
        EXPECT_EQ(answer[0].data, c.data);
        EXPECT_EQ(memory(1, 0x1200), c.written);
        EXPECT_EQ(memory(1, 0x1201), c.written == 0 ? 0 : 0x22);
    }
    // Outside every mapping nothing counts.
    EXPECT_EQ(exchange({logical(cmd(Command::Lrw), 0x20000, {1})})[0].wkc, 0);
}

// Configured addressing looks at the addresses each device has when the
// datagram reaches it, also when an earlier datagram of the frame changed them.
TEST_F(SegmentTest, ConfiguredAddressesAsTheyAreWhenTheDatagramArrives)
{
    // The alias is stored but has no effect until bit 0 of 0x0103 is set, which enableAlias does
    // from within a frame.
    segment.withDevice(2, [](Device& d) { d.poke16(0x0012, 0x0777); });
    const Datagram enableAlias{cmd(Command::Fpwr), 0x1003, 0x0103, {0x01}};
    struct Case {
        const char* name;
        std::vector<Datagram> frame;
        std::vector<std::uint16_t> wkc;
        std::vector<std::uint8_t> firstBytes;  // of each answer datagram
    };
    // With two devices at 0x1002, a configured read does not OR: the later device overwrites the 2
    // with its 4, and both count. FPRW then passes data along: the second device stores 0x10 and
    // returns 2, the third stores that 2 and returns 4, counting 3 each.
    const Case cases[] = {
        {"one device each",
         {{cmd(Command::Fprd), 0x1003, 0x1000, {0}}, {cmd(Command::Fprd), 0x1002, 0x1000, {0}},
          {cmd(Command::Fprd), 0x1009, 0x1000, {0}}},
         {1, 1, 0}, {0x04, 0x02, 0x00}},
        {"new station address",
         {{cmd(Command::Fprd), 0x1001, 0x1000, {0}}, {cmd(Command::Apwr), 0, 0x0010, {0x00, 0x20}},
          {cmd(Command::Fprd), 0x2000, 0x1000, {0}}, {cmd(Command::Fprd), 0x1001, 0x1000, {0}}},
         {1, 1, 1, 0}, {0x01, 0x00, 0x01, 0x00}},
        {"two devices at one address",
         {{cmd(Command::Fpwr), 0x1003, 0x0010, {0x02, 0x10}}, {cmd(Command::Fprd), 0x1002, 0x1000, {0}},
          {cmd(Command::Fprw), 0x1002, 0x1000, {0x10}}},
         {1, 2, 6}, {0x02, 0x04, 0x04}},
        {"alias once enabled",
         {{cmd(Command::Fprd), 0x0777, 0x1000, {0}}, enableAlias, {cmd(Command::Fprd), 0x0777, 0x1000, {0}},
          {cmd(Command::Fprd), 0x1003, 0x1000, {0}}},
         {0, 1, 1, 1}, {0x00, 0x01, 0x04, 0x04}},
        {"alias and station address in one frame",
         {enableAlias, {cmd(Command::Fprd), 0x0777, 0x0010, {0, 0}}, {cmd(Command::Fprd), 0x1003, 0x1000, {0}},
          {cmd(Command::Brd), 0, 0x1000, {0}}, {cmd(Command::Fprd), 0x0777, 0x1000, {0}}},
         {1, 1, 1, 3, 1}, {0x01, 0x03, 0x04, 0x07, 0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share the segment, so addresses, alias enabling and marker bytes are put back
        // first. The alias value itself is not altered by any row.
        for (std::size_t i = 0; i < 3; ++i) {
            segment.withDevice(i, [i](Device& d) {
                d.poke16(0x0010, static_cast<std::uint16_t>(0x1001 + i));
                d.poke(0x0103, 0);
                d.poke(0x1000, static_cast<std::uint8_t>(1u << i));
            });
        }
        const auto answer = exchange(c.frame);
        ASSERT_EQ(answer.size(), c.frame.size());
        for (std::size_t i = 0; i < answer.size(); ++i) {
            EXPECT_EQ(answer[i].wkc, c.wkc[i]) << "datagram " << i;
            EXPECT_EQ(answer[i].data[0], c.firstBytes[i]) << "datagram " << i;
        }
    }
}

// Every FMMU maps bit for bit: logical bit l of its range is physical bit
// physStart + (l - logStart). Byte-aligned, same-phase and cross-phase
// mappings, reads before writes and mappings that run past the memory.
TEST_F(SegmentTest, LogicalAccessMapsEveryBitOfEveryFmmu)
{
    struct Fmmu {
        std::uint32_t logical;
        // Length counts every logical byte touched, including partly mapped first and last ones.
        std::uint16_t length;
        std::uint8_t startBit, endBit;
        std::uint16_t physical;
        std::uint8_t physicalBit;
        std::uint8_t type;  // 1 read, 2 write, 3 both
    };
    struct Case {
        const char* name;
        std::vector<Fmmu> fmmus;
        std::uint8_t command;
        std::uint32_t address;
        std::size_t length;
    };
    // The last row starts so high that the first mapping has room for at most four of its eight
    // bytes and the second for at most four bits. The "same bits" row overlaps mappings, so it
    // depends on writes taking the data that arrived, not what another FMMU has just read into the
    // datagram.
    const Case cases[] = {
        {"bytes", {{0x100, 4, 0, 7, 0x1100, 0, 1}, {0x104, 4, 0, 7, 0x1200, 0, 2}}, cmd(Command::Lrw), 0x100, 8},
        {"datagram inside the mapping", {{0x100, 8, 0, 7, 0x1100, 0, 3}}, cmd(Command::Lrw), 0x102, 3},
        {"same phase with edge bits", {{0x100, 3, 3, 5, 0x1103, 3, 3}}, cmd(Command::Lrw), 0x100, 4},
        {"cross phase", {{0x100, 3, 2, 6, 0x1100, 5, 3}}, cmd(Command::Lrw), 0x0FF, 5},
        {"read then write of the same bits",
         {{0x100, 2, 0, 7, 0x1100, 0, 1}, {0x100, 2, 0, 7, 0x1200, 0, 2}, {0x101, 2, 4, 3, 0x1300, 4, 3}},
         cmd(Command::Lrw), 0x100, 4},
        {"only reads of a read-write mapping", {{0x100, 4, 0, 7, 0x1100, 0, 3}}, cmd(Command::Lrd), 0x100, 4},
        {"only writes", {{0x100, 4, 1, 6, 0x1100, 1, 3}}, cmd(Command::Lwr), 0x100, 4},
        {"past the memory", {{0x100, 8, 0, 7, 0xFFFC, 0, 3}, {0x108, 4, 0, 7, 0xFFFF, 4, 3}}, cmd(Command::Lrw), 0x100, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Within the loop this name hides Line::memory(); it is the model's copy of the first
        // device's memory.
        std::vector<std::uint8_t> memory(Device::kMemorySize);
        segment.withDevice(0, [&](Device& d) {
            // Clears all sixteen 16-byte FMMU entries, so no mapping of the previous row stays
            // active.
            for (std::uint16_t a = 0x0600; a < 0x0700; ++a) d.poke(a, 0);
            for (std::size_t n = 0; n < c.fmmus.size(); ++n) {
                const Fmmu& f = c.fmmus[n];
                const auto base = static_cast<std::uint16_t>(0x0600 + 16 * n);
                d.poke32(base, f.logical);
                d.poke16(base + 4, f.length);
                d.poke(base + 6, f.startBit);
                d.poke(base + 7, f.endBit);
                d.poke16(base + 8, f.physical);
                d.poke(base + 10, f.physicalBit);
                d.poke(base + 11, f.type);
                d.poke(base + 12, 1);
            }
            // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a mapping
            // that is off by a few bytes shows up. Starting at 0x1000 leaves the registers alone,
            // including the FMMUs just set.
            for (std::size_t a = 0x1000; a < Device::kMemorySize; ++a) {
                d.poke(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(a * 7 + 3));
            }
            for (std::size_t a = 0; a < memory.size(); ++a) memory[a] = d.peek(static_cast<std::uint16_t>(a));
        });
        std::vector<std::uint8_t> data(c.length);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xC3 ^ (i * 29));

        // What the mappings make of data and memory, one bit at a time.
        const bool reads = c.command != cmd(Command::Lwr);
        const bool writes = c.command != cmd(Command::Lrd);
        // Kept apart from expected, which changes as reads are modelled; writes must use the bits
        // as they arrived.
        const std::vector<std::uint8_t> incoming = data;
        std::vector<std::uint8_t> expected = data;
        std::uint16_t wkc = 0;
        // Bits are numbered from the lowest bit of the first byte: bit 10 is bit 2 of byte 1.
        auto bit = [](const std::vector<std::uint8_t>& v, std::uint64_t b) { return (v[b / 8] >> (b % 8)) & 1; };
        auto set = [](std::vector<std::uint8_t>& v, std::uint64_t b, int value) {
            v[b / 8] = static_cast<std::uint8_t>((v[b / 8] & ~(1 << (b % 8))) | (value << (b % 8)));
        };
        for (const Fmmu& f : c.fmmus) {
            const bool r = reads && (f.type & 1) != 0, w = writes && (f.type & 2) != 0;
            const std::uint64_t logStart = f.logical * 8ull + f.startBit;
            // One past the last mapped bit. For the cross-phase row, 0x100 with length 3 and bits
            // 2 to 6 gives 2050 up to 2071, which is 21 bits.
            const std::uint64_t logEnd = (f.logical + f.length - 1ull) * 8 + f.endBit + 1;
            const std::uint64_t first = c.address * 8ull, end = first + c.length * 8;
            // Ranges that merely touch do not overlap, and such an FMMU adds nothing to the
            // working counter.
            if (std::max(first, logStart) >= std::min(end, logEnd)) continue;
            // ORing makes the count one per device and direction: two writing FMMUs of the same
            // device still give 2, not 4.
            wkc |= (r ? 1 : 0) | (w ? 2 : 0);
            for (std::uint64_t l = std::max(first, logStart); l < std::min(end, logEnd); ++l) {
                const std::uint64_t p = f.physical * 8ull + f.physicalBit + (l - logStart);
                // Physical bits only rise from here, so the rest of the mapping is outside too,
                // and those data bits stay as they were.
                if (p >= memory.size() * 8) break;
                // The write comes first, so a read-write mapping under LRW reads back the bit just
                // written and returns the data as sent.
                if (w) set(memory, p, bit(incoming, l - first));
                if (r) set(expected, l - first, bit(memory, p));
            }
        }
        if (c.command == cmd(Command::Lrw)) {
            // one for a read and two for a write: as the model counts
        } else {
            // The loop marks a write with 2, but LWR counts 1 for a device, as LRD does.
            wkc = wkc != 0 ? 1 : 0;
        }

        const auto answer = exchange({logical(c.command, c.address, data)});
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].data, expected);
        EXPECT_EQ(answer[0].wkc, wkc);
        segment.withDevice(0, [&](Device& d) {
            // Comparing everything from 0x1000 up also catches writes next to a mapping. A failed
            // ASSERT_EQ leaves only this lambda, so each row reports its first difference and the
            // next row still runs.
            for (std::size_t a = 0x1000; a < memory.size(); ++a) {
                ASSERT_EQ(d.peek(static_cast<std::uint16_t>(a)), memory[a]) << "memory at " << a;
            }
        });
    }
}

TEST_F(SegmentTest, SilentDeviceLostFramesAndUnpluggedDevices)
{
    const Datagram brd{cmd(Command::Brd), 0, 0x1000, {0}};
    // A silent device lets the frame pass without acting on it: 1 and 4 give 0x05 with a count of
    // 2.
    segment.setSilent(1, true);
    auto answer = exchange({brd});
    EXPECT_EQ(answer.at(0).wkc, 2);
    EXPECT_EQ(answer.at(0).data[0], 0x05);
    segment.setSilent(1, false);

    // Exactly the next two frames go unanswered, and the third gets through.
    segment.loseFrames(2);
    EXPECT_TRUE(exchange({brd}).empty());
    EXPECT_TRUE(exchange({brd}).empty());
    EXPECT_EQ(exchange({brd}).at(0).wkc, 3);
    EXPECT_EQ(segment.counters().framesLost, 2u);

    // The line ends before an unplugged device; the one before it closes its port.
    segment.disconnect(1);
    // The count is 1, not 2, because the third device lies behind the gap and is cut off as well.
    EXPECT_EQ(exchange({brd}).at(0).wkc, 1);
    // In DL status, bit 0x0400 says the loop at port 1 is closed and 0x0800 that the port has
    // communication; after reconnecting, only the second may be set.
    segment.withDevice(0, [](Device& d) { EXPECT_NE(d.peek16(0x0110) & 0x0400, 0); });
    segment.reconnect(1);
    EXPECT_EQ(exchange({brd}).at(0).wkc, 3);
    segment.withDevice(0, [](Device& d) { EXPECT_EQ(d.peek16(0x0110) & 0x0C00, 0x0800); });
    // A power-cycled device has lost its station address.
    EXPECT_EQ(exchange({{cmd(Command::Fprd), 0x1002, 0x1000, {0}}}).at(0).wkc, 0);

    // Without its first device the line gives no answer at all, rather than one with a working
    // counter of 0.
    segment.disconnect(0);
    EXPECT_TRUE(exchange({brd}).empty());
}

// Frames of configured-address datagrams only visit the devices they address;
// addresses given in one such frame are used by the next.
TEST_F(SegmentTest, AddressesChangedByConfiguredDatagramsHoldInTheNextFrame)
{
    EXPECT_EQ(exchange({{cmd(Command::Fpwr), 0x1002, 0x0010, {0x05, 0x20}}}).at(0).wkc, 1);
    // The second read checks that the old address has stopped answering, not just that the new one
    // works.
    auto answer = exchange({{cmd(Command::Fprd), 0x2005, 0x1000, {0}}, {cmd(Command::Fprd), 0x1002, 0x1000, {0}}});
    EXPECT_EQ(answer.at(0).wkc, 1);
    EXPECT_EQ(answer.at(0).data[0], 0x02);
    EXPECT_EQ(answer.at(1).wkc, 0);
    // An alias enabled by a configured write answers from then on too.
    segment.withDevice(0, [](Device& d) { d.poke16(0x0012, 0x0777); });
    // The alias is set but not yet enabled, so nobody may answer to it.
    EXPECT_EQ(exchange({{cmd(Command::Fprd), 0x0777, 0x1000, {0}}}).at(0).wkc, 0);
    EXPECT_EQ(exchange({{cmd(Command::Fpwr), 0x1001, 0x0103, {0x01}}}).at(0).wkc, 1);
    answer = exchange({{cmd(Command::Fprd), 0x0777, 0x1000, {0}}});
    EXPECT_EQ(answer.at(0).wkc, 1);
    EXPECT_EQ(answer.at(0).data[0], 0x01);
}

// Logical datagrams use the FMMUs as the master last programmed them.
TEST_F(SegmentTest, ReprogrammedFmmusTakeEffectAtOnce)
{
    // Builds a whole 16-byte FMMU entry for one write: logical byte 0x10000, bits 0 to 7, mapped
    // to the given physical address.
    auto fmmu = [](std::uint16_t physical, std::uint8_t activate) {
        std::vector<std::uint8_t> f(16, 0);
        ecprotocol::storeLe32(&f[0], 0x10000);
        ecprotocol::storeLe16(&f[4], 1);
        f[7] = 7;
        ecprotocol::storeLe16(&f[8], physical);
        f[11] = 1;  // read
        f[12] = activate;
        return f;
    };
    // A logical address occupies both address words, low word first: 0x0000 and 0x0001 make
    // 0x10000.
    const Datagram lrd = {cmd(Command::Lrd), 0x0000, 0x0001, {0}};
    exchange({{cmd(Command::Fpwr), 0x1001, 0x1001, {0xAB}}, {cmd(Command::Fpwr), 0x1001, 0x0600, fmmu(0x1000, 1)}});
    EXPECT_EQ(exchange({lrd}).at(0).data, std::vector<std::uint8_t>{0x01});
    exchange({{cmd(Command::Fpwr), 0x1001, 0x0600, fmmu(0x1001, 1)}});
    // The first read still finds the mapping to 0x1001, the write clears its activate byte, and
    // the second read in the same frame must already miss.
    auto answer = exchange({lrd, {cmd(Command::Fpwr), 0x1001, 0x060C, {0}}, lrd});
    EXPECT_EQ(answer.at(0).data, std::vector<std::uint8_t>{0xAB});
    EXPECT_EQ(answer.at(2).wkc, 0);  // switched off by the datagram before it
}

// A state change that waits for frames counts every frame that reaches the
// device, also those addressed to others only.
TEST(DelayedState, CountsFramesForOtherDevices)
{
    std::vector<DeviceSpec> specs;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        specs.push_back(device(i));
        // The delay is part of the specification, so it has to be set before the segment is built
        // from it.
        specs.back().behaviour.stateDelayFrames = 3;
    }
    Segment segment(specs);
    for (std::size_t i = 0; i < 3; ++i) {
        segment.withDevice(i, [i](Device& d) { d.poke16(0x0010, static_cast<std::uint16_t>(0x1001 + i)); });
    }
    auto exchange = [&segment](const Datagram& d) {
        const auto frame = buildFrame({d});
        return parseFrame(*segment.process(frame.data(), frame.size())).at(0);
    };
    // The request for Pre-Op is counted at once, although the state itself changes later.
    EXPECT_EQ(exchange({cmd(Command::Fpwr), 0x1001, 0x0120, {0x02, 0x00}}).wkc, 1);
    const Datagram other{cmd(Command::Fprd), 0x1003, 0x0130, {0, 0}};
    // With a delay of 3, the requesting frame does not count: two further frames leave the device
    // in Init (0x01), and the third brings Pre-Op (0x02).
    for (int frame = 0; frame < 2; ++frame) {
        exchange(other);
        EXPECT_EQ(segment.withDevice(0, [](Device& d) { return d.alState(); }), 0x01);
    }
    exchange(other);
    EXPECT_EQ(segment.withDevice(0, [](Device& d) { return d.alState(); }), 0x02);
    EXPECT_EQ(exchange({cmd(Command::Fprd), 0x1001, 0x0130, {0, 0}}).data[0], 0x02);
}

TEST(EmptySegment, AnswersNothing)
{
    Segment segment;
    const auto frame = buildFrame({{static_cast<std::uint8_t>(Command::Brd), 0, 0, {0, 0}}});
    EXPECT_FALSE(segment.process(frame.data(), frame.size()));
    // The frame counts as received even though there is no device to answer it.
    EXPECT_EQ(segment.counters().framesReceived, 1u);
}

}  // namespace
}  // namespace ecsim::test
