// Cost of one frame through the simulated segment, by line length: a cyclic
// frame (process data of every device, the clock distribution, a state
// broadcast) and the reading of every device's state one by one; and how the
// cost grows with the line (best of five, in one run).

#include <benchmark/benchmark.h>

#include <chrono>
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

// One frame: LRW over every device, FRMW of the system time, BRD of the AL status.
std::vector<std::vector<std::uint8_t>> cyclicFrames(int count)
{
    const std::vector<Datagram> datagrams{
        ecsim::test::logical(cmd(Command::Lrw), 0, std::vector<std::uint8_t>(kProcessBytes * count, 0x5A)),
        {cmd(Command::Frmw), kFirstAddress, ecprotocol::reg::kDcSystemTime, std::vector<std::uint8_t>(8)},
        {cmd(Command::Brd), 0, ecprotocol::reg::kAlStatus, std::vector<std::uint8_t>(2)},
    };
    return {ecsim::test::buildFrame(datagrams)};
}

// An FPRD of the AL status to every device, 100 to a frame.
std::vector<std::vector<std::uint8_t>> stateReadFrames(int count)
{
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
    return frames;
}

// Arg: devices.
void cyclicFrame(benchmark::State& state, bool models)
{
    const int count = static_cast<int>(state.range(0));
    Line(count, models).run(state, cyclicFrames(count));
}
BENCHMARK_CAPTURE(cyclicFrame, bare, false)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(cyclicFrame, models, true)->RangeMultiplier(2)->Range(16, 256);

void stateRead(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Line(count).run(state, stateReadFrames(count));
}
BENCHMARK(stateRead)->RangeMultiplier(2)->Range(16, 256);

// The time on a line of 2n devices against the time on n, from 16 to 256,
// in one run: counters x32 (32 against 16) to x256.
void lineScaling(benchmark::State& state, bool models,
                 std::vector<std::vector<std::uint8_t>> (*framesFor)(int))
{
    auto nsPerRound = [&](int count) {
        Line line(count, models);
        const auto frames = framesFor(count);
        std::vector<std::uint8_t> answer;
        constexpr int kRounds = 2000;
        double best = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < kRounds; ++r) {
                for (const auto& f : frames) benchmark::DoNotOptimize(line.segment.process(f.data(), f.size(), answer));
            }
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds;
            best = attempt == 0 ? ns : std::min(best, ns);
        }
        return best;
    };
    for (auto _ : state) {
        double previous = nsPerRound(16);
        for (int count = 32; count <= 256; count *= 2) {
            const double ns = nsPerRound(count);
            state.counters["x" + std::to_string(count)] = ns / previous;
            previous = ns;
        }
    }
}
BENCHMARK_CAPTURE(lineScaling, cyclicModels, true, cyclicFrames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lineScaling, stateRead, false, stateReadFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
