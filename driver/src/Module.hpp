#pragma once

#include "EntryParent.hpp"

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

class Device;
class Entry;

// A module in a slot of a device; its entries' object indexes move with the slot.
class Module : public skill::Element, utils::DisableCopy, public EntryParent,
               public utils::EnableSharedFromThis<Module> {
public:
    explicit Module(Device& parent) noexcept : parent(&parent) {}
    ~Module() override;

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

    // Sets the effective object index of every entry: its index plus slot
    // number times increment, modulo 65536.
    void applySlotIndexIncrement(std::uint16_t increment) noexcept;

    Device* parent;
    std::uint16_t slotNumber = 0;
    std::vector<std::weak_ptr<Entry>> entries;
};

} // namespace quelto::plugins::ethercat
