// Cost of one write through an output entry's write handle, with the heap
// allocations it makes counted (there should be none).

#include "DataHandler.hpp"
#include "Entry.hpp"
#include "support/AllocationCounter.hpp"

#include <quelto/config/Context.hpp>
#include <quelto/data/WriteHandle.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <benchmark/benchmark.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace quelto;

// A bus with one device and one output entry of each data type the benchmarks write.
struct Line {
    Line()
    {
        // The three entries lie end to end in one process image: I32 takes bytes 0 to 3, U64 bytes
        // 4 to 11 and R32 starts at 0xC, which is 12. An entry added here needs its own free
        // range.
        const auto root = utils::json::decoder::parse(R"({"name": "bench", "children": [{"@Skill.CoE.Bus": {
            "name": "Bus", "interface": "eth0", "children": [{"@Skill.CoE.Device": {
                "name": "Device", "position": 1, "children": [
                    {"@Skill.CoE.Entry": {"name": "I32", "syncManager": 2, "bufferAddress": "0x0.0",
                        "index": "0x7000", "subIndex": 1, "dataType": "INTEGER32", "direction": "output"}},
                    {"@Skill.CoE.Entry": {"name": "U64", "syncManager": 2, "bufferAddress": "0x4.0",
                        "index": "0x7000", "subIndex": 2, "dataType": "UNSIGNED64", "direction": "output"}},
                    {"@Skill.CoE.Entry": {"name": "R32", "syncManager": 2, "bufferAddress": "0xC.0",
                        "index": "0x7000", "subIndex": 3, "dataType": "REAL32", "direction": "output"}}]}}]}}]})");
        config::Context context;
        tree = host::ElementTree::build(root, context);
        tree->realize();
    }

    data::WriteHandle handle(const std::string& name) const
    {
        // One attribute serves all three entries, so its declared type stays kInteger even for
        // R32; the type really written is chosen by each benchmark's call.
        constexpr model::Attribute kValue{
            model::Attribute::kValue, model::Attribute::Access::kReadWrite, data::DataType::kInteger};
        // The lookup and the handle are dereferenced unchecked, so name must be I32, U64 or R32.
        return *tree->find("Bus.Device." + name)->element->makeWriteHandle(kValue);
    }

    std::unique_ptr<host::ElementTree> tree;
};

template <typename Write>
void measure(benchmark::State& state, const std::string& entry, Write&& write)
{
    // Each lambda has its own type, so each benchmark instantiates this template with its own
    // Line, built on the first call and reused when the library calls again with more iterations.
    static const Line line;
    const data::WriteHandle handle = line.handle(entry);
    // Read only after the line and the handle exist, so that their set-up is not counted.
    const long before = test::allocationCount.load(std::memory_order_relaxed);
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::error_code result = write(handle, ++n);
        benchmark::DoNotOptimize(result);
    }
    // Taken before the counters are touched, because inserting a named counter can itself
    // allocate.
    const long made = test::allocationCount.load(std::memory_order_relaxed) - before;
    state.counters["allocations per write"] = benchmark::Counter(
        static_cast<double>(made) / static_cast<double>(state.iterations()));
    if (made != 0) {
        state.SkipWithError("writes allocated");
    }
}

void WriteInt64ToInteger32(benchmark::State& state)
{
    // The mask keeps values within 0 to 65535, which INTEGER32 can hold however long the run;
    // 65536 starts again at 0.
    measure(state, "I32", [](const data::WriteHandle& h, std::int64_t n) { return h.write(n & 0xFFFF); });
}
BENCHMARK(WriteInt64ToInteger32);

void WriteDoubleToUnsigned64(benchmark::State& state)
{
    measure(state, "U64", [](const data::WriteHandle& h, std::int64_t n) { return h.write(static_cast<double>(n)); });
}
BENCHMARK(WriteDoubleToUnsigned64);

void WriteAnyToReal32(benchmark::State& state)
{
    measure(state, "R32", [](const data::WriteHandle& h, std::int64_t n) {
        const std::any value(n);
        return h.writeAny(value);
    });
}
BENCHMARK(WriteAnyToReal32);

void WriteRefused(benchmark::State& state)
{
    // The added half leaves no whole number to store: the first write offers 1.5 to an INTEGER32.
    measure(state, "I32", [](const data::WriteHandle& h, std::int64_t n) { return h.write(static_cast<double>(n) + 0.5); });
}
BENCHMARK(WriteRefused);

} // namespace

BENCHMARK_MAIN();
