/*
 * Describes the bus as JSON from the live EtherCAT network. convert() opens the master, lets the
 * driver configure the devices, then reads the PDO mapping of each device over CoE if its mailbox
 * supports that, otherwise from its SII. Entries arrive through the callback built in readout(),
 * which places them in the process data and then stores them under a name unique within the
 * device. The bus must be configured first, because placeEntry() computes from the FMMU and sync
 * manager settings in the driver's slave list. Devices are written in bus order at the end.
 */
#include "generator/OnlineConverter.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "generator/AppException.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

namespace {

constexpr std::uint16_t kSafeOp = EC_STATE_SAFE_OP;
// Sets the size of the buffer handed to the mapping: 5 devices get 500 bytes.
constexpr std::size_t kImageBytesPerDevice = 100;
constexpr std::uint8_t kFmmuRead = 1;
constexpr std::uint8_t kFmmuWrite = 2;

std::string newUuid()
{
    const auto text = quelto::utils::core::Uuid::create().toString();
    return std::string(text.data(), text.size());
}

std::string deviceName(const ec_slavet& device)
{
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // read correctly.
    return {device.name, strnlen(device.name, sizeof device.name)};
}

// Closes an opened master whichever way the conversion ends.
class OpenedMaster {
public:
    // Create it only after openBus() has succeeded: openBus() closes the master itself when it
    // finds no devices, and a second close would follow. It refers to the master, which must
    // outlive it.
    explicit OpenedMaster(MasterContext& master) : master_(master) {}
    ~OpenedMaster() { ecx_close(&master_.context); }
    OpenedMaster(const OpenedMaster&) = delete;
    OpenedMaster& operator=(const OpenedMaster&) = delete;

private:
    MasterContext& master_;
};

}  // namespace

// Fills in what is missing and leaves given values alone, so it can be applied to any device. A
// nameless device at position 3 becomes "EtherCAT Device Position 3", with a warning.
void completeDevice(DeviceInfo& device)
{
    if (device.name.empty()) {
        device.name = fmt::format("EtherCAT Device Position {}", device.position);
        std::cerr << fmt::format("Warning: Unable to find the name of the Device at position {}. Name: \"{}\" has "
                                 "been assigned to the Device",
                                 device.position, device.name)
                  << std::endl;
    }
    if (device.uuid.empty()) device.uuid = newUuid();
}

// Stores the device under a name that no other has and returns its entry list for filling. A
// second "Drive" at position 4 becomes "Drive (Position 4)", and "Drive (Position 4) (2)" if that
// is taken as well. The caller's device gets the final name and UUID too; entries it may hold are
// not taken over.
EntryList& addDevice(DeviceMap& devices, DeviceInfo& device)
{
    completeDevice(device);
    if (devices.contains(device.name)) {
        const std::string suffixed = fmt::format("{} (Position {})", device.name, device.position);
        device.name = suffixed;
        // Still taken: numbered until it is not, so no two devices share entries.
        for (std::uint32_t number = 2; devices.contains(device.name); ++number)
            device.name = fmt::format("{} ({})", suffixed, number);
    }
    DeviceInfo& stored = devices[device.name];
    stored.name = device.name;
    stored.uuid = device.uuid;
    stored.position = device.position;
    stored.slotIndexIncrement = device.slotIndexIncrement;
    return stored.entries;
}

// A nameless entry is called after its object, such as "0x6000:0x01". Dots are removed from names,
// so "Pos.Actual" becomes "PosActual"; this has to happen before addEntry() compares names.
void completeEntry(EntryInfo& entry)
{
    if (entry.name.empty()) entry.name = fmt::format("0x{:04X}:0x{:02X}", entry.index, entry.subIndex);
    std::erase(entry.name, '.');
    if (entry.uuid.empty()) entry.uuid = newUuid();
}

// Keeps names unique within the list: the first "X" stays, the next becomes "X (2)", then "X (3)".
// The entry is completed and renamed in place, and a copy is stored.
void EntryList::addEntry(EntryInfo& entry)
{
    completeEntry(entry);
    const std::string base = entry.name;
    // The counter holds the next number to give out. It starts at 1 for the plain name and is
    // raised to 2 below, the number for the first repeat.
    auto [counter, first] = nameCounters.try_emplace(base, 1);
    if (!first) entry.name = fmt::format("{} ({})", base, counter->second);
    ++counter->second;
    // A numbered name may be one that an entry already has.
    while (takenNames.contains(entry.name)) entry.name = fmt::format("{} ({})", base, counter->second++);
    takenNames.insert(entry.name);
    records.push_back(entry);
}

// Turns a bit position within a sync manager into byte and bit offsets within the driver's area,
// and may change the entry's sync manager to the one that owns the area. If no FMMU or owner fits,
// it returns early and the entry keeps the values it came with.
void placeEntry(const ec_slavet& device, EntryInfo& entry, int bitInSyncManager)
{
    if (entry.syncManager >= EC_MAXSM) return;
    // The count is capped at the array's size, so the loops below stay within FMMU.
    const unsigned fmmus = std::min<unsigned>(device.FMMUunused, EC_MAXFMMU);
    const std::uint16_t start = device.SM[entry.syncManager].StartAddr;

    // The FMMU whose physical range holds the start of the sync manager: its
    // own, or the one it shares with the sync manager before it.
    std::optional<unsigned> mapping;
    for (unsigned i = 0; i < fmmus && !mapping; ++i) {
        const std::uint8_t type = device.FMMU[i].FMMUtype;
        const std::uint16_t physical = device.FMMU[i].PhysStart;
        const std::uint16_t length = device.FMMU[i].LogLength;
        // The start must be compared first, so that the subtraction cannot be negative. The range
        // is half open: an FMMU at 0x1100 with length 8 covers 0x1100 to 0x1107.
        if ((type == kFmmuRead || type == kFmmuWrite) && start >= physical && start - physical < length)
            mapping = i;
    }
    if (!mapping) return;
    const ec_fmmut& fmmu = device.FMMU[*mapping];
    const std::uint16_t physical = fmmu.PhysStart;
    const std::uint32_t logical = fmmu.LogStart;
    // Logical start, start bit, distance of the sync manager from the FMMU's physical start and
    // position within it, all in bits. Only the low 16 bits of the logical address count, here as
    // in areaBit.
    const long imageBit =
        static_cast<long>(logical & 0xFFFF) * 8 + fmmu.LogStartbit + (start - physical) * 8L + bitInSyncManager;

    // The driver's area of a sync manager: where the first FMMU whose
    // physical start is the sync manager's start maps it.
    const auto areaBit = [&](unsigned syncManager) -> std::optional<long> {
        const std::uint16_t smStart = device.SM[syncManager].StartAddr;
        for (unsigned i = 0; i < fmmus; ++i) {
            if (device.FMMU[i].PhysStart == smStart) {
                const std::uint32_t areaLogical = device.FMMU[i].LogStart;
                return static_cast<long>(areaLogical & 0xFFFF) * 8;
            }
        }
        return std::nullopt;
    };
    // The sync manager that starts exactly where the FMMU does: this one, or the first that does
    // when the mapping began with an earlier one.
    std::optional<unsigned> owner;
    if (start == physical) {
        owner = entry.syncManager;
    } else {
        for (unsigned k = 0; k < EC_MAXSM && !owner; ++k)
            if (device.SM[k].StartAddr == physical) owner = k;
    }
    if (!owner) return;
    const std::optional<long> area = areaBit(*owner);
    // Keeps the difference from being negative, which the division and remainder below rely on.
    if (!area || *area > imageBit) return;
    // Example: sync manager 3 starts at 0x1104 in an FMMU that starts at 0x1100 like sync manager
    // 2. Bit 3 lies 4 * 8 + 3 = 35 bits into the area, so the entry becomes sync manager 2, byte
    // 4, bit 3. The start bit is part of imageBit only, so it counts towards the offset.
    const long relative = imageBit - *area;
    entry.syncManager = static_cast<std::uint16_t>(*owner);
    entry.byteOffset = static_cast<std::int32_t>(relative / 8);
    entry.bitOffset = static_cast<std::int32_t>(relative % 8);
}

Json::Value OnlineConverter::convert()
{
    // Declared before the OpenedMaster guard, so that it is destroyed after the guard has closed
    // it.
    auto master = std::make_unique<MasterContext>();
    openBus(configuration.busInterface(), *master);
    const OpenedMaster opened(*master);
    if (configuration.busName().empty()) throw ConfigException("missing EtherCAT bus name");
    Json::Value result = makeBusObject(configuration.busName(), newUuid(), configuration.busInterface());
    configureBus(*master);

    ecx_contextt& context = master->context;
    DeviceMap devices;
    // Devices count from 1 to slavecount inclusive; element 0 of the driver's list stands for the
    // bus as a whole.
    for (int p = 1; p <= context.slavecount; ++p) {
        const auto position = static_cast<std::uint16_t>(p);
        const ec_slavet& record = context.slavelist[p];
        const std::string name = deviceName(record);
        if (configuration.verbose()) {
            std::cout << fmt::format("\nPosition: {}\nName: {}\n\nOutput Size: {}\nInput Size: {}\nState: {}",
                                     position, name, record.Obits, record.Ibits, record.state)
                      << std::endl;
        }
        // A device that missed the state without giving an error code gets no line here;
        // configureBus() has already warned in general.
        if (record.state != kSafeOp && record.ALstatuscode != 0) {
            std::cerr << fmt::format("WARNING: Device: {} (Position: {}) has error 0x{:04X} - {}", name, position,
                                     record.ALstatuscode, ec_ALstatuscode2string(record.ALstatuscode))
                      << std::endl;
        }
        DeviceInfo device;
        device.name = name;
        device.position = position;
        device.slotIndexIncrement = 1;
        // The reference is used only within this pass, before the next device is added.
        EntryList& entries = addDevice(devices, device);
        if ((record.mbx_proto & ECT_MBXPROT_COE) != 0) {
            readPdoMappingCoe(entries, *master, position);
        } else {
            if (configuration.verbose()) std::cout << "\nPDO mapping according to SII: " << std::endl;
            // The SII is read in two passes, outputs first, so the entries are stored in that
            // order.
            readPdoMappingSii(entries, *master, position, true);
            readPdoMappingSii(entries, *master, position, false);
        }
    }
    // The children member does not exist yet: operator[] creates it as null, and the first append
    // makes it an array. openBus() has made sure that there is at least one device.
    writeDevices(devices, result["@Skill.CoE.Bus"]["children"]);
    return result;
}

// Returns only with an open master and at least one device found.
void OnlineConverter::openBus(const std::string& interfaceName, MasterContext& master)
{
    // With 0 the driver asks the devices for SAFE OP itself during the mapping; this has to be set
    // before configuration starts.
    master.context.manualstatechange = 0;
    try {
        openMaster(master, interfaceName.c_str());
    } catch (const std::exception& error) {
        throw AppException(fmt::format("Could not open interface \"{}\": {}", interfaceName, error.what()));
    }
    if (configuration.verbose())
        std::cout << "STATUS: EtherCAT initialized on " << interfaceName << " successful" << std::endl;
    if (ecx_config_init(&master.context) < 1) {
        // No guard exists yet in convert(), so the master is closed here before throwing.
        ecx_close(&master.context);
        throw AppException(fmt::format("No EtherCAT devices found on {}.", interfaceName));
    }
}

void OnlineConverter::configureBus(MasterContext& master)
{
    ecx_contextt& context = master.context;
    // The image only gives the mapping its base: no process data is exchanged.
    master.processImage =
        quelto::utils::core::FixedVector<std::uint8_t>(static_cast<std::size_t>(context.slavecount) *
                                                       kImageBytesPerDevice);
    // The driver keeps pointers into the image, which is why the buffer lives in the master next
    // to the context. This call also sets the FMMUs that placeEntry() reads.
    ecx_config_map_group(&context, master.processImage.data(), 0);
    ecx_configdc(&context);
    if (configuration.verbose()) {
        const ec_groupt& group = context.grouplist[0];
        std::cout << fmt::format("INFO: {} devices found and configured.", context.slavecount) << std::endl;
        // A device with outputs counts twice and one with inputs once: 3 output and 2 input counts
        // give 2 * 3 + 2 = 8.
        std::cout << fmt::format("INFO: Calculated working counter: {}.", 2 * group.outputsWKC + group.inputsWKC)
                  << std::endl;
    }
    // Refreshes the states after the mapping; both the check below and the warnings in convert()
    // read them. A missed state is only reported, and the conversion goes on.
    readSlaveStates(master);
    if (context.slavelist[0].state != kSafeOp)
        std::cerr << "WARNING: Not all devices reached SAFE OP state" << std::endl;
}

Json::Value OnlineConverter::makeBusObject(const std::string& busName, const std::string& uuid,
                                           const std::string& interfaceName)
{
    Json::Value bus(Json::objectValue);
    bus["name"] = busName;
    bus["UUID"] = uuid;
    bus["interface"] = interfaceName;
    Json::Value result(Json::objectValue);
    result["@Skill.CoE.Bus"] = std::move(bus);
    return result;
}

void OnlineConverter::writeDevices(const DeviceMap& devices, Json::Value& children)
{
    // Bus order: every device element carries its position.
    std::vector<const DeviceInfo*> ordered;
    // Pointers are sorted instead of copies; they stay valid because the map is const here.
    for (const auto& [name, device] : devices) ordered.push_back(&device);
    std::sort(ordered.begin(), ordered.end(),
              [](const DeviceInfo* a, const DeviceInfo* b) { return a->position < b->position; });
    for (const DeviceInfo* device : ordered) {
        Json::Value element(Json::objectValue);
        element["name"] = device->name;
        element["UUID"] = device->uuid;
        element["position"] = device->position;
        element["slotIndexIncrement"] = device->slotIndexIncrement;
        // An explicit array, so that a device without entries gets [] and not null.
        element["children"] = Json::Value(Json::arrayValue);
        writeEntries(device->entries, element["children"]);
        Json::Value wrapped(Json::objectValue);
        wrapped["@Skill.CoE.Device"] = std::move(element);
        children.append(std::move(wrapped));
    }
}

void OnlineConverter::writeEntries(const EntryList& entries, Json::Value& children)
{
    for (const EntryInfo& record : entries.records) {
        Json::Value entry(Json::objectValue);
        entry["name"] = record.name;
        entry["UUID"] = record.uuid;
        entry["syncManager"] = record.syncManager;
        // Byte in hexadecimal, then the bit, as in the ENI conversion: byte 4 and bit 3 give
        // "0x0004.3".
        entry["bufferAddress"] = fmt::format("0x{:04X}.{}", record.byteOffset, record.bitOffset);
        entry["index"] = fmt::format("0x{:04X}", record.index);
        entry["subIndex"] = Json::UInt(record.subIndex);
        entry["dataType"] = std::string(coeDataTypeName(record.dataType));
        Json::Value wrapped(Json::objectValue);
        wrapped["@Skill.CoE.Entry"] = std::move(entry);
        children.append(std::move(wrapped));
    }
}

// Bundles what both mapping readers need. The callback refers to the context and the entry list,
// so the result must be used while both exist; the two callers pass it straight on. Without
// verbose the table stream is null.
PdoReadout OnlineConverter::readout(MasterContext& master, std::uint16_t position, EntryList& entries) const
{
    ecx_contextt& context = master.context;
    return PdoReadout{
        .context = context,
        .position = position,
        .table = configuration.verbose() ? &std::cout : nullptr,
        .errors = std::cerr,
        .addEntry =
            [&context, position, &entries](EntryInfo& entry, int bitInSyncManager) {
                // Placed first, because addEntry() stores a copy and later changes to entry would
                // be lost.
                placeEntry(context.slavelist[position], entry, bitInSyncManager);
                entries.addEntry(entry);
            },
    };
}

void OnlineConverter::readPdoMappingCoe(EntryList& entries, MasterContext& master, std::uint16_t position) const
{
    // The namespace is spelled out because the plain name would find this member function and not
    // the free one.
    modelFileGenerator::readPdoMappingCoe(readout(master, position, entries));
}

void OnlineConverter::readPdoMappingSii(EntryList& entries, MasterContext& master, std::uint16_t position,
                                        bool outputs) const
{
    modelFileGenerator::readPdoMappingSii(readout(master, position, entries), outputs);
}

}  // namespace quelto::plugins::ethercat::modelFileGenerator
