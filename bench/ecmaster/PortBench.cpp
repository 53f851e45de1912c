// Cost of the port's round trip and of reading the states of a line, on the
// in-process simulated segment.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ecsim/Link.hpp"
#include "ecsim/Segment.hpp"
#include "master/MasterAccess.hpp"

namespace {

using quelto::plugins::ethercat::MasterContext;

// Simulated line with an open master and station addresses already assigned, so a benchmark can
// address the devices at once. The text after "sim:" has to equal the segment's name, and the
// devices are added before the master opens it.
struct OpenLine {
    explicit OpenLine(int count)
        : segment("bench-line", std::make_shared<ecsim::Segment>())
    {
        for (int i = 0; i < count; ++i) {
            ecsim::DeviceSpec spec;
            spec.name = "device " + std::to_string(i + 1);
            segment->addDevice(spec);
        }
        quelto::plugins::ethercat::openMaster(*master, "sim:bench-line");
        // Filled in by hand because no bus scan runs here. Device numbers start at 1, so
        // slavelist[0] stays untouched.
        master->context.slavecount = count;
        for (int i = 1; i <= count; ++i) {
            auto address = static_cast<std::uint16_t>(EC_NODEOFFSET + i);
            master->context.slavelist[i].configadr = address;
            // Position addressing counts upward as the frame passes each device, and the one that
            // sees 0 takes the write. Device 1 therefore gets 0, device 2 gets 65535 (-1) and
            // device 3 gets 65534 (-2).
            ecx_APWRw(&master->context.port, static_cast<std::uint16_t>(1 - i), ECT_REG_STADR, address,
                      EC_TIMEOUTRET3);
        }
    }
    ~OpenLine() { ecx_close(&master->context); }

    // Declared before master so that it is destroyed after it; the context is closed while both
    // still exist.
    ecsim::ScopedSegment segment;
    std::unique_ptr<MasterContext> master = std::make_unique<MasterContext>();
};

void fprdRoundTrip(benchmark::State& state)
{
    OpenLine line(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ecx_FPRDw(&line.master->context.port, EC_NODEOFFSET + 1, ECT_REG_ALSTAT,
                                           EC_TIMEOUTRET));
    }
}
BENCHMARK(fprdRoundTrip);

// Arg: number of devices; one of them in Safe-Op forces the per-device path.
void readSlaveStatesMixed(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    OpenLine line(count);
    // The segment counts from 0, so this is the master's device 1.
    line.segment->withDevice(0, [](ecsim::Device& d) { d.setAlStatus(EC_STATE_SAFE_OP, false, 0); });
    for (auto _ : state) benchmark::DoNotOptimize(quelto::plugins::ethercat::readSlaveStates(*line.master));
}
BENCHMARK(readSlaveStatesMixed)->Arg(1)->Arg(64)->Arg(130);

}  // namespace

BENCHMARK_MAIN();
