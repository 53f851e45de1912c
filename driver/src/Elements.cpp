// Element classes of the skill and the creation of elements.
#include "Bus.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Identifiers.hpp"
#include "Module.hpp"
#include "Skill.hpp"

namespace quelto::plugins::ethercat {

using utils::core::Uuid;

// These class objects are told apart by address, so each may exist only once. constinit has them
// ready before any dynamic initialization could use them.
constinit const skill::Element::ConcreteClass<Bus> busClass{
    "Bus", Uuid::fromRawData(ids::kBusClass), "EtherCAT bus"};
constinit const skill::Element::ConcreteClass<Device> deviceClass{
    "Device", Uuid::fromRawData(ids::kDeviceClass), "EtherCAT device"};
constinit const skill::Element::ConcreteClass<Module> moduleClass{
    "Module", Uuid::fromRawData(ids::kModuleClass), "EtherCAT module"};
constinit const skill::Element::ConcreteClass<Entry> entryClass{
    "Entry", Uuid::fromRawData(ids::kEntryClass), "EtherCAT device entry"};

namespace {

// Builds a child in the factory's storage and keeps a weak reference to it at
// the end of the parent's list.
template <typename Child, typename Parent>
std::shared_ptr<Child> createListedChild(const skill::Element::ConcreteClass<Child>& childClass,
    skill::ElementFactory& factory, Parent& parent, std::vector<std::weak_ptr<Child>>& list)
{
    // The caller receives the owning pointer. The list's weak reference doesn't extend the child's
    // life, so it can expire and is not removed here.
    auto child = childClass.create(factory, parent);
    list.push_back(child);
    return child;
}

} // namespace

// Only a Bus can be created at the top level. For any other class the result is an empty pointer,
// as in the createChildElement methods below.
std::shared_ptr<skill::Element> Skill::createElement(const skill::Element::Class& elementClass,
    skill::ElementFactory& factory)
{
    if (&elementClass == &busClass) {
        return busClass.create(factory);
    }
    return {};
}

std::shared_ptr<skill::Element> Bus::createChildElement(const skill::Element::Class& elementClass,
    skill::ElementFactory& factory)
{
    if (&elementClass == &deviceClass) {
        return createListedChild(deviceClass, factory, *this, devices);
    }
    return {};
}

model::ElementCategory Bus::category() const
{
    return model::ElementCategory::kBus;
}

Device::~Device() = default;

// A Device takes both modules and entries, whereas a Module takes only entries.
std::shared_ptr<skill::Element> Device::createChildElement(const skill::Element::Class& elementClass,
    skill::ElementFactory& factory)
{
    if (&elementClass == &moduleClass) {
        return createListedChild(moduleClass, factory, *this, modules);
    }
    if (&elementClass == &entryClass) {
        // Entries may hang below a Device or a Module, so both pass themselves as the common
        // EntryParent base. Without the cast, the Parent type would be deduced as Device.
        return createListedChild(entryClass, factory, static_cast<EntryParent&>(*this), entries);
    }
    return {};
}

model::ElementCategory Device::category() const
{
    return model::ElementCategory::kDevice;
}

Module::~Module() = default;

// Entries created here go into the module's own list, the one that applySlotIndexIncrement later
// walks.
std::shared_ptr<skill::Element> Module::createChildElement(const skill::Element::Class& elementClass,
    skill::ElementFactory& factory)
{
    if (&elementClass == &entryClass) {
        return createListedChild(entryClass, factory, static_cast<EntryParent&>(*this), entries);
    }
    return {};
}

model::ElementCategory Module::category() const
{
    return model::ElementCategory::kModule;
}

Entry::~Entry() = default;

// The handler is absent as well after dataTypeTable was given an unknown type name; the integer
// type then stands in.
const data::DataType& Entry::valueDataType() const
{
    // Only a configured Entry has a handler; the platform asks configured ones.
    return handler ? handler->valueDataType() : data::DataType::kInteger;
}

// Hands the bus's stored interface error, which may be empty, to the overload that forms the text.
std::string errorText(const Bus& bus, const std::error_code& error)
{
    return errorText(bus.interfaceError, error);
}

} // namespace quelto::plugins::ethercat
