#pragma once

// The device-information tool: the usage text with the adapter list, and the
// listing of the devices on one interface with their PDO mappings.

#include <cstdint>
#include <string_view>

#include "master/MasterAccess.hpp"

namespace quelto::plugins::ethercat::deviceInfo {

// Opens the master on the interface, configures the bus once and prints
// every device with its mapping. False when the interface cannot be opened.
bool listDevices(const char* interfaceName);

// The mapping of a CoE device, read over CoE.
void printCoeMapping(MasterContext& master, std::uint16_t position);
// One direction of the mapping from the SII: the outputs (RxPDOs) when rx is
// 1, the inputs (TxPDOs) when it is 0. The sum of the entries' bit lengths.
int printSiiPdoMapping(MasterContext& master, std::uint16_t position, std::uint8_t rx);

// The usage text, an error line before it when the message is not empty,
// and the adapter list, on standard error; ends the process with status 0,
// or 1 after an error.
[[noreturn]] void printUsageAndExit(std::string_view message);

// The program: the exit status of a listing, or no return.
int run(int argc, const char* const* argv);

}  // namespace quelto::plugins::ethercat::deviceInfo
