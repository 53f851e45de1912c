// What each element publishes: its attribute lists, the lookups by name and
// by UUID, and the read handles on records and members.
#include "Attributes.hpp"
#include "Bus.hpp"
#include "DataHandler.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"
#include "ReadHandles.hpp"
#include "Records.hpp"

#include <quelto/data/ReadHandle.hpp>

#include <array>
#include <cstddef>
#include <span>

namespace quelto::plugins::ethercat {

namespace {

using model::Attribute;
using AttributeList = std::span<const Attribute* const>;

// The order counts: kBusTail drops the first two entries by position, so the Bus's error and state
// must stay in front. An attribute listed here needs a branch in busReadHandle to be readable.
constexpr std::array<const Attribute*, 6> kBusList{&attributes::kBusError, &Attribute::kDeviceState,
    &Attribute::kWriteTime, &attributes::kInterface, &Attribute::kUpdateTime, &attributes::kStateText};
// What a Device lists of its Bus: the Bus's list from the write time on.
constexpr AttributeList kBusTail = AttributeList(kBusList).subspan(2);
// Comes before kBusTail in a Device's enumeration. The tail has lost the Bus's kDeviceState, so a
// Device lists that attribute once, as its own.
constexpr std::array<const Attribute*, 3> kDeviceOwn{
    &Attribute::kDeviceState, &attributes::kPosition, &attributes::kDeviceError};
// A separate list, since kBusTail would bring in the write time. It has to agree with the branches
// that deviceReadHandle takes for DeviceView::Entries.
constexpr std::array<const Attribute*, 6> kDeviceEntryList{&Attribute::kQuality, &attributes::kPosition,
    &attributes::kDeviceError, &attributes::kInterface, &Attribute::kUpdateTime, &attributes::kStateText};
constexpr std::array<const Attribute*, 1> kModuleOwn{&attributes::kSlotNumber};
constexpr std::array<const Attribute*, 3> kEntryOwn{
    &attributes::kObjectIndex, &attributes::kSubIndex, &attributes::kDataType};

// A true from function means stop, and it is passed on so that callers can join lists with || and
// skip the later ones; an exhausted or empty list gives false.
bool forEachIn(AttributeList list, const model::ForEachAttributeFunction& function)
{
    for (const Attribute* attribute : list) {
        if (function(Attribute::nonOwning(*attribute))) {
            return true;
        }
    }
    return false;
}

// The first attribute of an enumeration that matches, as the enumeration handed it over.
template <typename Enumerate, typename Matches>
std::shared_ptr<const Attribute> findFirst(const Enumerate& enumerate, const Matches& matches)
{
    std::shared_ptr<const Attribute> found;
    // Returning true ends the enumeration at the first match. The pointer is copied as it came,
    // with whatever ownership it carries; null pointers are passed over.
    enumerate([&](const std::shared_ptr<const Attribute>& attribute) {
        if (attribute && matches(*attribute)) {
            found = attribute;
            return true;
        }
        return false;
    });
    return found;
}

auto byName(std::string_view name)
{
    return [name](const Attribute& attribute) { return attribute.name() == name; };
}

auto byUuid(const utils::core::Uuid& uuid)
{
    // Captured by reference: the matcher must not outlive the caller's uuid, which holds here
    // because each matcher is used within one call.
    return [&uuid](const Attribute& attribute) { return attribute.uuid() == uuid; };
}

// The state code, never listed, resolved on every element; it shares the Bus's ownership.
std::shared_ptr<const Attribute> stateCode(const Bus& bus)
{
    // The aliasing constructor points at kStateCode but counts as an owner of the Bus, so holding
    // the result keeps the Bus alive.
    return std::shared_ptr<const Attribute>(bus.sharedFromThis(), &attributes::kStateCode);
}

// Searches what element enumerates and tries the state code last; null means neither matched. bus
// is passed separately because it sits at a different depth above each kind of element.
template <typename Element, typename Matches>
std::shared_ptr<const Attribute> resolveOn(const Element& element, const Bus& bus, const Matches& matches)
{
    if (auto found = findFirst([&](const auto& f) { return element.forEachAttribute(f); }, matches)) {
        return found;
    }
    return matches(attributes::kStateCode) ? stateCode(bus) : nullptr;
}

// A read handle on a field of a record in the Bus's block, once the block exists.
template <typename Field>
std::optional<data::ReadHandle> recordField(const Bus& bus, memory::Array::Handle record, std::size_t offset)
{
    // Returns empty before any handle is built, because TextAccessor throws std::invalid_argument
    // when it is given an empty handle.
    if (!bus.recordBlock.created() || !record.valid()) {
        return std::nullopt;
    }
    return memoryReadHandle<Field>(bus.recordBlock.handle(record + offset));
}

template <typename Field>
std::optional<data::ReadHandle> busField(const Bus& bus, std::size_t offset)
{
    return recordField<Field>(bus, bus.busRecordHandle, offset);
}

template <typename Field>
std::optional<data::ReadHandle> deviceField(const Device& device, std::size_t offset)
{
    // Device records lie in the same block as the Bus record, hence the detour over parent, which
    // must not be null.
    return recordField<Field>(*device.parent, device.deviceRecordHandle, offset);
}

template <typename Owner, typename Member>
std::optional<data::ReadHandle> member(const Owner& owner, const Member& value)
{
    // value must be a member of owner itself, not a copy, since the handle shares the owner's
    // ownership. No record block is involved, so none has to exist yet.
    return memberReadHandle<Member>(owner.aliasFromThis(value));
}

// The Bus's read handles; the elements below it join the chain after the
// Bus's own error and state, a Device's entries also after the write time.
enum class BusChain { All, FromWriteTime, FromInterface };

// The value of from cuts off the front of the chain: asked for kBusError with FromWriteTime, no
// branch matches and the result is empty.
std::optional<data::ReadHandle> busReadHandle(const Bus& bus, const Attribute& attribute, BusChain from)
{
    if (from == BusChain::All) {
        if (attribute == attributes::kBusError) {
            return busField<PublishedText>(bus, offsetof(BusRecord, errorText));
        }
        if (attribute == Attribute::kDeviceState) {
            return busField<bool>(bus, offsetof(BusRecord, deviceState));
        }
    }
    // An Entry gets nothing here for the write time, so Entry::makeReadHandle goes on to ask its
    // handler.
    if (from != BusChain::FromInterface && attribute == Attribute::kWriteTime) {
        return busField<TimePoint>(bus, offsetof(BusRecord, writeTime));
    }
    if (attribute == attributes::kInterface) {
        return member(bus, bus.interfaceName);
    }
    if (attribute == Attribute::kUpdateTime) {
        return busField<TimePoint>(bus, offsetof(BusRecord, updateTime));
    }
    if (attribute == attributes::kStateText) {
        return busField<PublishedText>(bus, offsetof(BusRecord, stateName));
    }
    // Absent from the lists but served for each starting point, so that what stateCode resolves
    // can be read on every element.
    if (attribute == attributes::kStateCode) {
        return busField<std::uint16_t>(bus, offsetof(BusRecord, state));
    }
    return std::nullopt;
}

// A Device serves its state and the Bus's write time itself; what its Entries
// list of it has the device's quality instead, and no write time.
enum class DeviceView { Own, Entries };

// Tries the device's own record and members before falling back to the Bus. The state must be
// answered here, as the Bus chain used for a Device leaves it out.
std::optional<data::ReadHandle> deviceReadHandle(const Device& device, const Attribute& attribute, DeviceView view)
{
    if (view == DeviceView::Own && attribute == Attribute::kDeviceState) {
        return deviceField<bool>(device, offsetof(DeviceRecord, deviceState));
    }
    if (view == DeviceView::Entries && attribute == Attribute::kQuality) {
        return deviceField<data::Quality>(device, offsetof(DeviceRecord, quality));
    }
    if (attribute == attributes::kPosition) {
        return member(device, device.position);
    }
    if (attribute == attributes::kDeviceError) {
        return deviceField<PublishedText>(device, offsetof(DeviceRecord, errorText));
    }
    // Maps the view to the point where the Bus chain starts; kDeviceState asked in the Entries
    // view therefore ends empty rather than showing the Bus's state.
    return busReadHandle(*device.parent, attribute,
        view == DeviceView::Own ? BusChain::FromWriteTime : BusChain::FromInterface);
}

} // namespace

// Bus

bool Bus::forEachAttribute(const model::ForEachAttributeFunction& function) const
{
    return forEachIn(kBusList, function);
}

std::optional<data::ReadHandle> Bus::makeReadHandle(const model::Attribute& attribute) const
{
    return busReadHandle(*this, attribute, BusChain::All);
}

std::shared_ptr<const model::Attribute> Bus::resolveAttribute(std::string_view name) const
{
    return resolveOn(*this, *this, byName(name));
}

std::shared_ptr<const model::Attribute> Bus::resolveAttribute(const utils::core::Uuid& uuid) const
{
    return resolveOn(*this, *this, byUuid(uuid));
}

// Device

bool Device::forEachAttribute(const model::ForEachAttributeFunction& function) const
{
    return forEachIn(kDeviceOwn, function) || forEachIn(kBusTail, function);
}

std::optional<data::ReadHandle> Device::makeReadHandle(const model::Attribute& attribute) const
{
    return deviceReadHandle(*this, attribute, DeviceView::Own);
}

std::shared_ptr<const model::Attribute> Device::resolveAttribute(std::string_view name) const
{
    return resolveOn(*this, *parent, byName(name));
}

std::shared_ptr<const model::Attribute> Device::resolveAttribute(const utils::core::Uuid& uuid) const
{
    return resolveOn(*this, *parent, byUuid(uuid));
}

bool Device::forEachEntryAttribute(const model::ForEachAttributeFunction& function) const
{
    return forEachIn(kDeviceEntryList, function);
}

std::optional<data::ReadHandle> Device::makeEntryReadHandle(const model::Attribute& attribute) const
{
    return deviceReadHandle(*this, attribute, DeviceView::Entries);
}

// Covers just the state code. An Entry searches its enumeration first, so null here does not mean
// that the Device lacks the attribute.
std::shared_ptr<const model::Attribute> Device::resolveEntryAttribute(const utils::core::Uuid& uuid) const
{
    return uuid == attributes::kStateCode.uuid() ? stateCode(*parent) : nullptr;
}

std::shared_ptr<const model::Attribute> Device::resolveEntryAttribute(std::string_view name) const
{
    return name == attributes::kStateCode.name() ? stateCode(*parent) : nullptr;
}

// Module

bool Module::forEachAttribute(const model::ForEachAttributeFunction& function) const
{
    // The slot number comes first, then the Device's three own attributes and four from the Bus,
    // eight in all.
    return forEachIn(kModuleOwn, function) || parent->forEachAttribute(function);
}

std::optional<data::ReadHandle> Module::makeReadHandle(const model::Attribute& attribute) const
{
    if (attribute == attributes::kSlotNumber) {
        return member(*this, slotNumber);
    }
    return parent->makeReadHandle(attribute);
}

std::shared_ptr<const model::Attribute> Module::resolveAttribute(std::string_view name) const
{
    return resolveOn(*this, *parent->parent, byName(name));
}

std::shared_ptr<const model::Attribute> Module::resolveAttribute(const utils::core::Uuid& uuid) const
{
    return resolveOn(*this, *parent->parent, byUuid(uuid));
}

bool Module::forEachEntryAttribute(const model::ForEachAttributeFunction& function) const
{
    // The Device's six attributes for entries follow, not the seven it lists for itself, so
    // quality takes the place of the state here too.
    return forEachIn(kModuleOwn, function) || parent->forEachEntryAttribute(function);
}

std::optional<data::ReadHandle> Module::makeEntryReadHandle(const model::Attribute& attribute) const
{
    if (attribute == attributes::kSlotNumber) {
        return member(*this, slotNumber);
    }
    return parent->makeEntryReadHandle(attribute);
}

std::shared_ptr<const model::Attribute> Module::resolveEntryAttribute(const utils::core::Uuid& uuid) const
{
    return parent->resolveEntryAttribute(uuid);
}

std::shared_ptr<const model::Attribute> Module::resolveEntryAttribute(std::string_view name) const
{
    return parent->resolveEntryAttribute(name);
}

// Entry

void Entry::realize()
{
    // Zero means no effective index: with index 0x6000, an effectiveIndex of 0 gives 0x6000 and
    // one of 0x6010 gives 0x6010. The kObjectIndex handle refers to objectIndex, so a later change
    // to either source needs another call.
    objectIndex = effectiveIndex != 0 ? effectiveIndex : index;
}

bool Entry::forEachAttribute(const model::ForEachAttributeFunction& function) const
{
    // Under a Device, three own attributes and six of the parent come before the handler's. An
    // Entry whose type text dataTypeTable did not know has no handler and ends with the parent's.
    return forEachIn(kEntryOwn, function) || parent->forEachEntryAttribute(function)
        || (handler && handler->forEachAttribute(function, static_cast<std::uint32_t>(accessFlags)));
}

std::optional<data::ReadHandle> Entry::makeReadHandle(const model::Attribute& attribute) const
{
    if (attribute == attributes::kObjectIndex) {
        return member(*this, objectIndex);
    }
    if (attribute == attributes::kSubIndex) {
        return member(*this, subIndex);
    }
    if (attribute == attributes::kDataType) {
        return member(*this, dataType);
    }
    // The parent is asked before the handler, so an attribute it answers never reaches the
    // handler.
    if (auto handle = parent->makeEntryReadHandle(attribute)) {
        return handle;
    }
    if (!handler || !parent->memoryBlock().created()) {
        return std::nullopt;
    }
    return handler->makeReadHandle(attribute, parent->memoryBlock());
}

std::shared_ptr<const model::Attribute> Entry::resolveAttribute(std::string_view name) const
{
    if (auto found = findFirst([&](const auto& f) { return forEachAttribute(f); }, byName(name))) {
        return found;
    }
    // The element lists leave out the state code, so it is fetched through the parent, which can
    // reach the Bus that has to own it.
    return parent->resolveEntryAttribute(name);
}

std::shared_ptr<const model::Attribute> Entry::resolveAttribute(const utils::core::Uuid& uuid) const
{
    if (auto found = findFirst([&](const auto& f) { return forEachAttribute(f); }, byUuid(uuid))) {
        return found;
    }
    return parent->resolveEntryAttribute(uuid);
}

} // namespace quelto::plugins::ethercat
