#pragma once

#include "Codecs.hpp"
#include "DataKinds.hpp"
#include "PendingOutput.hpp"
#include "ReadHandles.hpp"
#include "WriteDispatch.hpp"

#include <quelto/Time.hpp>
#include <quelto/data/DataType.hpp>
#include <quelto/memory/Array.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/memory/MemoryResource.hpp>
#include <quelto/memory/WriteSentinel.hpp>
#include <quelto/model/Attribute.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quelto::plugins::ethercat {

class Entry;

// The value and change time of one entry, a record in the Bus's array block.
template <typename T>
struct ValueRecord {
    T value;
    TimePoint changeTime;

    // Every byte zero, then never changed.
    static void construct(void* dst) noexcept
    {
        std::memset(dst, 0, sizeof(ValueRecord));
        ::new (dst) ValueRecord{T{}, kNever};
    }
    static void copy(void* dst, const void* src) noexcept { std::memcpy(dst, src, sizeof(ValueRecord)); }
    static void destroy(void*) noexcept {}

    // Copied as bytes, so a new version copies runs of value records as one span.
    static constexpr memory::Array::ElementOperations kOperations{&construct, &copy, &destroy, true};
};

// Appends count records of type Record with their operations; the handle of the first.
template <typename Record>
memory::Array::Handle appendRecords(memory::Array& layout, std::size_t count,
    const memory::Array::ElementOperations& operations)
{
    const memory::Array::Handle first = layout.appendElement(count * sizeof(Record), alignof(Record));
    for (std::size_t i = 0; i < count; ++i) {
        layout.registerElement(first + i * sizeof(Record), sizeof(Record), operations);
    }
    return first;
}

template <typename T>
memory::Array::Handle appendValueRecords(memory::Array& layout, std::size_t count)
{
    return appendRecords<ValueRecord<T>>(layout, count, ValueRecord<T>::kOperations);
}

// The value handler of an Entry, one of 25 kinds chosen by its "dataType".
class AbstractDataHandler {
public:
    virtual ~AbstractDataHandler() = default;

    // Lays out the value record in the Bus's block and creates the write-time block.
    virtual void prepareMemory(memory::Array& layout) = 0;
    virtual const data::DataType& valueDataType() const noexcept = 0;
    // Value, change time and write time; empty for any other attribute.
    virtual std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute,
        const memory::MemoryBlock<memory::Array>& block) const = 0;
    // A write handle on the value, bound to owner's lifetime; empty for any other attribute.
    virtual std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute,
        std::shared_ptr<Entry> owner) = 0;
    // Change time, write time, then the value attribute (writable with the write bit in accessMode).
    virtual bool forEachAttribute(const model::ForEachAttributeFunction& function, std::uint32_t accessMode) const = 0;
    // Bytes of the process image that the value spans at this bit offset (0-7).
    virtual std::uint16_t imageByteCount(std::uint16_t bitOffset) const noexcept = 0;
    // The handler's index in AllValueKinds: it is a BasicDataHandler of that kind.
    virtual std::size_t kindIndex() const noexcept = 0;
    // Keeps the previous version's change time in a publication without fresh inputs.
    virtual void carryChangeTime(memory::WriteSentinel<memory::Array>& sentinel) const = 0;
    // Decodes the value at dataAddress into the new version, changed at time.
    virtual void readInput(TimePoint time, const std::uint8_t* dataAddress, std::uint16_t bitOffset,
        memory::WriteSentinel<memory::Array>& sentinel) const = 0;
    // Encodes a pending output at dataAddress and records time as its write time.
    virtual void writeOutput(TimePoint time, std::uint8_t* dataAddress, std::uint16_t bitOffset) = 0;

protected:
    AbstractDataHandler() = default;
    AbstractDataHandler(const AbstractDataHandler&) = default;
    AbstractDataHandler& operator=(const AbstractDataHandler&) = default;
};

template <typename T, unsigned N>
class BasicDataHandler final : public AbstractDataHandler {
public:
    using Kind = ValueKind<T, N>;
    using ValueType = T;
    using Record = ValueRecord<T>;

    // The time the handler last encoded a pending output into the process image.
    struct WriteTime {
        TimePoint time = kNever;
    };

    static constexpr const data::DataType& kDataType = std::is_same_v<T, bool> ? data::DataType::kBoolean
        : std::is_floating_point_v<T>                                          ? data::DataType::kFloatingPoint
                                                                               : data::DataType::kInteger;
    static constexpr model::Attribute readOnlyValueAttribute{
        model::Attribute::kValue, model::Attribute::Access::kReadOnly, kDataType};
    static constexpr model::Attribute readWriteValueAttribute{
        model::Attribute::kValue, model::Attribute::Access::kReadWrite, kDataType};

    void prepareMemory(memory::Array& layout) override
    {
        valueRecordHandle = appendValueRecords<T>(layout, 1);
        writeTimeBlock.create(memory::memoryResources::data());
    }

    const data::DataType& valueDataType() const noexcept override { return kDataType; }

    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute,
        const memory::MemoryBlock<memory::Array>& block) const override
    {
        if (attribute == model::Attribute::kValue) {
            return memoryReadHandle<T>(block.handle(valueRecordHandle + offsetof(Record, value)));
        }
        if (attribute == model::Attribute::kChangeTime) {
            return memoryReadHandle<TimePoint>(block.handle(valueRecordHandle + offsetof(Record, changeTime)));
        }
        if (attribute == model::Attribute::kWriteTime) {
            return memoryReadHandle<TimePoint>(writeTimeBlock.handle(offsetof(WriteTime, time)));
        }
        return std::nullopt;
    }

    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute,
        std::shared_ptr<Entry> owner) override
    {
        if (!(attribute == model::Attribute::kValue)) {
            return std::nullopt;
        }
        return callbackWriteHandle<T>(*this, owner, &BasicDataHandler::queueOutput);
    }

    bool forEachAttribute(const model::ForEachAttributeFunction& function, std::uint32_t accessMode) const override
    {
        return function(model::Attribute::nonOwning(model::Attribute::kChangeTime))
            || function(model::Attribute::nonOwning(model::Attribute::kWriteTime))
            || function(model::Attribute::nonOwning(
                (accessMode & 2u) != 0 ? readWriteValueAttribute : readOnlyValueAttribute));
    }

    std::uint16_t imageByteCount(std::uint16_t bitOffset) const noexcept override
    {
        return Kind::imageByteCount(bitOffset);
    }

    std::size_t kindIndex() const noexcept override { return kKindIndex<T, N>; }

    void carryChangeTime(memory::WriteSentinel<memory::Array>& sentinel) const override
    {
        sentinel.get<Record>(valueRecordHandle).changeTime
            = sentinel.oldValues().get<Record>(valueRecordHandle).changeTime;
    }

    void readInput(TimePoint time, const std::uint8_t* dataAddress, std::uint16_t bitOffset,
        memory::WriteSentinel<memory::Array>& sentinel) const override
    {
        decode(sentinel.get<Record>(valueRecordHandle), time, dataAddress, bitOffset);
    }

    static void decode(Record& record, TimePoint time, const std::uint8_t* dataAddress, std::uint16_t bitOffset) noexcept
    {
        record.changeTime = time;
        record.value = codec::decode<T, N>(dataAddress, bitOffset);
    }

    void writeOutput(TimePoint time, std::uint8_t* dataAddress, std::uint16_t bitOffset) override
    {
        writeOutput(time, dataAddress, bitOffset, memory::SoleWriterFence());
    }

    // writeOutput for one of the outputs that a cycle encodes under one fence.
    void writeOutput(TimePoint time, std::uint8_t* dataAddress, std::uint16_t bitOffset,
        const memory::SoleWriterFence& fence)
    {
        T value;
        if (!pendingOutput.take(value)) {
            return;
        }
        codec::encode<T, N>(dataAddress, bitOffset, value);
        writeTimeBlock.commitAlone(WriteTime{time}, time, fence);
    }

    // The write handle's callback: leaves value for the next cycle, replacing
    // one that is still pending.
    void queueOutput(T value) noexcept { pendingOutput.store(value); }

    // Written by the thread that encodes the outputs alone.
    memory::MemoryBlock<memory::Object<WriteTime>> writeTimeBlock;
    memory::Array::Handle valueRecordHandle;
    PendingOutput<T> pendingOutput;
};

// Gives the entry a new handler of the kind its data-type name selects, or
// none for a name outside the table.
void dataTypeTable(Entry& entry, std::string_view name);

} // namespace quelto::plugins::ethercat
