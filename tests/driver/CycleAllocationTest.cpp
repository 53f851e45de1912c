// A good cycle in Op allocates nothing: outputs encoded, exchange, check and
// publication, with every allocation of the program counted.
#include "LineBuilder.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

namespace ethercat = quelto::plugins::ethercat;
using ethercat::AccessMode;
using quelto::Duration;
using quelto::TimePoint;

TimePoint clock{Duration(1'000'000)};

// The exchange always answers with a good working counter, at once.
const ethercat::MasterCalls kGoodExchange = [] {
    ethercat::MasterCalls calls = ethercat::libraryMasterCalls;
    calls.sendProcessData = [](ecx_contextt*) { return 1; };
    calls.receiveProcessData = [](ecx_contextt*, int) { return 1000; };
    calls.now = []() noexcept { return clock; };
    return calls;
}();

// Four devices, each with a module, outputs in the module and inputs of its own.
class CycleAllocation : public ::testing::Test {
protected:
    CycleAllocation()
    {
        for (std::uint16_t position = 1; position <= 4; ++position) {
            auto& device = line.device(position);
            auto& module = line.module(device);
            for (std::uint16_t i = 0; i < 4; ++i) {
                auto& output = line.entry(module, "INTEGER24", 2, 0, 0, AccessMode::kReadWrite);
                outputs.push_back(&dynamic_cast<ethercat::BasicDataHandler<std::int32_t, 24>&>(*output.handler));
                line.entry(device, "BIT3", 3, 0, 5, AccessMode::kRead);
                line.entry(device, "REAL64", 3, 0, 0, AccessMode::kRead);
            }
        }
        for (auto& entry : line.entries) {
            entry->dataAddress = image.data() + 8 * (entry->dataType == "INTEGER24");
        }
        line.bus->masterCalls = &kGoodExchange;
        line.bus->realize();
        line.bus->opened = true;
    }

    // Allocations made by `cycles` cycles, each with every output written.
    long allocationsOf(int cycles)
    {
        const long before = quelto::test::allocationCount.load();
        for (int i = 0; i < cycles; ++i) {
            for (auto* output : outputs) {
                output->queueOutput(i);
            }
            clock += Duration(10'000);
            line.bus->cycle(quelto::process::ExecutionContext(clock));
        }
        return quelto::test::allocationCount.load() - before;
    }

    ethercat::test::LineBuilder line;
    std::array<std::uint8_t, 64> image{};
    std::vector<ethercat::BasicDataHandler<std::int32_t, 24>*> outputs;
};

TEST_F(CycleAllocation, AGoodCycleInOpAllocatesNothing)
{
    line.setState(8);
    allocationsOf(10); // versions reach their steady size
    EXPECT_EQ(allocationsOf(1000), 0);
    EXPECT_EQ(line.bus->stateInfo.load()->state, 8) << "every cycle was a good one";
}

TEST_F(CycleAllocation, AnUnchangedErrorIsNotFormattedAgain)
{
    ethercat::Bus::StateInfo info;
    info.state = 0x12;
    info.error = ethercat::makeBusError(ethercat::BusError::PreOpState);
    info.deviceErrors[2] = ethercat::makeAlStatusError(0x001D);
    line.bus->stateInfo.store(std::make_shared<const ethercat::Bus::StateInfo>(info));
    EXPECT_GT(allocationsOf(1), 0) << "the first publication formats the texts";
    EXPECT_EQ(allocationsOf(1000), 0);
}

} // namespace
