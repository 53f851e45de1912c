#pragma once

#include <quelto/Time.hpp>
#include <quelto/data/ReadHandle.hpp>
#include <quelto/memory/Array.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/memory/WriteSentinel.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace quelto::plugins::ethercat {

// What an Entry sees of its parent, a Device or a Module.
class EntryParent {
public:
    virtual ~EntryParent() = default;

    // What every Entry lists and serves of its parent. The names differ from
    // the Element operations that Device and Module also have, so that each
    // can be overridden on its own.
    virtual bool forEachEntryAttribute(const model::ForEachAttributeFunction& function) const = 0;
    virtual std::optional<data::ReadHandle> makeEntryReadHandle(const model::Attribute& attribute) const = 0;
    // These two resolve only the bus's state code, which no list holds.
    virtual std::shared_ptr<const model::Attribute> resolveEntryAttribute(const utils::core::Uuid& uuid) const = 0;
    virtual std::shared_ptr<const model::Attribute> resolveEntryAttribute(std::string_view name) const = 0;

    // Appends the parent's records and its entries' value records to layout.
    virtual void prepareMemory(memory::Array& layout) = 0;
    // The Bus's block that holds the records.
    virtual memory::MemoryBlock<memory::Array>& memoryBlock() = 0;
    // Publishes error for the device; the entries keep their change times.
    virtual void setError(const std::error_code& error, memory::WriteSentinel<memory::Array>& sentinel) = 0;
    // Publishes the entries' values from the process image; the device shows no error.
    virtual void readInputs(TimePoint time, memory::WriteSentinel<memory::Array>& sentinel) = 0;
    // Encodes the entries' pending outputs into the process image.
    virtual void writeOutputs(TimePoint time) = 0;

protected:
    EntryParent() = default;
    EntryParent(const EntryParent&) = default;
    EntryParent& operator=(const EntryParent&) = default;
};

} // namespace quelto::plugins::ethercat
