// The master-access unit on a real network interface: one end of a veth pair,
// with the simulator program serving the other end.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ecsim/testing/NetworkNamespace.hpp"
#include "master/MasterAccess.hpp"

namespace quelto::plugins::ethercat {
namespace {

constexpr char kLine[] = "examples/segments/coupler-and-terminals.json";
constexpr int kDevices = 4;

// Opens the master on the interface and gives the devices their addresses.
std::unique_ptr<MasterContext> openLine(const std::string& interface)
{
    auto master = std::make_unique<MasterContext>();
    openMaster(*master, interface.c_str());
    master->context.slavecount = kDevices;
    // Slot 0 of slavelist stands for the whole segment in SOEM, so the devices are numbered from
    // 1.
    for (int i = 1; i <= kDevices; ++i) {
        auto address = static_cast<std::uint16_t>(EC_NODEOFFSET + i);
        master->context.slavelist[i].configadr = address;
        // The devices have no station address yet, so they are reached by position. A device
        // answers when the position field reads zero, and the field goes up by one at each device
        // passed. Device 1 is therefore sent 0, device 2 is sent 0xFFFF and device 4 is sent
        // 0xFFFD. The call returns the working counter, and 1 means that exactly one device took
        // the write.
        if (ecx_APWRw(&master->context.port, static_cast<std::uint16_t>(1 - i), ECT_REG_STADR, address,
                      EC_TIMEOUTSAFE) != 1) {
            throw std::runtime_error("device " + std::to_string(i) + " takes no address");
        }
    }
    return master;
}

// The body's return value is handed on as the run's result, and the tests expect exitCode 0. An
// exception becomes 2 with its text on stderr, which sets a failed setup apart from the 1 a body
// returns for a failed check.
ecsim::testing::VethResult runOnLine(const std::function<int(MasterContext&)>& body)
{
    ecsim::testing::VethRun run;
    run.segmentFile = kLine;
    return ecsim::testing::runOnVeth(run, [&](const std::string& interface) {
        try {
            auto master = openLine(interface);
            int code = body(*master);
            ecx_close(&master->context);
            return code;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    });
}

TEST(MasterAccessOnVeth, ReadsTheStatesOfTheLine)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    auto result = runOnLine([](MasterContext& master) {
        // The kernel path has rare delays beyond the fixed time-outs of a
        // read: a read that lost its frame is read again.
        std::uint16_t initial = 0;
        // A result of 0 counts as no answer, and the loop gives up after 50 tries.
        for (int i = 0; i < 50 && initial == 0; ++i) initial = readSlaveStates(master);
        std::uint8_t preOp[2] = {EC_STATE_PRE_OP, 0};
        // The broadcast asks the devices for Pre-Op in one frame. The register is two bytes wide
        // with the low byte first, hence the state followed by 0.
        ecx_BWR(&master.context.port, 0, ECT_REG_ALCTL, sizeof preOp, preOp, EC_TIMEOUTSTATE);
        std::uint16_t later = 0;
        // A device may still report Init just after the request, so the states are polled up to
        // 200 times.
        for (int i = 0; i < 200 && later != EC_STATE_PRE_OP; ++i) later = readSlaveStates(master);
        std::fprintf(stderr, "states: 0x%02x then 0x%02x\n", initial, later);
        return initial == EC_STATE_INIT && later == EC_STATE_PRE_OP ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(MasterAccessOnVeth, TwoThreadsShareThePort)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    auto result = runOnLine([](MasterContext& master) {
        std::atomic<int> failures{0};
        auto reader = [&](int device) {
            auto address = static_cast<std::uint16_t>(EC_NODEOFFSET + device);
            for (int i = 0; i < 300; ++i) {
                // The register holds the address written by openLine, so the right answer is known
                // beforehand: EC_NODEOFFSET + 1 for one thread, EC_NODEOFFSET + 4 for the other. A
                // reply delivered to the wrong thread would show the other address. The time-out
                // is in microseconds, half a second, so that a short delay is not counted as a
                // failure.
                if (ecx_FPRDw(&master.context.port, address, ECT_REG_STADR, 500000) != address) ++failures;
            }
        };
        std::thread first(reader, 1);
        std::thread second(reader, kDevices);
        first.join();
        second.join();
        std::fprintf(stderr, "failed reads: %d\n", failures.load());
        return failures == 0 ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace quelto::plugins::ethercat
