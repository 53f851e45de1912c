// Enumeration and process-data mapping of a mixed line of simulated devices.

#include "Line.hpp"

#include "ecmaster/coe.h"

#include "ecsim/Description.hpp"

#include <cstring>

namespace ecmaster_sim {
namespace {

// Checks what enumeration alone yields. The rows follow the order of kMixedLine, so a device added
// there needs a row at the same place here, and the count of 11 changes in both the assertion and
// the loop.
TEST(SimEnumeration, MixedLineNamesIdentityMailboxAndClocks)
{
    Line line(kMixedLine);
    ASSERT_TRUE(line.opened);
    ASSERT_EQ(ecx_config_init(line.get()), 11);

    struct Expected {
        const char* name;
        std::uint32_t product;
        std::uint16_t mailbox;  // write mailbox length
        std::uint16_t protocols;
        boolean hasdc;
    };
    const Expected expected[] = {
        {"Coupler", 0x00000100, 0, 0, TRUE},
        {"Digital inputs 8", 0x00010008, 0, 0, FALSE},
        {"Digital inputs 4", 0x00010004, 0, 0, FALSE},
        {"Digital outputs 8", 0x00020008, 0, 0, FALSE},
        {"Digital outputs 2", 0x00020002, 0, 0, FALSE},
        {"Analog inputs 2", 0x00030002, 128, ECT_MBXPROT_COE, TRUE},
        {"Servo drive", 0x00040001, 128, ECT_MBXPROT_COE, TRUE},
        {"IO module", 0x00050001, 128, ECT_MBXPROT_EOE, TRUE},
        {"Encoder", 0x00060001, 0, 0, FALSE},
        {"Two input areas", 0x00070001, 128, ECT_MBXPROT_COE, TRUE},
        {"? M:00000e1a I:00080002", 0x00080002, 0, 0, FALSE},  // no name string
    };
    // The table counts from 0 and the master from 1. Serial numbers, station addresses and parents
    // follow from the position: the third device (i = 2) has serial 3003, address 0x1003 and
    // parent 2.
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(expected[i].name);
        const ec_slavet& d = line.device(i + 1);
        // The device without a name string gets one made of its manufacturer and product numbers
        // in hexadecimal.
        EXPECT_STREQ(d.name, expected[i].name);
        EXPECT_EQ(d.eep_man, 0x00000E1Au);
        EXPECT_EQ(d.eep_id, expected[i].product);
        EXPECT_EQ(d.eep_ser, 3001u + i);
        EXPECT_EQ(d.configadr, 0x1001 + i);
        EXPECT_EQ(d.mbx_l, expected[i].mailbox);
        EXPECT_EQ(d.mbx_proto, expected[i].protocols);
        EXPECT_EQ(d.hasdc, expected[i].hasdc);
        // In a plain line each device hangs on the one before it; the first has parent 0, the
        // master itself.
        EXPECT_EQ(d.parent, i);
    }
    // The test requests no state itself: ecx_config_init has to have started the change to Pre-Op.
    EXPECT_EQ(ecx_statecheck(line.get(), 0, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
}

// Two ways of finding nothing: with a silent device the result must be exactly 0, while with lost
// frames an error value is accepted too. The number of lost frames has to outlast the sends of
// ecx_config_init, or a later one would find the coupler.
TEST(SimEnumeration, NoDevicesAndNoFrame)
{
    Line silent({"coupler"});
    ASSERT_TRUE(silent.opened);
    silent.segment->setSilent(0, true);
    EXPECT_EQ(ecx_config_init(silent.get()), 0);
    Line lost({"coupler"});
    ASSERT_TRUE(lost.opened);
    lost.segment->loseFrames(1000);
    EXPECT_LE(ecx_config_init(lost.get()), 0);
    EXPECT_EQ(lost->slavecount, 0);
}

// Where each device's data sits in the group's image.
struct Place {
    const char* model;
    std::uint16_t obits, ibits;
    // Counted from the start of the whole image.
    std::uint32_t ooffset;
    std::uint8_t ostart;
    // Counted from the start of the group's inputs, not from the image, so a change in the size of
    // the outputs does not move it.
    std::uint32_t ioffset;
    std::uint8_t istart;
};

void expectLayout(const Line& line, const std::uint8_t* iomap, const std::vector<Place>& places)
{
    // `places` holds one row per device in line order, couplers included, because the row number
    // gives the device number.
    const ec_groupt& group = line->grouplist[0];
    for (std::size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        SCOPED_TRACE(p.model);
        const ec_slavet& d = line.device(static_cast<int>(i) + 1);
        EXPECT_EQ(d.Obits, p.obits);
        EXPECT_EQ(d.Ibits, p.ibits);
        // Devices below 8 bits report 0 bytes and are described by their bits alone: 4 bits give
        // 0, 96 bits give 12.
        EXPECT_EQ(d.Obytes, d.Obits >= 8 ? d.Obits / 8u : 0u);
        EXPECT_EQ(d.Ibytes, d.Ibits >= 8 ? d.Ibits / 8u : 0u);
        // A direction without data has no position to compare; the zeros in such rows are fillers.
        if (p.obits > 0) {
            EXPECT_EQ(d.outputs - iomap, static_cast<std::ptrdiff_t>(p.ooffset));
            EXPECT_EQ(d.Ostartbit, p.ostart);
        }
        if (p.ibits > 0) {
            EXPECT_EQ(d.inputs - group.inputs, static_cast<std::ptrdiff_t>(p.ioffset));
            EXPECT_EQ(d.Istartbit, p.istart);
        }
    }
}

TEST(SimMapping, MixedLineOverCoeAndSii)
{
    Line line(kMixedLine);
    ASSERT_TRUE(line.opened);
    ASSERT_EQ(ecx_config_init(line.get()), 11);
    // The fill value shows whether mapping touches the buffer.
    std::vector<std::uint8_t> iomap(512, 0xA5);
    const int size = ecx_config_map_group(line.get(), iomap.data(), 0);
    const ec_groupt& group = line->grouplist[0];
    ASSERT_EQ(size, static_cast<int>(group.Obytes + group.Ibytes));
    // Addresses only: the caller's buffer is left alone.
    for (std::uint8_t byte : iomap) ASSERT_EQ(byte, 0xA5);

    EXPECT_EQ(group.outputs, iomap.data());
    // The image holds all outputs first and the inputs directly behind them.
    EXPECT_EQ(group.inputs, iomap.data() + group.Obytes);
    // One term per device with data in that direction, in line order. Bit-sized devices round up
    // to a byte here: 18 bytes out and 41 in.
    EXPECT_EQ(group.Obytes, 1u + 1 + 12 + 2 + 2);
    EXPECT_EQ(group.Ibytes, 1u + 1 + 8 + 18 + 2 + 4 + 6 + 1);
    // Devices are counted, not sync managers: five have outputs and eight have inputs, and the one
    // with two input areas counts once.
    EXPECT_EQ(group.outputsWKC, 5);
    EXPECT_EQ(group.inputsWKC, 8);
    // Each offset is the sum of the sizes before it: the drive's outputs start at 1 + 1 = 2 and
    // take 12 bytes, so the IO module follows at 14.
    expectLayout(line, iomap.data(),
                 {{"coupler", 0, 0, 0, 0, 0, 0},
                  {"digital-input-8", 0, 8, 0, 0, 0, 0},
                  {"digital-input-4", 0, 4, 0, 0, 1, 0},
                  {"digital-output-8", 8, 0, 0, 0, 0, 0},
                  {"digital-output-2", 2, 0, 1, 0, 0, 0},
                  {"analog-input-2", 0, 64, 0, 0, 2, 0},
                  {"drive", 96, 144, 2, 0, 10, 0},
                  {"io-module", 16, 16, 14, 0, 28, 0},
                  {"encoder", 0, 32, 0, 0, 30, 0},
                  {"two-input-sms", 16, 48, 16, 0, 34, 0},
                  {"no-name", 0, 2, 0, 0, 40, 0}});
}

// Bit-sized devices get a byte each, or share bytes in packed mode.
TEST(SimMapping, BitDevicesPackedAndUnpacked)
{
    for (const boolean packed : {FALSE, TRUE}) {
        SCOPED_TRACE(packed ? "packed" : "unpacked");
        Line line({"digital-output-2", "digital-output-2", "digital-input-4", "no-name", "digital-output-8"});
        ASSERT_TRUE(line.opened);
        // Has to be set before the mapping that it governs.
        line->packedMode = packed;
        ASSERT_EQ(ecx_config_init(line.get()), 5);
        std::uint8_t iomap[64];
        ASSERT_GT(ecx_config_map_group(line.get(), iomap, 0), 0);
        const std::uint8_t s = packed ? 1 : 0;  // 1 where a device follows in the same byte
        // Packed, the second output device starts at bit 2 of byte 0 and the 2-bit input at bit 4
        // of byte 0. The 8-bit output does not fit into the 4 bits left and starts a new byte, at
        // offset 1 instead of 2.
        expectLayout(line, iomap,
                     {{"digital-output-2", 2, 0, 0, 0, 0, 0},
                      {"digital-output-2", 2, 0, 1u - s, static_cast<std::uint8_t>(2 * s), 0, 0},
                      {"digital-input-4", 0, 4, 0, 0, 0, 0},
                      {"no-name", 0, 2, 0, 0, 1u - s, static_cast<std::uint8_t>(4 * s)},
                      {"digital-output-8", 8, 0, 2u - s, 0, 0, 0}});
        // Packing saves one byte in each direction: 2 instead of 3 for outputs, 1 instead of 2 for
        // inputs.
        EXPECT_EQ(line->grouplist[0].Obytes, 3u - s);
        EXPECT_EQ(line->grouplist[0].Ibytes, 2u - s);
    }
}

// The assignment read over CoE wins over what the SII lists.
TEST(SimMapping, CoeAssignmentOverridesSii)
{
    Line line({"drive"});
    ASSERT_TRUE(line.opened);
    ASSERT_EQ(ecx_config_init(line.get()), 1);
    // The SDO write below needs the mailbox, which works from Pre-Op on.
    ASSERT_EQ(ecx_statecheck(line.get(), 1, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
    // Only the first input PDO (Statusword and position, 48 bits) stays assigned.
    std::uint8_t one = 1;
    // Sub-index 0 holds the number of assigned PDOs. It must be written before mapping, which
    // reads the assignment.
    ASSERT_GT(ecx_SDOwrite(line.get(), 1, 0x1C13, 0, FALSE, 1, &one, EC_TIMEOUTRXM), 0);
    std::uint8_t iomap[64];
    ASSERT_GT(ecx_config_map_group(line.get(), iomap, 0), 0);
    // Down from the 144 bits that the mixed line shows for the same drive; the outputs keep their
    // 96 bits.
    EXPECT_EQ(line.device(1).Ibits, 48);
    EXPECT_EQ(line.device(1).Obits, 96);
    EXPECT_EQ(line.device(1).SM[3].SMlength + 0, 6);  // a packed field: no reference to it
}


// Devices from images read out of real devices map as those devices do.
TEST(SimMapping, RealDeviceImages)
{
    // The path is relative, so the test has to run from the directory that contains `examples`.
    Line line(std::make_shared<ecsim::Segment>(ecsim::loadDescription("examples/segments/real-devices.json")));
    ASSERT_TRUE(line.opened);
    ASSERT_EQ(ecx_config_init(line.get()), 4);
    std::vector<std::uint8_t> iomap(1024);
    ASSERT_GT(ecx_config_map_group(line.get(), iomap.data(), 0), 0);
    // The 4-bit device still occupies byte 0 alone, so the 8-bit one starts at byte 1 and the
    // drive's 6 bytes at byte 2, which makes 8 bytes of outputs.
    expectLayout(line, iomap.data(),
                 {{"EK1100", 0, 0, 0, 0, 0, 0},
                  {"EL2004", 4, 0, 0, 0, 0, 0},
                  {"EL2828", 8, 0, 1, 0, 0, 0},
                  {"AKD", 48, 48, 2, 0, 0, 0}});
    EXPECT_EQ(line->grouplist[0].Obytes, 8u);
    EXPECT_EQ(line->grouplist[0].Ibytes, 6u);
    EXPECT_EQ(line->grouplist[0].outputsWKC, 3);
    EXPECT_EQ(line->grouplist[0].inputsWKC, 1);
}

}  // namespace
}  // namespace ecmaster_sim
