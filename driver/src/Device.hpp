/*
 * Describes one device on a bus, which can own entries directly or group them under modules. Its
 * configuration supplies the position, which goes on to the Bus, and the slot increment, which
 * goes to the modules. Both kinds of children are held weakly, so users have to lock them first.
 */
#pragma once

#include "EntryParent.hpp"

#include <quelto/memory/Array.hpp>
#include <quelto/skill/Element.hpp>
#include <quelto/utils/DisableCopy.hpp>
#include <quelto/utils/EnableSharedFromThis.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace quelto::plugins::ethercat {

namespace decoder = quelto::utils::json::decoder;

class Bus;
class Entry;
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

    // Not owned. Loading the configuration calls through it, so the Bus has to exist by then.
    Bus* parent;
    std::vector<std::weak_ptr<Entry>> entries;
    std::vector<std::weak_ptr<Module>> modules;
    // 0 means not configured, which is an error once the device has modules.
    std::uint16_t slotIndexIncrement = 0;
    std::uint16_t position = 0;
    memory::Array::Handle deviceRecordHandle;
};

} // namespace quelto::plugins::ethercat
