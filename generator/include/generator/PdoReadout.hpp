#pragma once

// The PDO mapping of one device of an enumerated and mapped bus, read over
// CoE (0x1C00, the assignment objects 0x1C10 + n and the mapping objects) or
// from the SII PDO categories, and the names of CoE data types. The online
// converter collects the entries; the device-information tool only prints.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ecmaster/ecmaster.h"

namespace quelto::plugins::ethercat::modelFileGenerator {

// One process-data entry of a mapping.
struct EntryInfo {
    std::string name;
    std::string uuid;
    std::uint16_t syncManager = 0;
    std::int32_t byteOffset = 0;  // within the process data of the entry's direction
    std::int32_t bitOffset = 0;
    std::uint16_t index = 0;
    std::uint32_t subIndex = 0;
    std::uint16_t dataType = 99;  // 99: no type found
};

// "UNKNOWN" for a code outside the table.
std::string_view coeDataTypeName(std::uint16_t code);

// What one read-out does besides reading.
struct PdoReadout {
    ecx_contextt& context;
    std::uint16_t position;
    // The mapping tables; null prints none.
    std::ostream* table = nullptr;
    // Receives the error, warning and workaround lines.
    std::ostream& errors;
    // Whether failed uploads and lookups get their error and warning lines.
    bool reportFailures = true;
    // Written to `errors` when sync manager 2 reports the type 2.
    std::string_view workaroundLine = "WARNING: Activated SM type workaround, possible incorrect mapping.\n";
    // Width of the upload of a mapping object's entry count: 1 or 4 bytes.
    int entryCountSize = 1;
    // Gets every entry that is not a gap, with its bit offset from the start
    // of its sync manager's data; null keeps no entry.
    std::function<void(EntryInfo& entry, int bitInSyncManager)> addEntry;
};

// Counts read from a device never run past the sub-index range.
inline constexpr unsigned kMaxReadCount = 255;
// PDOs read from one SII category at most.
inline constexpr unsigned kMaxSiiPdos = 511;

// Over CoE: the sync-manager types and the assignment of every process-data
// sync manager.
void readPdoMappingCoe(const PdoReadout& readout);
// One assignment object and the PDOs it assigns, the first entry at bit
// `startBit` of its direction; the sum of the bit lengths of all mapping
// entries read, gaps included.
int readPdoAssign(const PdoReadout& readout, std::uint16_t assignIndex, int startBit);
// One SII PDO category: 51 (RxPDO) for the outputs, 50 (TxPDO) for the
// inputs; the sum of the bit lengths of the assigned PDOs' entries.
int readPdoMappingSii(const PdoReadout& readout, bool outputs);

}  // namespace quelto::plugins::ethercat::modelFileGenerator
