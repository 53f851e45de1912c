// Cost of one publication of a bus-sized array block, against a memcpy of the
// same block, and of reads through read handles, alone and while a writer
// publishes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "quelto/data/ReadHandle.hpp"
#include "quelto/memory/WriteSentinel.hpp"

namespace {

using namespace quelto;
using memory::Array;

struct BusRecord {
    bool deviceState = false;
    std::string stateName = "Not Started";
    std::uint16_t state = 0;
    std::string errorText = "the network interface has not been opened yet";
    TimePoint updateTime = kNever;
    TimePoint writeTime = kNever;
};

struct ValueRecord {
    std::int32_t value;
    TimePoint changeTime;
};

// In order: construct, copy and destroy. Copying bytes and destroying nothing is valid only while
// ValueRecord stays trivially copyable; a string member would break both. The time is set after
// the memset, so that a new record holds kNever whatever its bit pattern.
constexpr Array::ElementOperations kValueOperations{
    [](void* p) {
        std::memset(p, 0, sizeof(ValueRecord));
        static_cast<ValueRecord*>(p)->changeTime = kNever;
    },
    [](void* dst, const void* src) { std::memcpy(dst, src, sizeof(ValueRecord)); },
    [](void*) noexcept {},
    true,
};

struct Bus {
    explicit Bus(int entries) : entries(entries) {
        bus = layout.appendElement(sizeof(BusRecord), alignof(BusRecord));
        layout.registerElement<BusRecord>(bus);
        // The values form one contiguous element, yet each record is registered by itself, so
        // record i is found at values + i * sizeof(ValueRecord). With zero entries nothing is
        // registered here.
        values = layout.appendElement(entries * sizeof(ValueRecord), alignof(ValueRecord));
        for (int i = 0; i < entries; ++i)
            layout.registerElement(values + i * sizeof(ValueRecord), sizeof(ValueRecord), kValueOperations);
        // Created last, once the layout holds every element.
        block.create(memory::memoryResources::data());
    }

    void publish(std::int64_t n) {
        const TimePoint time{Duration(n)};
        memory::WriteSentinel<Array> w(block);
        auto& r = w.get<BusRecord>(bus);
        r.stateName = "Op";
        r.state = 8;
        r.errorText.clear();
        r.deviceState = true;
        r.updateTime = r.writeTime = time;
        for (int i = 0; i < entries; ++i) w.get<ValueRecord>(values + i * sizeof(ValueRecord)) = {int(n), time};
        w.commit(time);
    }

    // A version in which only the bus record changes.
    void publishState(std::int64_t n) {
        // The value records are not touched, so the time measured does not include writing them.
        const TimePoint time{Duration(n)};
        memory::WriteSentinel<Array> w(block);
        auto& r = w.get<BusRecord>(bus);
        r.state = static_cast<std::uint16_t>(n);
        r.updateTime = time;
        w.commit(time);
    }

    int entries;
    Array layout;
    Array::Handle bus, values;
    // Declared after layout because it is constructed from it, and members are initialised in
    // declaration order.
    memory::MemoryBlock<Array> block{layout};
};

// Nanoseconds of one memcpy of `size` bytes between two blocks that alternate
// as source and destination, as a version copy does.
double memcpyNs(std::size_t size) {
    const auto a = std::make_unique<std::byte[]>(size);
    const auto b = std::make_unique<std::byte[]>(size);
    constexpr int kRounds = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // Each copy reads what the previous one wrote: round 0 copies b to a, round 1 copies a to
        // b.
        if (i % 2 == 0)
            std::memcpy(a.get(), b.get(), size);
        else
            std::memcpy(b.get(), a.get(), size);
        // Makes the compiler assume that memory is observed, so it cannot drop copies whose result
        // nobody reads.
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

// Arg: value records. Every record is written in every version.
void publication(benchmark::State& state) {
    Bus bus(static_cast<int>(state.range(0)));
    std::int64_t n = 0;
    for (auto _ : state) bus.publish(++n);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(publication)->Arg(0)->Arg(64)->Arg(1024);

// Arg: value records. Only the bus record changes: the cost of the version
// itself, reported against a memcpy of the block measured in the same run.
void publicationAgainstMemcpy(benchmark::State& state) {
    Bus bus(static_cast<int>(state.range(0)));
    std::int64_t n = 0;
    // Timed by hand as well, since the ratio below needs the time per publication as a number
    // inside this function.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) bus.publishState(++n);
    const double publishNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    // Runs after the benchmark loop, so the library's own timing does not include it.
    const double copyNs = memcpyNs(bus.layout.size());
    state.counters["block_bytes"] = static_cast<double>(bus.layout.size());
    state.counters["memcpy_ns"] = copyNs;
    // A publication of 300 ns against a copy of 200 ns gives 1.5.
    state.counters["x_memcpy"] = publishNs / copyNs;
}
BENCHMARK(publicationAgainstMemcpy)->Arg(64)->Arg(1024)->Arg(8192);

template <class T>
void read(benchmark::State& state, std::size_t field, bool underPublication) {
    Bus bus(64);
    // The field's offset is added to the start of the bus record, so field must be an offset
    // within BusRecord and T the type of the member there.
    const data::ReadHandle h(
        data::detail::readHandle::MemoryResourceAccessor<memory::Object<T>>(bus.block.handle(bus.bus + field)));
    std::atomic<bool> done{false};
    std::thread writer;
    if (underPublication)
        writer = std::thread([&] {
            // Relaxed order is enough, as the flag only ends the loop and hands over no data.
            for (std::int64_t n = 0; !done.load(std::memory_order_relaxed); ++n) bus.publish(n);
        });
    TimePoint time;
    for (auto _ : state) benchmark::DoNotOptimize(h.read<T>(&time));
    // The flag must be set before the join, or the writer would never finish. The join must come
    // before the function returns, because the writer uses bus and done by reference.
    done = true;
    if (writer.joinable()) writer.join();
}

void readState(benchmark::State& s) { read<std::uint16_t>(s, offsetof(BusRecord, state), false); }
// Nothing is published in this run, so the text read is not the empty one that publish leaves.
void readText(benchmark::State& s) { read<std::string>(s, offsetof(BusRecord, errorText), false); }
void readStateUnderPublication(benchmark::State& s) { read<std::uint16_t>(s, offsetof(BusRecord, state), true); }
BENCHMARK(readState);
BENCHMARK(readText);
// Wall-clock time decides the iteration count and the reported rate here, so time the reader
// spends waiting or descheduled beside the writer counts too.
BENCHMARK(readStateUnderPublication)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
