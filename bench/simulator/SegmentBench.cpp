// Cost of one frame through the simulated segment, by line length: a cyclic
// frame (process data of every device, the clock distribution, a state
// broadcast) and the reading of every device's state one by one.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Frames.hpp"
#include "ecsim/Description.hpp"
#include "ecsim/Segment.hpp"

namespace {

using ecprotocol::Command;
using ecsim::test::Datagram;

constexpr std::uint8_t cmd(Command c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint16_t kFirstAddress = 0x1001;
constexpr std::size_t kProcessBytes = 4;  // per device: 2 bytes out, 2 bytes in

// N devices with station addresses; device i maps 2 output bytes at logical
// 4i to 0x1000 and 2 input bytes at 4i + 2 from 0x1100.
// Bare devices, or catalogue models with their behaviours (clocks,
// mailboxes, process data).
std::vector<ecsim::DeviceSpec> devices(int count, bool models)
{
    if (!models) {
        std::vector<ecsim::DeviceSpec> specs(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) specs[static_cast<std::size_t>(i)].name = "device " + std::to_string(i + 1);
        return specs;
    }
    const char* kModels[] = {"digital-input-8", "digital-output-2", "io-module", "encoder", "drive"};
    std::string text = R"({"devices": [{"model": "coupler"})";
    for (int i = 1; i < count; ++i) text += std::string(R"(, {"model": ")") + kModels[i % 5] + R"("})";
    return ecsim::parseDescription(text + "]}", ".");
}

struct Line {
    explicit Line(int count, bool models = false)
    {
        const auto specs = devices(count, models);
        for (int i = 0; i < count; ++i) {
            segment.addDevice(specs[static_cast<std::size_t>(i)]);
            segment.withDevice(i, [i](ecsim::Device& d) {
                d.poke16(ecprotocol::reg::kStationAddress, static_cast<std::uint16_t>(kFirstAddress + i));
                auto map = [&](int n, std::uint32_t logical, std::uint16_t physical, std::uint8_t type) {
                    namespace f = ecprotocol::fmmu;
                    const auto base = static_cast<std::uint16_t>(ecprotocol::reg::kFmmu0 + n * ecprotocol::reg::kFmmuSize);
                    d.poke32(base + f::kLogicalStartOffset, logical);
                    d.poke16(base + f::kLengthOffset, 2);
                    d.poke(base + f::kLogicalEndBitOffset, 7);
                    d.poke16(base + f::kPhysicalStartOffset, physical);
                    d.poke(base + f::kTypeOffset, type);
                    d.poke(base + f::kActivateOffset, 1);
                };
                map(0, static_cast<std::uint32_t>(kProcessBytes * i), 0x1000, ecprotocol::fmmu::kTypeWrite);
                map(1, static_cast<std::uint32_t>(kProcessBytes * i + 2), 0x1100, ecprotocol::fmmu::kTypeRead);
            });
        }
    }

    void run(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& frames)
    {
        std::vector<std::uint8_t> answer;
        for (auto _ : state) {
            for (const auto& frame : frames) benchmark::DoNotOptimize(segment.process(frame.data(), frame.size(), answer));
        }
        state.counters["ns_per_device"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * static_cast<double>(segment.deviceCount()),
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    ecsim::Segment segment;
};

// Arg: devices. One frame: LRW over every device, FRMW of the system time, BRD of the AL status.
void cyclicFrame(benchmark::State& state, bool models)
{
    const int count = static_cast<int>(state.range(0));
    Line line(count, models);
    const std::vector<Datagram> datagrams{
        ecsim::test::logical(cmd(Command::Lrw), 0, std::vector<std::uint8_t>(kProcessBytes * count, 0x5A)),
        {cmd(Command::Frmw), kFirstAddress, ecprotocol::reg::kDcSystemTime, std::vector<std::uint8_t>(8)},
        {cmd(Command::Brd), 0, ecprotocol::reg::kAlStatus, std::vector<std::uint8_t>(2)},
    };
    line.run(state, {ecsim::test::buildFrame(datagrams)});
}
BENCHMARK_CAPTURE(cyclicFrame, bare, false)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(cyclicFrame, models, true)->RangeMultiplier(2)->Range(16, 256);

// Arg: devices. An FPRD of the AL status to every device, as many to a frame
// as fit.
void stateRead(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Line line(count);
    constexpr int kPerFrame = 100;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<Datagram> datagrams;
    for (int i = 0; i < count; ++i) {
        datagrams.push_back({cmd(Command::Fprd), static_cast<std::uint16_t>(kFirstAddress + i),
                             ecprotocol::reg::kAlStatus, std::vector<std::uint8_t>(2)});
        if (datagrams.size() == kPerFrame || i + 1 == count) {
            frames.push_back(ecsim::test::buildFrame(datagrams));
            datagrams.clear();
        }
    }
    line.run(state, frames);
}
BENCHMARK(stateRead)->RangeMultiplier(2)->Range(16, 256);

}  // namespace

BENCHMARK_MAIN();
