// The Bus's block of records and the publications that write it: one version,
// one commit, for the bus, its devices and their entries together.
#include "Records.hpp"

#include "Bus.hpp"
#include "DataHandler.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"

#include <algorithm>

namespace quelto::plugins::ethercat {

const memory::Array::ElementOperations BusRecord::kOperations = memory::Array::ElementOperations::of<BusRecord>();
const memory::Array::ElementOperations DeviceRecord::kOperations =
    memory::Array::ElementOperations::of<DeviceRecord>();

memory::Array::Handle appendBusRecords(memory::Array& layout, std::size_t count)
{
    return appendRecords<BusRecord>(layout, count, BusRecord::kOperations);
}

memory::Array::Handle appendDeviceRecords(memory::Array& layout, std::size_t count)
{
    return appendRecords<DeviceRecord>(layout, count, DeviceRecord::kOperations);
}

namespace {

constexpr std::uint16_t kOp = 8;

template <typename Child, typename Function>
void forEachLive(const std::vector<std::weak_ptr<Child>>& children, Function&& function)
{
    for (const auto& weak : children) {
        if (const auto child = weak.lock()) {
            function(*child);
        }
    }
}

bool isOpenFailure(const std::error_code& error) noexcept
{
    return error.value() == static_cast<int>(BusError::OpenFailed) && error.category() == customErrorCategory();
}

// Sets text to the error's text unless the record already shows that error:
// a record's text always matches the error it shows, so an unchanged error
// costs no formatting; the open failure carries the interface's own text and
// is always formatted.
void showError(const Bus& bus, const std::error_code& error, PublishedText& text, std::error_code& shown)
{
    if (error == shown && !isOpenFailure(error)) {
        return;
    }
    text = PublishedText(errorText(bus, error));
    shown = error;
}

void writeBusRecord(const Bus& bus, const Bus::StateInfo& snapshot, TimePoint time,
    memory::WriteSentinel<memory::Array>& sentinel)
{
    BusRecord& r = sentinel.get<BusRecord>(bus.busRecordHandle);
    if (r.state != snapshot.state) {
        r.stateName = PublishedText(stateName(snapshot.state));
    }
    r.state = snapshot.state;
    showError(bus, snapshot.error, r.errorText, r.shownError);
    r.deviceState = snapshot.state == kOp;
    r.updateTime = time;
    r.writeTime = time;
}

} // namespace

void Bus::realize()
{
    busRecordHandle = appendBusRecords(recordArray, 1);
    cycleDevices.clear();
    for (const auto& weak : devices) {
        if (auto device = weak.lock()) {
            device->prepareMemory(recordArray);
            cycleDevices.push_back(std::move(device));
        }
    }
    cyclePlan.build(cycleDevices);
    recordBlock.create(memory::memoryResources::data());
}

void Bus::publishState(TimePoint time, const StateInfo& snapshot)
{
    memory::WriteSentinel<memory::Array> sentinel(recordBlock);
    writeBusRecord(*this, snapshot, time, sentinel);
    for (const auto& device : cycleDevices) {
        // A position beyond the device records shows the bus error.
        const std::error_code own =
            device->position < kDeviceRecords ? snapshot.deviceErrors[device->position] : std::error_code{};
        device->setError(own.value() > 0 ? own : snapshot.error, sentinel);
    }
    sentinel.commit(time);
}

void Bus::publishStateWithInputs(TimePoint time)
{
    const std::shared_ptr<const StateInfo> snapshot = stateInfo.load();
    publishStateWithInputs(time, snapshot ? *snapshot : StateInfo{});
}

void Bus::publishStateWithInputs(TimePoint time, const StateInfo& snapshot)
{
    // Every record is written below, so the version needs no copy of the last.
    // The bus and device records keep the texts their version holds when its
    // error or state is the one shown: a version's texts always match them.
    memory::WriteSentinel<memory::Array> sentinel(recordBlock, memory::kRewriteAll);
    writeBusRecord(*this, snapshot, time, sentinel);
    const std::error_code none;
    for (const auto& device : cycleDevices) {
        device->setDeviceRecord(none, sentinel);
    }
    cyclePlan.decodeInputs(time, sentinel.bytes());
    sentinel.commit(time);
}

void Device::prepareMemory(memory::Array& layout)
{
    deviceRecordHandle = appendDeviceRecords(layout, 1);
    forEachLive(entries, [&](Entry& entry) { entry.handler->prepareMemory(layout); });
    forEachLive(modules, [&](Module& module) { module.prepareMemory(layout); });

    cycleEntries.clear();
    const auto keep = [&](const std::weak_ptr<Entry>& weak) {
        if (auto entry = weak.lock()) {
            cycleEntries.push_back(std::move(entry));
        }
    };
    std::for_each(entries.begin(), entries.end(), keep);
    forEachLive(modules, [&](Module& module) { std::for_each(module.entries.begin(), module.entries.end(), keep); });
}

memory::MemoryBlock<memory::Array>& Device::memoryBlock()
{
    return parent->recordBlock;
}

void Device::setError(const std::error_code& error, memory::WriteSentinel<memory::Array>& sentinel)
{
    setDeviceRecord(error, sentinel);
    for (const auto& entry : cycleEntries) {
        entry->carryChangeTime(sentinel);
    }
}

void Device::readInputs(TimePoint time, memory::WriteSentinel<memory::Array>& sentinel)
{
    setDeviceRecord({}, sentinel);
    for (const auto& entry : cycleEntries) {
        entry->readInput(time, sentinel);
    }
}

void Device::writeOutputs(TimePoint time)
{
    for (const auto& entry : cycleEntries) {
        entry->writeOutput(time);
    }
}

void Device::setDeviceRecord(const std::error_code& error, memory::WriteSentinel<memory::Array>& sentinel)
{
    DeviceRecord& r = sentinel.get<DeviceRecord>(deviceRecordHandle);
    r.deviceState = error.value() == 0;
    showError(*parent, error, r.errorText, r.shownError);
    r.quality = error.value() > 0 ? data::Quality::kBad : data::Quality::kGood;
}

void Module::prepareMemory(memory::Array& layout)
{
    forEachLive(entries, [&](Entry& entry) { entry.handler->prepareMemory(layout); });
}

memory::MemoryBlock<memory::Array>& Module::memoryBlock()
{
    return parent->memoryBlock();
}

void Module::setError(const std::error_code&, memory::WriteSentinel<memory::Array>& sentinel)
{
    forEachLive(entries, [&](Entry& entry) { entry.carryChangeTime(sentinel); });
}

void Module::readInputs(TimePoint time, memory::WriteSentinel<memory::Array>& sentinel)
{
    forEachLive(entries, [&](Entry& entry) { entry.readInput(time, sentinel); });
}

void Module::writeOutputs(TimePoint time)
{
    forEachLive(entries, [&](Entry& entry) { entry.writeOutput(time); });
}

} // namespace quelto::plugins::ethercat
