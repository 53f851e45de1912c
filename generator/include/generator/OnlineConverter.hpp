#pragma once

// The bus built from a scan of the live bus: one Device per device found, one
// Entry per mapped object of its PDO mapping, read from the device itself.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "generator/ModelGenerator.hpp"
#include "generator/PdoReadout.hpp"
#include "master/MasterAccess.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

// The entries of one device, with names unique within it.
struct EntryList {
    std::vector<EntryInfo> records;
    // Per entry name seen: the number the next entry of that name gets.
    std::unordered_map<std::string, std::uint32_t> nameCounters;
    // Every name given so far, numbered ones included.
    std::unordered_set<std::string> takenNames;

    void addEntry(EntryInfo& entry);
};

struct DeviceInfo {
    std::string name;
    std::string uuid;
    std::uint16_t position = 0;
    std::uint16_t slotIndexIncrement = 1;
    EntryList entries;
};

using DeviceMap = std::unordered_map<std::string, DeviceInfo>;

// Fills an empty name (with a warning) and an empty UUID.
void completeDevice(DeviceInfo& device);
// Fills an empty name, removes its points and fills an empty UUID.
void completeEntry(EntryInfo& entry);
// Stores the device under a name no other device has; its entry list.
EntryList& addDevice(DeviceMap& devices, DeviceInfo& device);

// Moves an entry found `bitInSyncManager` bits into the data of its sync
// manager to the sync manager and address under which the driver finds it in
// the mapped image: relative to the area of the FMMU that maps the data.
// Leaves the entry alone when no FMMU of the device maps that sync manager.
void placeEntry(const ec_slavet& device, EntryInfo& entry, int bitInSyncManager);

class OnlineConverter : public AbstractConverter {
public:
    using AbstractConverter::AbstractConverter;
    Json::Value convert() override;

private:
    void openBus(const std::string& interfaceName, MasterContext& master);
    void configureBus(MasterContext& master);
    static Json::Value makeBusObject(const std::string& busName, const std::string& uuid,
                                     const std::string& interfaceName);
    static void writeDevices(const DeviceMap& devices, Json::Value& children);
    static void writeEntries(const EntryList& entries, Json::Value& children);

    PdoReadout readout(MasterContext& master, std::uint16_t position, EntryList& entries) const;
    void readPdoMappingCoe(EntryList& entries, MasterContext& master, std::uint16_t position) const;
    void readPdoMappingSii(EntryList& entries, MasterContext& master, std::uint16_t position, bool outputs) const;
};

}  // namespace quelto::plugins::ethercat::modelFileGenerator
