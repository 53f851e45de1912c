#pragma once

#include <quelto/Time.hpp>
#include <quelto/memory/Array.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/memory/WriteSentinel.hpp>

#include <system_error>

namespace quelto::plugins::ethercat {

// What an Entry sees of its parent, a Device or a Module.
class EntryParent {
public:
    virtual ~EntryParent() = default;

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
