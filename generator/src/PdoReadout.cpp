#include "generator/PdoReadout.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <ostream>

#include <fmt/format.h>

namespace quelto::plugins::ethercat::modelFileGenerator {

namespace {

constexpr int kSdoTimeoutUs = 700000;
constexpr std::uint16_t kSyncManagerTypes = 0x1C00;
constexpr std::uint16_t kFirstAssignment = 0x1C10;
constexpr unsigned kLastSyncManager = 8;
constexpr std::uint16_t kTxPdoCategory = 50;
constexpr std::uint16_t kRxPdoCategory = 51;
constexpr std::uint8_t kTypeOutputs = 3;
constexpr std::uint8_t kTypeInputs = 4;

// One upload into a zeroed value of `size` bytes (at most its width).
template <class T>
int upload(const PdoReadout& readout, std::uint16_t index, std::uint8_t subIndex, T& value,
           int size = sizeof(T))
{
    value = 0;
    return ecx_SDOread(&readout.context, readout.position, index, subIndex, FALSE, &size, &value, kSdoTimeoutUs);
}

void print(const PdoReadout& readout, std::string_view text)
{
    if (readout.table != nullptr) *readout.table << text << std::flush;
}

std::string deviceName(const PdoReadout& readout)
{
    const char* name = readout.context.slavelist[readout.position].name;
    return {name, strnlen(name, EC_MAXNAME + 1)};
}

void reportError(const PdoReadout& readout, const std::string& line)
{
    if (readout.reportFailures) readout.errors << line << std::endl;
}

// The address, object and length part of a mapping row.
std::string rowStart(int bit, std::uint16_t index, std::uint32_t subIndex, unsigned bitLength)
{
    return fmt::format("[0x{:04X}.{}] 0x{:X}:0x{:02X}\t0x{:02X}", bit / 8, bit % 8, index, subIndex, bitLength);
}

std::string nameText(const char* text, std::size_t capacity)
{
    return {text, strnlen(text, capacity)};
}

EntryInfo newEntry(std::uint16_t syncManager, int bit, std::uint16_t index, std::uint8_t subIndex)
{
    EntryInfo entry;
    entry.syncManager = syncManager;
    entry.byteOffset = bit / 8;
    entry.bitOffset = bit % 8;
    entry.index = index;
    entry.subIndex = subIndex;
    return entry;
}

std::string siiString(const PdoReadout& readout, std::uint8_t number)
{
    if (number == 0) return {};
    char text[EC_MAXNAME + 1] = {};
    ecx_siistring(&readout.context, text, readout.position, number);
    return nameText(text, sizeof text);
}

}  // namespace

std::string_view coeDataTypeName(std::uint16_t code)
{
    static constexpr std::array<std::string_view, 8> bits = {"BIT1", "BIT2", "BIT3", "BIT4",
                                                             "BIT5", "BIT6", "BIT7", "BIT8"};
    switch (code) {
    case 0x01: return "BOOLEAN";
    case 0x02: return "INTEGER8";
    case 0x03: return "INTEGER16";
    case 0x04: return "INTEGER32";
    case 0x05: return "UNSIGNED8";
    case 0x06: return "UNSIGNED16";
    case 0x07: return "UNSIGNED32";
    case 0x08: return "REAL32";
    case 0x09: return "VISIBLE_STR";
    case 0x0A: return "OCTET_STR";
    case 0x10: return "INTEGER24";
    case 0x11: return "REAL64";
    case 0x15: return "INTEGER64";
    case 0x16: return "UNSIGNED24";
    case 0x1B: return "UNSIGNED64";
    default: break;
    }
    if (code >= 0x30 && code <= 0x37) return bits[code - 0x30];
    return "UNKNOWN";
}

void readPdoMappingCoe(const PdoReadout& readout)
{
    print(readout, "\nPDO Mapping according to COE: \n");
    std::uint8_t count = 0;
    if (upload(readout, kSyncManagerTypes, 0, count) <= 0 || count <= 2) return;
    const unsigned last = std::min<unsigned>(count - 1u, kLastSyncManager);

    std::uint8_t workaround = 0;
    int outputBits = 0;
    int inputBits = 0;
    for (unsigned n = 2; n <= last; ++n) {
        std::uint8_t type = 0;
        if (upload(readout, kSyncManagerTypes, static_cast<std::uint8_t>(n + 1), type) <= 0) continue;
        if (n == 2 && type == 2) {
            readout.errors << readout.workaroundLine << std::flush;
            workaround = 1;
        }
        if (type != 0) type = static_cast<std::uint8_t>(type + workaround);
        if (type != kTypeOutputs && type != kTypeInputs) continue;
        int& bits = type == kTypeOutputs ? outputBits : inputBits;
        print(readout, fmt::format("{}\nSync Manager: {}\naddress   index:subindex bitl data_type\tname\n",
                                   type == kTypeOutputs ? "\nOutputs" : "\nInputs", n));
        bits += readPdoAssign(readout, static_cast<std::uint16_t>(kFirstAssignment + n), bits);
    }
}

int readPdoAssign(const PdoReadout& readout, std::uint16_t assignIndex, int startBit)
{
    const std::string device = deviceName(readout);
    std::uint16_t pdoCount = 0;
    const int countWkc = upload(readout, assignIndex, 0, pdoCount);
    if (countWkc <= 0) {
        reportError(readout, fmt::format("Error: Received working counter {} when reading the value at Address {} "
                                         "for the device {} at position {}",
                                         countWkc, assignIndex, device, readout.position));
        return 0;
    }
    // Sub-indices above 255 cannot be addressed.
    const unsigned pdos = std::min<unsigned>(pdoCount, kMaxReadCount);

    auto objects = std::make_unique<ec_ODlistt>();
    auto entries = std::make_unique<ec_OElistt>();
    const auto syncManager = static_cast<std::uint16_t>(assignIndex - kFirstAssignment);
    int bit = startBit;
    int total = 0;
    for (unsigned k = 1; k <= pdos; ++k) {
        std::uint16_t pdo = 0;
        const int pdoWkc = upload(readout, assignIndex, static_cast<std::uint8_t>(k), pdo);
        if (pdoWkc <= 0) {
            reportError(readout, fmt::format("Error: Received working counter {} when reading the value at Address "
                                             "{:04X}:{:02X} for the device {} at position {}",
                                             pdoWkc, assignIndex, k, device, readout.position));
            continue;
        }
        if (pdo == 0) continue;
        std::uint32_t entryCount = 0;
        const int entryWkc = upload(readout, pdo, 0, entryCount, readout.entryCountSize);
        if (entryWkc <= 0) {
            reportError(readout, fmt::format("Error: Received working counter {} when reading the value at Address "
                                             "{:04X} for the device {} at position {}",
                                             entryWkc, pdo, device, readout.position));
            continue;
        }
        const auto signedCount = static_cast<std::int32_t>(entryCount);
        if (signedCount < 1) continue;
        const unsigned mapped = std::min<unsigned>(static_cast<unsigned>(signedCount), kMaxReadCount);
        for (unsigned j = 1; j <= mapped; ++j) {
            std::uint32_t word = 0;
            upload(readout, pdo, static_cast<std::uint8_t>(j), word);
            const unsigned bitLength = word & 0xFF;
            const auto subIndex = static_cast<std::uint8_t>((word >> 8) & 0xFF);
            const auto index = static_cast<std::uint16_t>(word >> 16);
            EntryInfo entry = newEntry(syncManager, bit, index, subIndex);
            bool described = false;
            if (index != 0 || subIndex != 0) {
                objects->Slave = readout.position;
                objects->Index[0] = index;
                entries->Entries = 0;
                described = ecx_readOEsingle(&readout.context, 0, subIndex, objects.get(), entries.get()) > 0 &&
                            entries->Entries != 0;
            }
            const std::string row = rowStart(bit, index, subIndex, bitLength);
            const int bitInSyncManager = bit - startBit;
            bit += static_cast<int>(bitLength);
            total += static_cast<int>(bitLength);
            if (index == 0) {
                print(readout, row + "\n");
                continue;
            }
            if (described) {
                entry.dataType = entries->DataType[subIndex];
                entry.name = nameText(entries->Name[subIndex], sizeof entries->Name[subIndex]);
                print(readout, fmt::format("{} {}\t{}\n", row, coeDataTypeName(entry.dataType), entry.name));
            } else {
                print(readout, row + "\n");
                reportError(readout, fmt::format("WARNING: Could not find Entry Name and DataType with Address: "
                                                 "0x{:04X}:0x{:02X}",
                                                 index, subIndex));
            }
            if (readout.addEntry) readout.addEntry(entry, bitInSyncManager);
        }
    }
    return total;
}

int readPdoMappingSii(const PdoReadout& readout, bool outputs)
{
    ecx_contextt* context = &readout.context;
    const std::uint16_t position = readout.position;
    const auto byteAt = [&](std::uint32_t address) {
        return address < EC_MAXEEPBUF ? ecx_siigetbyte(context, position, static_cast<std::uint16_t>(address))
                                      : std::uint8_t{0xFF};
    };
    const auto wordAt = [&](std::uint32_t address) {
        return static_cast<std::uint16_t>(byteAt(address) | (byteAt(address + 1) << 8));
    };

    int total = 0;
    const int start = ecx_siifind(context, position, outputs ? kRxPdoCategory : kTxPdoCategory);
    if (start > 0) {
        const std::uint16_t length = wordAt(static_cast<std::uint32_t>(start));
        print(readout, "address \tindex : subindex \tbitl data_type\tname\n ");
        std::uint32_t address = static_cast<std::uint32_t>(start) + 2;
        std::uint16_t words = 1;
        int bit = 0;
        std::array<int, EC_MAXSM> syncManagerBits{};
        unsigned pdos = 0;
        // Nothing past the end of the EEPROM is read, whatever the length says.
        do {
            ++pdos;
            const std::uint16_t pdoIndex = wordAt(address);
            const std::uint8_t entryCount = byteAt(address + 2);
            const std::uint8_t syncManager = byteAt(address + 3);
            const std::uint8_t pdoName = byteAt(address + 5);
            address += 8;
            if (syncManager < EC_MAXSM) {
                print(readout, fmt::format("SyncManager: {} {} 0x{:04X} {}\n", syncManager,
                                           outputs ? "RXPDO" : "TXPDO", pdoIndex, siiString(readout, pdoName)));
                for (unsigned e = 0; e < entryCount && address + 8 <= EC_MAXEEPBUF; ++e) {
                    const std::uint16_t index = wordAt(address);
                    const std::uint8_t subIndex = byteAt(address + 2);
                    const std::uint8_t name = byteAt(address + 3);
                    const std::uint8_t dataType = byteAt(address + 4);
                    const std::uint8_t bitLength = byteAt(address + 5);
                    address += 8;
                    if (index != 0 || subIndex != 0) {
                        EntryInfo entry = newEntry(syncManager, bit, index, subIndex);
                        entry.dataType = dataType;
                        entry.name = siiString(readout, name);
                        print(readout, fmt::format("{} {}\t{}\n", rowStart(bit, index, subIndex, bitLength),
                                                   coeDataTypeName(dataType), entry.name));
                        if (readout.addEntry) readout.addEntry(entry, syncManagerBits[syncManager]);
                    }
                    bit += bitLength;
                    syncManagerBits[syncManager] += bitLength;
                    total += bitLength;
                }
            } else {
                address += 8u * entryCount;
            }
            words = static_cast<std::uint16_t>(words + 4 + 4 * entryCount);
        } while (pdos < kMaxSiiPdos && words < length && address + 8 <= EC_MAXEEPBUF);
    }
    if (context->slavelist[position].eep_pdi) ecx_eeprom2pdi(context, position);
    return total;
}

}  // namespace quelto::plugins::ethercat::modelFileGenerator
