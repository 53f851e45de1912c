// The device listing against simulated lines in process.

#include <gtest/gtest.h>

#include "SimulatedBus.hpp"
#include "devinfo/DeviceInfo.hpp"

namespace {

using quelto::plugins::ethercat::deviceInfo::listDevices;
using simulatedBus::Line;
using Models = std::vector<std::string>;

struct Listing {
    bool opened;
    std::string out;
    std::string err;
};

Listing list(const std::string& interface) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool opened = listDevices(interface.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    return {opened, testing::internal::GetCapturedStdout(), err};
}

// The part of the listing from a device's block up to the next one.
std::string block(const std::string& out, int position) {
    const std::string start = "\nPosition: " + std::to_string(position) + "\n";
    const std::size_t at = out.find(start);
    if (at == std::string::npos) return {};
    return out.substr(at, out.find("\nPosition: ", at + 1) - at);
}

const std::string kCoeHead = "address   index:subindex bitl data_type\tname\n";

TEST(Listing, DeviceRefusingSafeOpGetsItsStatusLine) {
    Line line(Models{"coupler", "drive"});
    line.segment->refuse(1, EC_STATE_SAFE_OP, 0x001D);
    const Listing listing = list(line.interface);
    EXPECT_TRUE(listing.opened);
    EXPECT_EQ(listing.err, "Not all devices reached SAFE OP state\n"
                           "\n"
                           "\nError: 0x001d - Invalid output configuration\n");
    EXPECT_EQ(listing.out.substr(0, listing.out.find("\nPosition: 1")),
              "Listing devices for interface \"" + line.interface + "\"\n\n"
              "2 devices found and configured!\nCalculated working counter: 3\n");
    const std::string device = block(listing.out, 2);
    EXPECT_EQ(device.rfind("\nPosition: 2\nName: Servo drive\nOutput Size: 96 bits\nInput Size: 144 bits\nState: 18"
                           "\nPDO Mapping according to COE: \n",
                           0),
              0u)
        << device;
}

TEST(Listing, CoeReadoutFailuresPrintNothingOfTheirOwn) {
    struct Case {
        const char* what;
        std::function<void(ecsim::ObjectDictionary&)> edit;
        std::string mapping;
        std::string err;
    };
    const std::string outputs = "\nOutputs\nSync Manager: 2\n" + kCoeHead +
                                "[0x0000.0] 0x6040:0x00\t0x10 UNSIGNED16\tControlword\n"
                                "[0x0002.0] 0x607A:0x00\t0x20 INTEGER32\tTarget position\n"
                                "[0x0006.0] 0x60FF:0x00\t0x20 INTEGER32\tTarget velocity\n"
                                "[0x000A.0] 0x6071:0x00\t0x10 INTEGER16\tTarget torque\n";
    const Case cases[] = {
        {"no sync-manager types", [](auto& d) { d.objects.erase(0x1C00); }, "", "\n"},
        {"no input assignment", [](auto& d) { d.objects.erase(0x1C13); },
         outputs + "\nInputs\nSync Manager: 3\n" + kCoeHead, "\n"},
        {"no entry description",
         [](auto& d) {
             d.objects.erase(0x1C13);
             d.objects.erase(0x60FF);
         },
         outputs.substr(0, outputs.find("[0x0006.0]")) + "[0x0006.0] 0x60FF:0x00\t0x20\n" +
             outputs.substr(outputs.find("[0x000A.0]")) + "\nInputs\nSync Manager: 3\n" + kCoeHead,
         "\n"},
        {"type workaround",
         [](auto& d) {
             d.objects.at(0x1C00).entries.at(3).value = {2};
             d.objects.at(0x1C00).entries.at(4).value = {2};  // read as outputs too
             d.objects.erase(0x1C13);
         },
         outputs + "\nOutputs\nSync Manager: 3\n" + kCoeHead,
         "\nActivated SM type workaround, possible incorrect mapping.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line(Models{"drive"});
        line.editDictionary(1, c.edit);
        const Listing listing = list(line.interface);
        EXPECT_EQ(listing.err, c.err);
        const std::string device = block(listing.out, 1);
        const std::string heading = "\nPDO Mapping according to COE: \n";
        ASSERT_NE(device.find(heading), std::string::npos) << device;
        EXPECT_EQ(device.substr(device.find(heading) + heading.size()), c.mapping + "\n");
    }
}

TEST(Listing, NoDevicesAndNoInterface) {
    Line line(Models{"coupler"});
    line.segment->setSilent(0, true);
    const Listing empty = list(line.interface);
    EXPECT_TRUE(empty.opened);
    EXPECT_EQ(empty.out, "Listing devices for interface \"" + line.interface + "\"\n\n");
    EXPECT_EQ(empty.err, "No devices found\n");

    const Listing missing = list("sim:no-such-line");
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("Could not open interface \"sim:no-such-line\": ", 0), 0u) << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
}

// Devices from images read out of real devices.
TEST(Listing, RealDeviceImages) {
    const Listing listing = list("sim:examples/segments/real-devices.json");
    EXPECT_EQ(listing.err, "\n\n\n\n");
    EXPECT_NE(listing.out.find("4 devices found and configured!\nCalculated working counter: 7\n"), std::string::npos);
    const std::string terminal = block(listing.out, 2);
    EXPECT_NE(terminal.find("\nOutput Size: 4 bits\nInput Size: 0 bits\nState: 4\nPDO mapping according to SII: \n"
                            "address \tindex : subindex \tbitl data_type\tname\n SyncManager: 0 RXPDO 0x1600 "),
              std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("[0x0000.3] 0x7030:0x01\t0x01 BOOLEAN\t"), std::string::npos);
    const std::string drive = block(listing.out, 4);
    EXPECT_NE(drive.find("\nPDO Mapping according to COE: \n\nOutputs\nSync Manager: 2\n" + kCoeHead +
                         "[0x0000.0] 0x60C1:0x01\t0x20 INTEGER32\t"),
              std::string::npos)
        << drive;
    EXPECT_NE(drive.find("\nInputs\nSync Manager: 3\n" + kCoeHead + "[0x0000.0] 0x6063:0x00\t0x20 INTEGER32\t"),
              std::string::npos);
}

}  // namespace
