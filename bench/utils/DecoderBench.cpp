// Prints, for each shape at 1 MB and 8 MB, the decoder's peak heap (the file
// read included) relative to the file and the time of a parseFile.
// Usage: DecoderBench [directory for the generated files]

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "quelto/utils/json/Decoder.hpp"
#include "support/AllocationCounter.hpp"
#include "support/DecoderShapes.hpp"

int main(int argc, char** argv) {
    using namespace quelto::utils::json;
    const std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/decoder-bench.json";
    fmt::print("{:<28} {:>9} {:>12} {:>10}\n", "shape", "file", "peak/file", "parse ms");
    for (const std::size_t bytes : {std::size_t{1} << 20, std::size_t{8} << 20}) {
        for (const auto& shape : quelto::test::decoderShapes()) {
            const std::string text = shape.make(bytes);
            std::ofstream(path, std::ios::binary) << text;
            quelto::test::resetPeakBytes();
            const long before = quelto::test::liveBytes.load();
            const auto start = std::chrono::steady_clock::now();
            {
                const decoder::Value root = decoder::parseFile(path);
                const auto took = std::chrono::steady_clock::now() - start;
                const double peak = static_cast<double>(quelto::test::peakBytes.load() - before);
                fmt::print("{:<28} {:>8}K {:>12.2f} {:>10.1f}\n", shape.name, text.size() >> 10,
                           peak / static_cast<double>(text.size()),
                           std::chrono::duration<double, std::milli>(took).count());
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
