#pragma once

#include "EntryParent.hpp"

#include <quelto/memory/Array.hpp>
#include <quelto/skill/Element.hpp>
#include <quelto/utils/DisableCopy.hpp>
#include <quelto/utils/EnableSharedFromThis.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace quelto::plugins::ethercat {

namespace decoder = quelto::utils::json::decoder;

class Bus;
class Entry;
class MasterContext;
class Module;

// One device on a bus, with its own entries and its modules.
class Device : public skill::Element, utils::DisableCopy, public EntryParent,
               public utils::EnableSharedFromThis<Device> {
public:
    explicit Device(Bus& parent) noexcept : parent(&parent) {}
    ~Device() override;

    std::shared_ptr<skill::Element> createChildElement(const skill::Element::Class& elementClass,
        skill::ElementFactory& factory) override;
    model::ElementCategory category() const override;
    void loadConfig(const decoder::Object& object, config::Context& context) override;

    // Attributes and read handles of the element, and what its entries list of it.
    bool forEachAttribute(const model::ForEachAttributeFunction& function) const override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) const override;
    std::shared_ptr<const model::Attribute> resolveAttribute(std::string_view name) const override;
    std::shared_ptr<const model::Attribute> resolveAttribute(const utils::core::Uuid& uuid) const override;
    bool forEachEntryAttribute(const model::ForEachAttributeFunction& function) const override;
    std::optional<data::ReadHandle> makeEntryReadHandle(const model::Attribute& attribute) const override;
    std::shared_ptr<const model::Attribute> resolveEntryAttribute(const utils::core::Uuid& uuid) const override;
    std::shared_ptr<const model::Attribute> resolveEntryAttribute(std::string_view name) const override;

    void prepareMemory(memory::Array& layout) override;
    memory::MemoryBlock<memory::Array>& memoryBlock() override;
    void setError(const std::error_code& error, memory::WriteSentinel<memory::Array>& sentinel) override;
    void readInputs(TimePoint time, memory::WriteSentinel<memory::Array>& sentinel) override;
    void writeOutputs(TimePoint time) override;
    // Writes the device's record of the new version: no error for a default code.
    void setDeviceRecord(const std::error_code& error, memory::WriteSentinel<memory::Array>& sentinel);

    // Whether the device at this position has distributed clocks.
    bool isDcCapable(const MasterContext& master) const noexcept;
    // Rebuilds syncManagerAreas and places every entry; false at the first that does not fit.
    bool checkProcessImage(MasterContext& master);
    void buildSyncManagerAreas(MasterContext& master);

    Bus* parent;
    std::vector<std::weak_ptr<Entry>> entries;
    std::vector<std::weak_ptr<Module>> modules;
    std::uint16_t slotIndexIncrement = 0;
    std::uint16_t position = 0;
    memory::Array::Handle deviceRecordHandle;
    // Where the data of each sync manager 0-7 starts in the process image;
    // null for one that no FMMU maps.
    std::vector<std::uint8_t*> syncManagerAreas;
    // Every entry that had a record at the realisation, its own then its
    // modules', kept so that each cycle visits them without a lock per entry.
    std::vector<std::shared_ptr<Entry>> cycleEntries;
};

} // namespace quelto::plugins::ethercat
