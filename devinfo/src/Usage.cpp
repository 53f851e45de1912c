#include <cstdlib>
#include <cstring>
#include <iostream>

#include "devinfo/DeviceInfo.hpp"

namespace quelto::plugins::ethercat::deviceInfo {

namespace {

constexpr std::string_view kUsage =
    "Usage:\tQueltoEtherCATDeviceInfo.exe [options]\n\nOptions:\n  --help               Show this help and exit\n"
    "  --interface <device> Show devices for the given device\n";

}  // namespace

void printUsageAndExit(std::string_view message)
{
    if (!message.empty()) std::cerr << "COMMAND LINE ERROR: " << message << "\n\n";
    std::cerr << kUsage << std::flush;
    std::cerr << std::endl;
    ec_adaptert* adapters = ec_find_adapters();
    std::cerr << "Devices: \t\t\t\n";
    for (const ec_adaptert* adapter = adapters; adapter != nullptr; adapter = adapter->next) {
        std::cerr << '\t' << std::string_view(adapter->name, strnlen(adapter->name, sizeof adapter->name)) << '('
                  << std::string_view(adapter->desc, strnlen(adapter->desc, sizeof adapter->desc)) << ')'
                  << std::endl;
    }
    ec_free_adapters(adapters);
    std::exit(message.empty() ? 0 : 1);
}

int run(int argc, const char* const* argv)
{
    if (argc <= 1 || std::strcmp(argv[1], "--help") == 0) printUsageAndExit({});
    if (std::strcmp(argv[1], "--interface") == 0) {
        if (argc < 3) printUsageAndExit({});
        // An interface that cannot be opened fails the run; any listing ends it well.
        return listDevices(argv[2]) ? 0 : 1;
    }
    printUsageAndExit("Unknown Argument");
}

}  // namespace quelto::plugins::ethercat::deviceInfo
