#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quelto/Time.hpp"

namespace quelto::host {

struct Options {
    std::vector<std::string> plugins;
    std::string model;
    Duration period = std::chrono::milliseconds(1);
    bool watch = false;
    bool list = false;  // print every attribute once and exit, running nothing
    std::uint64_t cycles = 0;  // 0: run until SIGINT or SIGTERM
    bool help = false;
};

// Reads the command line; throws std::runtime_error naming the fault.
Options parseOptions(int argc, const char* const* argv);

std::string usage();

}  // namespace quelto::host
