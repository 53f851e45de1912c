#pragma once

// Ready device models for simulated lines; a description names one with
// "model" (see Description.hpp).
//
// "coupler"            no process data, DC
// "digital-input-8"    eight 1-bit inputs, no mailbox, no DC, inputs count
// "digital-input-4"    four 1-bit inputs (under a byte), inputs count
// "digital-output-8"   eight 1-bit outputs
// "digital-output-2"   two 1-bit outputs (under a byte)
// "analog-input-2"     CoE, two channels with status bits and an INTEGER16 value, inputs count
// "drive"              CoE and DC, several PDOs with 16-, 32- and 64-bit and REAL32 entries, loopback
// "io-module"          mapping from the SII only (mailbox without CoE), loopback
// "encoder"            a 32-bit counter input, no DC
// "two-input-sms"      CoE, one output and two input sync managers, loopback
// "no-name"            two 1-bit inputs and no strings at all
// "line-outputs", "line-inputs"  the two devices of examples/segments/simulated-line.json

#include "ecsim/SiiImage.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ecsim {

struct CatalogueModel {
    SiiFields sii;
    EscConfig esc;
    ProcessBehaviour process = ProcessBehaviour::None;
};

std::vector<std::string> catalogueNames();
std::optional<CatalogueModel> catalogueModel(const std::string& name);

// A device of the model (with its name, identity and built image); throws
// std::invalid_argument for an unknown model.
DeviceSpec catalogueDevice(const std::string& name);

}  // namespace ecsim
