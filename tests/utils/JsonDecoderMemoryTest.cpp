// Decoded model memory: its peak, the file's text included, stays within ten
// times the file for every shape, however dense.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "quelto/utils/json/Decoder.hpp"
#include "support/AllocationCounter.hpp"
#include "support/DecoderShapes.hpp"

namespace {

using namespace quelto::utils::json::decoder;

TEST(JsonDecoderMemory, PeakWithinTenTimesTheFileForEveryShape) {
    const std::size_t bytes = 1 << 20;
    // Allowance for costs that do not grow with the text. For a text of exactly 1 MiB the bound is
    // 10485760 + 262144 = 10747904 bytes.
    const long constant = 256 << 10;
    const std::string path = testing::TempDir() + "decoder-memory.json";
    for (const auto& shape : quelto::test::decoderShapes()) {
        SCOPED_TRACE(shape.name);
        const std::string text = shape.make(bytes);
        // The temporary stream closes at the end of this statement, so the text is on file before
        // it is parsed.
        std::ofstream(path, std::ios::binary) << text;
        // The test's own copy of the text is already live here and so belongs to the baseline, not
        // to the measured peak.
        quelto::test::resetPeakBytes();
        const long before = quelto::test::liveBytes.load();
        {
            const Value root = parseFile(path);
            const long peak = quelto::test::peakBytes.load() - before;
            EXPECT_LE(peak, 10 * static_cast<long>(text.size()) + constant)
                << "peak " << static_cast<double>(peak) / static_cast<double>(text.size()) << " times the file";
            EXPECT_TRUE(root.isArray() || root.isObject());
        }
    }
    std::remove(path.c_str());
}

}  // namespace
