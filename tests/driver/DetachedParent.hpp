/*
 * Implements each EntryParent function with the least possible effect, so that an entry can be
 * built without a bus.
 */
#pragma once

// An entry parent outside any bus, for tests of an Entry or its handler alone.

#include "EntryParent.hpp"

#include <stdexcept>

namespace quelto::plugins::ethercat::test {

struct DetachedParent : EntryParent {
    // False means that no callback stopped the listing, which holds because none is called.
    bool forEachEntryAttribute(const model::ForEachAttributeFunction&) const override { return false; }
    std::optional<data::ReadHandle> makeEntryReadHandle(const model::Attribute&) const override { return {}; }
    std::shared_ptr<const model::Attribute> resolveEntryAttribute(const utils::core::Uuid&) const override
    {
        return {};
    }
    std::shared_ptr<const model::Attribute> resolveEntryAttribute(std::string_view) const override { return {}; }
    void prepareMemory(memory::Array&) override {}
    // A reference cannot be empty, so this one throws; a test that needs memory brings its own
    // block.
    memory::MemoryBlock<memory::Array>& memoryBlock() override { throw std::logic_error("no bus"); }
    void setError(const std::error_code&, memory::WriteSentinel<memory::Array>&) override {}
    void readInputs(TimePoint, memory::WriteSentinel<memory::Array>&) override {}
    void writeOutputs(TimePoint) override {}
};

} // namespace quelto::plugins::ethercat::test
