#pragma once

// Segment description files (JSON): the devices in line order, each with
// its name, identity, SII contents (a path to an image, relative to the file,
// or fields a minimal image is built from), ESC properties and behaviour.
//
// {"devices": [{"name": "Coupler",
//               "identity": {"vendor": "0x2", "product": "0x44c2c52", "revision": 1, "serial": 0},
//               "sii": {"file": "coupler.bin"},
//               "esc": {"dc": true, "eeprom8Byte": false, "type": 17, "revision": 0, "build": 0,
//                       "fmmus": 8, "syncManagers": 8, "ramKiB": 8, "ports": "0x0f", "features": "0x1cc",
//                       "eepromStatusFlags": "0x20"},
//               "behaviour": {"stateDelayFrames": 0, "stateDelayMs": 0, "bootstrap": true,
//                             "eepromBusyReads": 0,
//                             "refuse": [{"state": "Op", "code": "0x001b", "times": 1}]}}]}
// Built SII: "sii": {"alias": 0, "mailbox": {"receive": {"offset": "0x1000", "size": 128},
//                    "send": {"offset": "0x1080", "size": 128}, "protocols": ["CoE"]}, "size": 2048}
// A device from the catalogue (Catalogue.hpp): "model": "drive"; its name,
// identity, "esc" and "behaviour" fields given next to it replace the model's.
// "behaviour": {"process": "none" | "loopback" | "counter"} makes data move.
// With an image file, a given identity replaces the identity words of the
// image; without one, the identity is read from the image. A refusal without
// "times" (or with 0) lasts for ever; its code defaults to 0x0011.
// Numbers are JSON integers or hexadecimal text ("0x..."). An image file holds
// at most 128 KiB (64 Ki words, the EEPROM's address range), a description
// file at most 16 MiB.
// Next to "devices", "faults" schedules faults on the line (FaultSchedule.hpp).

#include "ecsim/Device.hpp"
#include "ecsim/FaultSchedule.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace ecsim {

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SegmentDescription {
    std::vector<DeviceSpec> devices;
    FaultSchedule faults;
};

// A description file; DescriptionError names the file and the place of the
// error.
SegmentDescription loadSegmentDescription(const std::string& path);

// The same for a description given as text; relative SII paths are taken
// from `baseDirectory`.
SegmentDescription parseSegmentDescription(const std::string& text, const std::string& baseDirectory,
                                           const std::string& origin = "description");

// Only the devices of a description.
std::vector<DeviceSpec> loadDescription(const std::string& path);
std::vector<DeviceSpec> parseDescription(const std::string& text, const std::string& baseDirectory,
                                         const std::string& origin = "description");

// State names as used in descriptions: "Init", "Pre-Op", "Safe-Op", "Op", "Boot".
std::uint16_t stateFromName(const std::string& name);

}  // namespace ecsim
