#pragma once

// SII EEPROM images: built from a device's fields (the header with identity
// and mailbox, strings, general, FMMU, sync-manager and PDO categories) and
// read back into the same fields from any image, built or real.

#include "ecsim/Device.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ecsim {

struct MailboxArea {
    std::uint16_t offset = 0;
    std::uint16_t size = 0;
};

// Sync-manager types as the SII lists them.
enum SyncManagerType : std::uint8_t {
    kSmUnused = 0,
    kSmMailboxOut = 1,  // written by the master
    kSmMailboxIn = 2,
    kSmOutputs = 3,
    kSmInputs = 4,
};

// FMMU uses as the SII lists them.
enum FmmuUse : std::uint8_t { kFmmuUnused = 0, kFmmuOutputs = 1, kFmmuInputs = 2, kFmmuMailboxStatus = 3 };

struct SiiSyncManager {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
    std::uint8_t control = 0;
    std::uint8_t enable = 1;
    std::uint8_t type = kSmUnused;
};

struct SiiPdoEntry {
    std::uint16_t index = 0;  // 0: a gap
    std::uint8_t subIndex = 0;
    std::uint8_t bits = 0;
    std::uint8_t dataType = 0;
    std::string name;
};

struct SiiPdo {
    std::uint16_t index = 0;
    std::uint8_t syncManager = 0;
    std::string name;
    std::vector<SiiPdoEntry> entries;
    std::uint16_t bits() const;
};

struct SiiFields {
    Identity identity;
    std::string name;  // the device name (the string the general category names); empty with no other strings: no string category
    std::uint16_t alias = 0;
    std::uint16_t pdiControl = 0x0005;
    MailboxArea receive;  // written by the master
    MailboxArea send;     // read by the master
    std::uint16_t mailboxProtocols = 0;
    std::uint8_t coeDetails = 0;  // 0 with CoE: SDO, SDO information, upload and complete access
    std::uint8_t generalFlags = 0;
    std::int16_t ebusCurrent = 0;
    std::vector<std::uint8_t> fmmus;  // FMMU category (none when empty)
    std::vector<SiiSyncManager> syncManagers;  // when empty: the two mailbox ones if there is a mailbox
    std::vector<SiiPdo> txPdos;  // inputs
    std::vector<SiiPdo> rxPdos;  // outputs
    std::size_t sizeBytes = 2048;
};

std::vector<std::uint8_t> buildSiiImage(const SiiFields& fields);

// The fields of an image; categories that run past the image or hold too
// little are left out, never read past the end.
SiiFields parseSiiImage(const std::vector<std::uint8_t>& image);

// A device with default ESC properties and a minimal image for `identity`
// and `name`; handy for lines built in code.
DeviceSpec simpleDevice(const std::string& name, const Identity& identity);

// The checksum of the first seven header words, as stored in word 7.
std::uint8_t siiHeaderChecksum(const std::uint8_t* header);

// The identity words of an image (zeros where it is too short).
Identity siiIdentity(const std::vector<std::uint8_t>& image);

// Writes `identity` into the header of `image` (outside the checksummed words).
void setSiiIdentity(std::vector<std::uint8_t>& image, const Identity& identity);

}  // namespace ecsim
