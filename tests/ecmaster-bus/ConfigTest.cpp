// Enumeration, SII access and AL states against a line of fake devices built
// from real SII images.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeSegment.hpp"
#include "ecmaster/config.h"
#include "ecmaster/eeprom.h"
#include "ecmaster/state.h"

using namespace bustest;

namespace {

// Makes a device that answers with a real SII image. Each bit set in ports is a connected port:
// 0x0B has three and is a junction, 0x03 is a device in the middle of a line and 0x01 is the end
// of one.
FakeDevice fromImage(const std::string& file, std::uint8_t ports)
{
    FakeDevice device;
    device.sii = readFile("tests/fixtures/sii/" + file);
    // Tells a missing image apart from an enumeration error later on.
    EXPECT_FALSE(device.sii.empty()) << file;
    device.ports = ports;
    return device;
}

// coupler with a branch (2, 3) on one port and (4, 5, 6) on the other.
FakeSegment mixedLine()
{
    FakeSegment segment;
    segment.devices.push_back(fromImage("coupler.bin", 0x0B));
    segment.devices.push_back(fromImage("digital-output-4.bin", 0x03));
    segment.devices.push_back(fromImage("digital-output-c.bin", 0x01));
    segment.devices.push_back(fromImage("servo-drive.bin", 0x03));
    segment.devices.push_back(fromImage("measuring-amplifier.bin", 0x03));
    segment.devices.push_back(fromImage("blank-eeprom.bin", 0x01));
    // The devices here count from 0, while the master's positions count from 1: this is device 3
    // of the line.
    segment.devices[2].eeprom8 = false;  // 4-byte EEPROM reads
    segment.devices[5].dc = false;
    return segment;
}

}  // namespace

TEST(ConfigInit, EnumeratesAMixedLine)
{
    // The master works on this segment, so the segment has to be declared first.
    FakeSegment segment = mixedLine();
    Master master(segment);
    ASSERT_EQ(ecx_config_init(master.context), 6);
    EXPECT_EQ(master->slavecount, 6);

    struct Expected {
        const char* name;
        std::uint32_t man, id, rev;
        std::uint16_t mbxWo, mbxL, mbxRo, mbxRl, proto;
        std::uint16_t parent;
        std::uint8_t topology;
        boolean hasdc;
    };
    // Rows follow the order of the line. Device 3 has one connected port and ends its branch, so
    // device 4 belongs to the free port of the coupler and has parent 1, not 3. The last image
    // holds no name, and the name is then built from manufacturer and product number.
    const Expected expected[] = {
        {"EK1100", 2, 0x044C2C52, 0x00120000, 0, 0, 0, 0, 0, 0, 3, TRUE},
        {"EL2004", 2, 0x07D43052, 0x00100000, 0, 0, 0, 0, 0, 1, 2, TRUE},
        {"EL2889", 2, 0x0B493052, 0x00110000, 0, 0, 0, 0, 0, 2, 1, TRUE},
        {"AKD", 0x6A, 0x00414B44, 2, 0x1800, 0x0400, 0x1C00, 0x0400, 0x000E, 1, 2, TRUE},
        {"BM\xE6", 0x11D, 0x0F01, 1, 0x1000, 0x80, 0x1080, 0x80, 0x000C, 4, 2, TRUE},
        {"? M:00000001 I:00000000", 1, 0, 0, 0, 0, 0, 0, 0, 5, 1, FALSE},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        // Entry 0 of the list stands for the line as a whole, so the devices begin at 1.
        const ec_slavet& device = master->slavelist[i + 1];
        const Expected& e = expected[i];
        EXPECT_STREQ(device.name, e.name);
        // Station addresses are given in line order, from 0x1001 to 0x1006.
        EXPECT_EQ(device.configadr, 0x1001 + i);
        EXPECT_EQ(device.eep_man, e.man);
        EXPECT_EQ(device.eep_id, e.id);
        EXPECT_EQ(device.eep_rev, e.rev);
        EXPECT_EQ(device.mbx_wo, e.mbxWo);
        EXPECT_EQ(device.mbx_l, e.mbxL);
        EXPECT_EQ(device.mbx_ro, e.mbxRo);
        EXPECT_EQ(device.mbx_rl, e.mbxRl);
        EXPECT_EQ(device.mbx_proto, e.proto);
        EXPECT_EQ(device.parent, e.parent);
        EXPECT_EQ(device.topology, e.topology);
        EXPECT_EQ(device.hasdc, e.hasdc);
        EXPECT_EQ(device.state, EC_STATE_INIT);  // Pre-Op requested, not waited for
        // The fake device has already moved, while the master's record above keeps the old state
        // until it is read again.
        EXPECT_EQ(segment.devices[i].al, EC_STATE_PRE_OP);
        EXPECT_EQ(device.eep_pdi, 1);
    }

    const ec_slavet& terminal = master->slavelist[2];
    EXPECT_EQ(+terminal.SM[0].StartAddr, 0x0F00);
    EXPECT_EQ(+terminal.SM[0].SMlength, 0);
    EXPECT_EQ(+terminal.SM[0].SMflags, 0x00090044u);
    EXPECT_EQ(terminal.FMMU0func, 1);
    EXPECT_EQ(terminal.FMMU1func, 0);  // 0xFF in the image: unused
    // The sign is part of the value: the coupler feeds the E-bus instead of drawing from it, with
    // the 2 A named in its description.
    EXPECT_EQ(master->slavelist[1].Ebuscurrent, -2000);

    const ec_slavet& drive = master->slavelist[4];
    EXPECT_EQ(drive.CoEdetails, 0x0D);
    EXPECT_EQ(drive.SMtype[0], 1);
    EXPECT_EQ(drive.SMtype[3], 4);
    EXPECT_EQ(+drive.SM[0].StartAddr, 0x1800);
    EXPECT_EQ(+drive.SM[0].SMflags, 0x00010026u);
    EXPECT_EQ(+drive.SM[2].StartAddr, 0x1100);
    EXPECT_EQ(+drive.SM[3].StartAddr, 0x1140);
    // Both mailbox sync managers programmed in one write.
    EXPECT_EQ(segment.devices[3].word(0x0800), 0x1800);
    // Each sync manager has 8 bytes of registers, the start address first and the length at offset
    // 2. The second one therefore begins at 0x0808 and has its length at 0x080A.
    EXPECT_EQ(segment.devices[3].word(0x0808), 0x1C00);
    EXPECT_EQ(segment.devices[3].word(0x080A), 0x0400);
}

TEST(ConfigInit, LeavesStatesAloneWithManualStateChange)
{
    FakeSegment segment = mixedLine();
    // The 1 selects manual state change. Without it, enumeration would request Pre-Op as in the
    // test above.
    Master master(segment, 1);
    ASSERT_EQ(ecx_config_init(master.context), 6);
    for (const FakeDevice& device : segment.devices) EXPECT_EQ(device.al, EC_STATE_INIT);
}

TEST(ConfigInit, ReturnValues)
{
    struct Case {
        const char* what;
        int devices;
        int lostFrames;
        int result;
    };
    // Zero devices is a valid result and differs from a lost frame, which is an error. 199 devices
    // are the most that is accepted.
    const Case cases[] = {
        {"no device", 0, 0, 0},
        {"no frame back", 2, 1000000, EC_NOFRAME},
        {"199 devices", 199, 0, 199},
        {"200 devices", 200, 0, EC_SLAVECOUNTEXCEEDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSegment segment;
        segment.devices.resize(static_cast<std::size_t>(c.devices));
        // The count is far above the number of retries to be expected, so no repeated frame gets
        // through.
        segment.loseFrames = c.lostFrames;
        Master master(segment, 1);
        EXPECT_EQ(ecx_config_init(master.context), c.result);
        // An error code is negative and must not end up as the device count, which stays 0.
        EXPECT_EQ(master->slavecount, c.result > 0 ? c.result : 0);
    }
}

TEST(Sii, CacheFindAndStrings)
{
    FakeSegment segment = mixedLine();
    Master master(segment, 1);
    ASSERT_EQ(ecx_config_init(master.context), 6);

    EXPECT_EQ(ecx_siifind(master.context, 1, ECT_SII_GENERAL), 202);
    // 0 means that the image has no such section; the coupler has no sync managers.
    EXPECT_EQ(ecx_siifind(master.context, 1, ECT_SII_SM), 0);
    EXPECT_EQ(master->slavelist[1].eep_pdi, 1) << "handed back to the PDI";
    // The number of sent frames shows whether a byte came from the cache: a read that adds none
    // did not go to the device.
    const std::size_t frames = segment.sent.size();
    EXPECT_EQ(ecx_siigetbyte(master.context, 1, 0x80), 10);  // cached by the find
    EXPECT_EQ(segment.sent.size(), frames);
    EXPECT_EQ(ecx_siifind(master.context, 6, ECT_SII_STRING), 0);  // blank EEPROM
    // A byte beyond the cache and a device beyond the line both give 0xFF.
    EXPECT_EQ(ecx_siigetbyte(master.context, 1, EC_MAXEEPBUF), 0xFF);
    EXPECT_EQ(ecx_siigetbyte(master.context, 99, 0), 0xFF);

    struct Case {
        std::uint16_t slave, index;
        const char* text;
    };
    // An index of 0, an index behind the last string and an image without strings all give an
    // empty text.
    const Case cases[] = {
        {1, 1, "EK1100"},
        {1, 4, "EK1100 EtherCAT-Koppler (2A E-Bus)"},
        {1, 5, ""},
        {1, 0, ""},
        {3, 4, "EL2889 16K. Dig. Ausgang 24V, 0.5A, nega"},  // cut to 40 characters
        {6, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[EC_MAXNAME + 1];
        // The fill makes sure that an empty result was written by the call and was not there
        // before.
        std::memset(text, 'x', sizeof text);
        ecx_siistring(master.context, text, c.slave, c.index);
        EXPECT_STREQ(text, c.text);
    }

    // A read of a 4-byte EEPROM fills 4 cache bytes.
    EXPECT_EQ(ecx_siigetbyte(master.context, 3, 0x10), 0x02);
    const std::size_t before = segment.sent.size();
    // Bytes 0x10 to 0x13 were fetched together by the read above, so the last of them needs no
    // frame.
    EXPECT_EQ(ecx_siigetbyte(master.context, 3, 0x13), 0x00);
    EXPECT_EQ(segment.sent.size(), before);
    EXPECT_EQ(ecx_readeeprom(master.context, 3, ECT_SII_ID, EC_TIMEOUTEEP), 0x0B493052u);
}

TEST(Sii, EepromOwnership)
{
    FakeSegment segment = mixedLine();
    Master master(segment, 1);
    ASSERT_EQ(ecx_config_init(master.context), 6);
    // Register 0x0500 says who may use the EEPROM: 1 is the device's own controller, 0 the master.
    // Enumeration has to leave it at 1, or the device could not read its own EEPROM.
    EXPECT_EQ(segment.devices[0].memory[0x0500], 1);
    EXPECT_GT(ecx_eeprom2master(master.context, 1), 0);
    EXPECT_EQ(segment.devices[0].memory[0x0500], 0);
    EXPECT_EQ(master->slavelist[1].eep_pdi, 0);
    // The record already names the master as owner, so the call reports success without a change.
    EXPECT_EQ(ecx_eeprom2master(master.context, 1), 1) << "nothing to do";
    EXPECT_GT(ecx_eeprom2pdi(master.context, 1), 0);
    EXPECT_EQ(segment.devices[0].memory[0x0500], 1);
}

TEST(States, WriteCheckRead)
{
    FakeSegment segment = mixedLine();
    Master master(segment, 1);
    ASSERT_EQ(ecx_config_init(master.context), 6);

    // Entry 0 carries the state to request when a call names device 0, which means the whole line.
    // The result 6 counts the devices that took the write.
    master->slavelist[0].state = EC_STATE_PRE_OP;
    EXPECT_EQ(ecx_writestate(master.context, 0), 6);
    EXPECT_EQ(ecx_statecheck(master.context, 0, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
    // Returns the lowest state on the line and refreshes the record of each device.
    EXPECT_EQ(ecx_readstate(master.context), EC_STATE_PRE_OP);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(master->slavelist[i].state, EC_STATE_PRE_OP);

    // One device refuses Safe-Op: the others move, the records show who is where.
    segment.devices[3].refusals[EC_STATE_SAFE_OP] = 0x001D;
    master->slavelist[0].state = EC_STATE_SAFE_OP;
    ecx_writestate(master.context, 0);
    // Five devices are in Safe-Op and one is still in Pre-Op, so the lowest state is Pre-Op.
    EXPECT_EQ(ecx_readstate(master.context), EC_STATE_PRE_OP);
    EXPECT_EQ(master->slavelist[4].state, EC_STATE_PRE_OP | EC_STATE_ERROR);
    EXPECT_EQ(master->slavelist[4].ALstatuscode, 0x001D);
    EXPECT_EQ(master->slavelist[3].state, EC_STATE_SAFE_OP);
    // Entry 0 takes over the status code, so one look shows that some device failed. Its state is
    // without the error bit.
    EXPECT_EQ(master->slavelist[0].ALstatuscode, 0x001D);
    EXPECT_EQ(master->slavelist[0].state, EC_STATE_PRE_OP);

    // Only the low nibble is compared; the error bit stays in the record.
    segment.devices[3].al = EC_STATE_SAFE_OP | EC_STATE_ERROR;
    // With a time-out of 0 the state is read without waiting for a change.
    EXPECT_EQ(ecx_statecheck(master.context, 4, EC_STATE_SAFE_OP, 0), EC_STATE_SAFE_OP);
    EXPECT_EQ(master->slavelist[4].state, EC_STATE_SAFE_OP | EC_STATE_ERROR);
    EXPECT_EQ(ecx_statecheck(master.context, 7, EC_STATE_SAFE_OP, 0), 0) << "no such device";

    // A device with its error bit set needs the acknowledge bit along with the new state.
    // Afterwards it is in plain Init, with the error cleared.
    master->slavelist[4].state = EC_STATE_INIT | EC_STATE_ACK;
    EXPECT_EQ(ecx_writestate(master.context, 4), 1);
    EXPECT_EQ(segment.devices[3].al, EC_STATE_INIT);
}
