/*
 * Hands the constructor's outcome to the test in up and step, so a test checks up before it uses
 * the devices or runs a cycle.
 */
#pragma once

// A simulated line brought up to Op by the master library.

#include "BringUp.hpp"
#include "Line.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ecmaster_sim {

struct Running : Line {
    explicit Running(const std::vector<std::string>& models, boolean packed = FALSE)
        : Running(std::make_shared<ecsim::Segment>(catalogueLine(models)), packed)
    {
    }
    explicit Running(std::shared_ptr<ecsim::Segment> line, boolean packed = FALSE) : Line(std::move(line))
    {
        context->packedMode = packed;
        const char* failed = "open";
        // When opening fails, the && skips the bring-up, so step keeps "open".
        up = opened && bringUpToOp(get(), iomap, sizeof iomap, EC_TIMEOUTRET, &failed);
        step = failed;
    }
    std::uint8_t iomap[1024] = {};
    bool up = false;
    std::string step;
};

}  // namespace ecmaster_sim
