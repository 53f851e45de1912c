// The master library brings a line of catalogue devices from Init to Op:
// names, mappings over CoE and from the SII, working counters, the loopback
// and distributed clocks.

#include "ecmaster/config.h"
#include "ecmaster/dc.h"
#include "ecmaster/ecmaster.h"
#include "ecmaster/processdata.h"
#include "ecmaster/state.h"
#include "ecsim/Catalogue.hpp"
#include "ecsim/Description.hpp"
#include "ecsim/Link.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The order matters: devices must be found before their data can be mapped, and mapped before
// Safe-Op and Op can be reached. Steps that the rest depends on use ASSERT, so a failure there
// ends the test instead of producing follow-on errors.
TEST(BringUp, CatalogueLineFromInitToOp)
{
    const char* models[] = {"coupler", "digital-input-8", "digital-output-8", "analog-input-2", "drive", "io-module", "no-name"};
    auto segment = std::make_shared<ecsim::Segment>();
    for (const char* m : models) segment->addDevice(ecsim::catalogueDevice(m));
    // Makes the segment known under this name, which ecx_init then finds behind the "sim:" prefix.
    // It stays registered until the end of the test.
    ecsim::ScopedSegment registered("bring-up-line", segment);
    auto context = std::make_unique<ecx_contextt>();
    ASSERT_EQ(ecx_init(context.get(), "sim:bring-up-line"), 1);
    ASSERT_EQ(ecx_config_init(context.get()), 7);

    struct Expected {
        const char* name;
        unsigned obits;
        unsigned ibits;
        boolean hasdc;
    };
    // In the same order as models, with sizes in bits. The last device has no name, so the
    // expected text is made of its identity instead.
    const Expected expected[] = {
        {"Coupler", 0, 0, TRUE},        {"Digital inputs 8", 0, 8, FALSE}, {"Digital outputs 8", 8, 0, FALSE},
        {"Analog inputs 2", 0, 64, TRUE}, {"Servo drive", 96, 144, TRUE},  {"IO module", 16, 16, TRUE},
        {"? M:00000e1a I:00080002", 0, 2, FALSE},
    };
    // The devices' input and output pointers lead into this buffer, so it has to stay in place for
    // as long as data is exchanged.
    static std::uint8_t iomap[4096];
    std::memset(iomap, 0, sizeof(iomap));
    ASSERT_GT(ecx_config_map_group(context.get(), iomap, 0), 0);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(models[i]);
        // Entry 0 stands for the whole line, so the devices start at 1.
        const ec_slavet& s = context->slavelist[i + 1];
        EXPECT_STREQ(s.name, expected[i].name);
        EXPECT_EQ(s.Obits, expected[i].obits);
        EXPECT_EQ(s.Ibits, expected[i].ibits);
        EXPECT_EQ(s.hasdc, expected[i].hasdc);
    }
    // The digital outputs take 8 bits, the drive 96 and the IO module 16, which makes 1 + 12 + 2 =
    // 15 bytes.
    EXPECT_EQ(context->grouplist[0].Obytes, 1u + 12 + 2);
    EXPECT_TRUE(ecx_configdc(context.get()));
    EXPECT_EQ(ecx_statecheck(context.get(), 0, EC_STATE_SAFE_OP, EC_TIMEOUTSTATE * 4), EC_STATE_SAFE_OP);

    // In a combined read and write, EtherCAT counts 2 for a device's successful write and 1 for
    // its read, so outputs weigh double.
    const int expectedWkc = context->grouplist[0].outputsWKC * 2 + context->grouplist[0].inputsWKC;
    context->slavelist[0].state = EC_STATE_OPERATIONAL;
    ecx_writestate(context.get(), 0);
    int wkc = 0;
    // Process data keeps flowing while the line changes state, because devices may wait for valid
    // outputs before they enter Op. The loop gives up after 200 rounds, and the ASSERT below then
    // reports the state reached.
    for (int i = 0; i < 200 && ecx_statecheck(context.get(), 0, EC_STATE_OPERATIONAL, 1000) != EC_STATE_OPERATIONAL; ++i) {
        ecx_send_processdata(context.get());
        wkc = ecx_receive_processdata(context.get(), EC_TIMEOUTRET);
    }
    ASSERT_EQ(context->slavelist[0].state, EC_STATE_OPERATIONAL);

    // The drive echoes its outputs as its first input bytes.
    const ec_slavet& drive = context->slavelist[5];
    // The 12 bytes become 0x30 to 0x3B: distinct and non-zero, so neither the cleared buffer nor
    // shifted data could pass for the echo.
    for (std::uint32_t i = 0; i < drive.Obytes; ++i) drive.outputs[i] = static_cast<std::uint8_t>(0x30 + i);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ecx_send_processdata(context.get());
        wkc = ecx_receive_processdata(context.get(), EC_TIMEOUTRET);
    }
    EXPECT_EQ(wkc, expectedWkc);
    // Compares as many bytes as the drive has outputs, 12 of its 18 input bytes.
    EXPECT_EQ(std::memcmp(drive.inputs, drive.outputs, drive.Obytes), 0);
    ecx_close(context.get());
}

// The example line the example model points at: its inputs count.
TEST(BringUp, ExampleLineInputsMove)
{
    auto segment = std::make_shared<ecsim::Segment>(ecsim::loadDescription("examples/segments/simulated-line.json"));
    ecsim::ScopedSegment registered("example-line", segment);
    auto context = std::make_unique<ecx_contextt>();
    ASSERT_EQ(ecx_init(context.get(), "sim:example-line"), 1);
    ASSERT_EQ(ecx_config_init(context.get()), 2);
    static std::uint8_t iomap[256];
    ASSERT_GT(ecx_config_map_group(context.get(), iomap, 0), 0);
    const ec_slavet& outputs = context->slavelist[1];
    const ec_slavet& inputs = context->slavelist[2];
    EXPECT_EQ(outputs.Obits, 8u);  // two channels and their padding in sync manager 2
    EXPECT_EQ(inputs.Ibits, 24u);  // a bit, padding, a 16-bit counter in sync manager 3
    EXPECT_EQ(+inputs.SM[3].SMlength, 3u);  // a packed field: no reference to it
    EXPECT_EQ(ecx_statecheck(context.get(), 0, EC_STATE_SAFE_OP, EC_TIMEOUTSTATE * 4), EC_STATE_SAFE_OP);
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    for (int cycle = 0; cycle < 5; ++cycle) {
        ecx_send_processdata(context.get());
        // Checked in each cycle, since the counter values compared below mean something only if
        // the inputs really arrived.
        EXPECT_EQ(ecx_receive_processdata(context.get(), EC_TIMEOUTRET),
                  context->grouplist[0].outputsWKC * 2 + context->grouplist[0].inputsWKC);
        // Byte 0 holds the single bit and its padding; the counter follows with its low byte
        // first, so 0x34, 0x12 reads as 0x1234.
        last = static_cast<std::uint16_t>(inputs.inputs[1] | (inputs.inputs[2] << 8));
        if (cycle == 0) first = last;
    }
    EXPECT_GT(last, first);
    ecx_close(context.get());
}

}  // namespace
