#pragma once

// An entry parent outside any bus, for tests of an Entry or its handler alone.

#include "EntryParent.hpp"

#include <stdexcept>

namespace quelto::plugins::ethercat::test {

struct DetachedParent : EntryParent {
    void prepareMemory(memory::Array&) override {}
    memory::MemoryBlock<memory::Array>& memoryBlock() override { throw std::logic_error("no bus"); }
    void setError(const std::error_code&, memory::WriteSentinel<memory::Array>&) override {}
    void readInputs(TimePoint, memory::WriteSentinel<memory::Array>&) override {}
    void writeOutputs(TimePoint) override {}
};

} // namespace quelto::plugins::ethercat::test
