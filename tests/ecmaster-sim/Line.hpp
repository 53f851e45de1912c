#pragma once

// A line of catalogue devices registered as an in-process segment, with a
// master context opened on it.

#include "ecmaster/ecmaster.h"
#include "ecsim/Catalogue.hpp"
#include "ecsim/Link.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ecmaster_sim {

// The devices of `models` in line order, each with a serial of its own so
// that their clocks start apart.
inline std::vector<ecsim::DeviceSpec> catalogueLine(const std::vector<std::string>& models)
{
    std::vector<ecsim::DeviceSpec> devices;
    for (const std::string& model : models) {
        ecsim::DeviceSpec spec = ecsim::catalogueDevice(model);
        spec.identity.serial = 3001 + static_cast<std::uint32_t>(devices.size());
        ecsim::setSiiIdentity(spec.sii, spec.identity);
        devices.push_back(std::move(spec));
    }
    return devices;
}

struct Line {
    std::shared_ptr<ecsim::Segment> segment;
    std::unique_ptr<ecsim::ScopedSegment> registered;
    std::unique_ptr<ecx_contextt> context = std::make_unique<ecx_contextt>();

    explicit Line(const std::vector<std::string>& models, int manualStateChange = 0)
        : Line(std::make_shared<ecsim::Segment>(catalogueLine(models)), manualStateChange)
    {
    }
    explicit Line(std::shared_ptr<ecsim::Segment> line, int manualStateChange = 0) : segment(std::move(line))
    {
        static int counter = 0;
        const std::string name = "ecmaster-sim-" + std::to_string(++counter);
        registered = std::make_unique<ecsim::ScopedSegment>(name, segment);
        context->manualstatechange = manualStateChange;
        opened = ecx_init(context.get(), ("sim:" + name).c_str()) == 1;
    }
    ~Line() { ecx_close(context.get()); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    ecx_contextt* operator->() const { return context.get(); }
    ecx_contextt* get() const { return context.get(); }
    const ec_slavet& device(int n) const { return context->slavelist[n]; }

    bool opened = false;
};

// Every model of the catalogue except the two of the small example line.
inline const std::vector<std::string> kMixedLine = {
    "coupler",  "digital-input-8", "digital-input-4", "digital-output-8", "digital-output-2", "analog-input-2",
    "drive",    "io-module",       "encoder",         "two-input-sms",    "no-name",
};

}  // namespace ecmaster_sim
