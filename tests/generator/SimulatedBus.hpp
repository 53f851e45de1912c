#pragma once

// A line of simulated devices reachable in process as "sim:<name>", and a
// master context opened, enumerated and mapped on it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ecsim/Catalogue.hpp"
#include "ecsim/Coe.hpp"
#include "ecsim/Link.hpp"
#include "master/MasterAccess.hpp"

namespace simulatedBus {

// The catalogue devices of `models` in line order.
inline std::vector<ecsim::DeviceSpec> catalogueLine(const std::vector<std::string>& models) {
    std::vector<ecsim::DeviceSpec> devices;
    for (const std::string& model : models) devices.push_back(ecsim::catalogueDevice(model));
    return devices;
}

// Every model of the catalogue, as in examples/segments/catalogue.json.
inline const std::vector<std::string> kCatalogue = {
    "coupler", "digital-input-8", "digital-input-4", "digital-output-8", "digital-output-2", "analog-input-2",
    "drive",   "io-module",       "encoder",         "two-input-sms",    "no-name"};

struct Line {
    explicit Line(std::shared_ptr<ecsim::Segment> line) : segment(std::move(line)) {
        static int counter = 0;
        const std::string name = "simulated-bus-" + std::to_string(++counter);
        registered = std::make_unique<ecsim::ScopedSegment>(name, segment);
        interface = "sim:" + name;
    }
    explicit Line(const std::vector<std::string>& models)
        : Line(std::make_shared<ecsim::Segment>(catalogueLine(models))) {}
    explicit Line(const std::vector<ecsim::DeviceSpec>& devices) : Line(std::make_shared<ecsim::Segment>(devices)) {}

    // The object dictionary of the CoE device at `position` (1-based).
    template <class F>
    void editDictionary(std::size_t position, F&& edit) {
        segment->withDevice(position - 1, [&](ecsim::Device& device) {
            ASSERT_NE(device.coe(), nullptr);
            edit(device.coe()->dictionary());
        });
    }

    std::shared_ptr<ecsim::Segment> segment;
    std::unique_ptr<ecsim::ScopedSegment> registered;
    std::string interface;
};

// The master opened on a line, the devices enumerated and mapped as the
// tools do it.
struct MappedBus {
    explicit MappedBus(const Line& line) {
        master->context.manualstatechange = 0;
        quelto::plugins::ethercat::openMaster(*master, line.interface.c_str());
        devices = ecx_config_init(&master->context);
        if (devices > 0) mapped = ecx_config_map_group(&master->context, master->processImage.data(), 0);
    }
    ~MappedBus() { ecx_close(&master->context); }
    MappedBus(const MappedBus&) = delete;
    MappedBus& operator=(const MappedBus&) = delete;

    ecx_contextt& context() const { return master->context; }
    const ec_slavet& device(int position) const { return master->context.slavelist[position]; }

    std::unique_ptr<quelto::plugins::ethercat::MasterContext> master =
        std::make_unique<quelto::plugins::ethercat::MasterContext>();
    int devices = 0;
    int mapped = 0;
};

}  // namespace simulatedBus
