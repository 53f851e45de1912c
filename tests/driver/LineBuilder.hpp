#pragma once

// A bus with devices, modules and entries built in memory, without a model
// file: the tests set the members the configuration would set.

#include "Bus.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"

#include <memory>
#include <vector>

namespace quelto::plugins::ethercat::test {

struct LineBuilder {
    std::shared_ptr<Bus> bus = std::make_shared<Bus>();
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::shared_ptr<Module>> modules;
    std::vector<std::shared_ptr<Entry>> entries;

    Device& device(std::uint16_t position)
    {
        auto device = std::make_shared<Device>(*bus);
        device->position = position;
        bus->devices.push_back(device);
        devices.push_back(device);
        return *device;
    }

    Module& module(Device& device)
    {
        auto module = std::make_shared<Module>(device);
        device.modules.push_back(module);
        modules.push_back(module);
        return *module;
    }

    template <typename Parent>
    Entry& entry(Parent& parent, const char* dataType, std::uint16_t syncManager, std::uint16_t byteOffset,
        std::uint16_t bitOffset, AccessMode accessMode)
    {
        auto entry = std::make_shared<Entry>(static_cast<EntryParent&>(parent));
        dataTypeTable(*entry, dataType);
        entry->dataType = dataType;
        entry->syncManager = syncManager;
        entry->byteOffset = byteOffset;
        entry->bitOffset = bitOffset;
        entry->accessFlags = accessMode;
        parent.entries.push_back(entry);
        entries.push_back(entry);
        return *entry;
    }

    void setState(std::uint16_t state, std::error_code error = {})
    {
        auto info = std::make_shared<Bus::StateInfo>();
        info->state = state;
        info->error = error;
        bus->stateInfo.store(std::move(info));
    }
};

} // namespace quelto::plugins::ethercat::test
