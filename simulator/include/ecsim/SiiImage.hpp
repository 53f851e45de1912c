#pragma once

// Builds a minimal SII EEPROM image from a few fields: the header with
// identity and mailbox, a string category holding the name and a general
// category that points at it.

#include "ecsim/Device.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ecsim {

struct MailboxArea {
    std::uint16_t offset = 0;
    std::uint16_t size = 0;
};

struct SiiFields {
    Identity identity;
    std::string name;
    std::uint16_t alias = 0;
    std::uint16_t pdiControl = 0x0005;
    MailboxArea receive;  // written by the master
    MailboxArea send;     // read by the master
    std::uint16_t mailboxProtocols = 0;
    std::size_t sizeBytes = 2048;
};

std::vector<std::uint8_t> buildSiiImage(const SiiFields& fields);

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
