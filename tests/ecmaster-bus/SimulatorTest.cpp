// Enumeration and AL states of the master library on the simulated segment,
// in process behind a "sim:" interface name, with devices from real SII images.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ecmaster/config.h"
#include "ecmaster/eeprom.h"
#include "ecmaster/state.h"
#include "ecsim/Description.hpp"
#include "ecsim/Link.hpp"

namespace {

// A simulated segment with a master context opened on it. The segment must be registered under its
// name before ecx_init looks that name up. On the way out the destructor body closes the context
// first, while the name is still registered; the members then go in reverse order, the segment
// last.
struct Simulated {
    std::shared_ptr<ecsim::Segment> segment;
    std::unique_ptr<ecsim::ScopedSegment> registered;
    std::unique_ptr<ecx_contextt> context = std::make_unique<ecx_contextt>();

    Simulated(std::vector<ecsim::DeviceSpec> devices, int manualStateChange)
    {
        // Gives each instance its own name, such as bustest-1 and bustest-2, so that segments
        // registered in the same process do not clash.
        static int counter = 0;
        const std::string name = "bustest-" + std::to_string(++counter);
        segment = std::make_shared<ecsim::Segment>(devices);
        registered = std::make_unique<ecsim::ScopedSegment>(name, segment);
        context->manualstatechange = manualStateChange;
        EXPECT_EQ(ecx_init(context.get(), ("sim:" + name).c_str()), 1);
    }
    ~Simulated() { ecx_close(context.get()); }
};

}  // namespace

// The parameter is the number of status reads for which the EEPROM still shows busy. The result of
// the enumeration must not depend on it.
class OnTheSimulatedSegmentWithBusyEeprom : public ::testing::TestWithParam<unsigned> {};

TEST_P(OnTheSimulatedSegmentWithBusyEeprom, EnumeratesRealDevices)
{
    auto devices = ecsim::loadDescription("examples/segments/real-devices.json");
    for (ecsim::DeviceSpec& device : devices) device.behaviour.eepromBusyReads = GetParam();
    // With manualstatechange at 0 the enumeration itself requests Pre-Op; the test with 1 further
    // down finds the devices still in Init.
    Simulated sim(devices, 0);
    ecx_contextt* context = sim.context.get();
    ASSERT_EQ(ecx_config_init(context), 4);

    struct Expected {
        const char* name;
        std::uint32_t product;
        std::uint16_t mbxL;
        boolean hasdc;
    };
    const Expected expected[] = {
        {"EK1100", 0x044C2C52, 0, TRUE},
        {"EL2004", 0x07D43052, 0, FALSE},
        {"EL2828", 0x0B0C3052, 0, FALSE},
        {"AKD", 0x00414B44, 0x0400, TRUE},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const ec_slavet& device = context->slavelist[i + 1];
        EXPECT_STREQ(device.name, expected[i].name);
        EXPECT_EQ(device.eep_id, expected[i].product);
        EXPECT_EQ(device.mbx_l, expected[i].mbxL);
        EXPECT_EQ(device.hasdc, expected[i].hasdc);
        // Configured addresses are given out in line order from 0x1001. The devices form a plain
        // chain, so the parent of each is the one before it, and 0, the master, for the first.
        EXPECT_EQ(device.configadr, 0x1001 + i);
        EXPECT_EQ(device.parent, i);
    }
    // One bit per mailbox protocol: 0x02 EoE, 0x04 CoE and 0x08 FoE.
    EXPECT_EQ(context->slavelist[4].mbx_proto, 0x000E);
    EXPECT_EQ(context->slavelist[4].SM[0].StartAddr + 0, 0x1800);

    // Pre-Op was requested by the enumeration.
    EXPECT_EQ(ecx_statecheck(context, 0, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
    EXPECT_EQ(ecx_readstate(context), EC_STATE_PRE_OP);

    // One byte more than the longest name, for the terminating zero.
    char text[EC_MAXNAME + 1];
    ecx_siistring(context, text, 1, 4);
    EXPECT_STREQ(text, "EK1100 EtherCAT-Koppler (2A E-Bus)");
    EXPECT_EQ(context->slavelist[1].eep_pdi, 1);
}

// The EEPROM interface shows busy for a number of status reads after each command.
INSTANTIATE_TEST_SUITE_P(BusyReads, OnTheSimulatedSegmentWithBusyEeprom, ::testing::Values(0u, 3u));

TEST(OnTheSimulatedSegment, StatesOnRequest)
{
    Simulated sim(ecsim::loadDescription("examples/segments/real-devices.json"), 1);
    ecx_contextt* context = sim.context.get();
    ASSERT_EQ(ecx_config_init(context), 4);
    EXPECT_EQ(ecx_readstate(context), EC_STATE_INIT);
    context->slavelist[2].state = EC_STATE_PRE_OP;
    EXPECT_EQ(ecx_writestate(context, 2), 1);
    EXPECT_EQ(ecx_statecheck(context, 2, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
    // ecx_readstate refreshes the state of each device and returns the lowest one. Device 2 is in
    // Pre-Op, but the others keep the result at Init.
    EXPECT_EQ(ecx_readstate(context), EC_STATE_INIT);
    EXPECT_EQ(context->slavelist[2].state, EC_STATE_PRE_OP);
    EXPECT_EQ(context->slavelist[1].state, EC_STATE_INIT);
    context->slavelist[0].state = EC_STATE_PRE_OP;
    // The result is the working counter: 1 for the single device above, 4 when entry 0 addresses
    // the whole line.
    EXPECT_EQ(ecx_writestate(context, 0), 4);
    EXPECT_EQ(ecx_statecheck(context, 0, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
}

// 200 devices are more than the device list holds. The enumeration must give the error and leave
// slavecount at 0, so that later calls do not go through entries that were not filled.
TEST(OnTheSimulatedSegment, TooManyDevices)
{
    auto one = ecsim::loadDescription("examples/segments/real-devices.json").front();
    Simulated sim(std::vector<ecsim::DeviceSpec>(200, one), 1);
    EXPECT_EQ(ecx_config_init(sim.context.get()), EC_SLAVECOUNTEXCEEDED);
    EXPECT_EQ(sim.context->slavecount, 0);
}
