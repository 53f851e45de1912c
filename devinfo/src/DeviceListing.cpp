#include <cstring>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "devinfo/DeviceInfo.hpp"
#include "generator/PdoReadout.hpp"

namespace quelto::plugins::ethercat::deviceInfo {

namespace readout = modelFileGenerator;

namespace {

constexpr std::size_t kImageBytesPerDevice = 100;

readout::PdoReadout printOnly(MasterContext& master, std::uint16_t position)
{
    return readout::PdoReadout{
        .context = master.context,
        .position = position,
        .table = &std::cout,
        .errors = std::cerr,
        .reportFailures = false,
        .workaroundLine = "Activated SM type workaround, possible incorrect mapping.\n",
        .entryCountSize = 4,
        .addEntry = nullptr,
    };
}

}  // namespace

void printCoeMapping(MasterContext& master, std::uint16_t position)
{
    readout::readPdoMappingCoe(printOnly(master, position));
    std::cout << std::endl;
}

int printSiiPdoMapping(MasterContext& master, std::uint16_t position, std::uint8_t rx)
{
    return readout::readPdoMappingSii(printOnly(master, position), rx == 1);
}

bool listDevices(const char* interfaceName)
{
    auto master = std::make_unique<MasterContext>();
    ecx_contextt& context = master->context;
    context.manualstatechange = 0;
    try {
        openMaster(*master, interfaceName);
    } catch (const std::exception& error) {
        std::cerr << "Could not open interface \"" << interfaceName << "\": " << error.what() << std::endl;
        return false;
    }
    std::cout << "Listing devices for interface \"" << interfaceName << "\"\n" << std::endl;
    if (ecx_config_init(&context) <= 0) {
        std::cerr << "No devices found\n";
        ecx_close(&context);
        return true;
    }
    // The image only gives the mapping its base: no process data is exchanged.
    master->processImage = quelto::utils::core::FixedVector<std::uint8_t>(
        static_cast<std::size_t>(context.slavecount) * kImageBytesPerDevice);
    ecx_config_map_group(&context, master->processImage.data(), 0);
    ecx_configdc(&context);
    const ec_groupt& group = context.grouplist[0];
    std::cout << context.slavecount << " devices found and configured!" << std::endl;
    std::cout << "Calculated working counter: " << 2 * group.outputsWKC + group.inputsWKC << std::endl;
    readSlaveStates(*master);
    if (context.slavelist[0].state != EC_STATE_SAFE_OP) std::cerr << "Not all devices reached SAFE OP state\n";

    for (int i = 1; i <= context.slavecount; ++i) {
        const auto position = static_cast<std::uint16_t>(i);
        const ec_slavet& device = context.slavelist[i];
        std::cout << "\nPosition: " << i << "\nName: " << std::string_view(device.name, strnlen(device.name, sizeof device.name))
                  << "\nOutput Size: " << device.Obits << " bits" << "\nInput Size: " << device.Ibits << " bits"
                  << "\nState: " << device.state << std::flush;
        if (device.state != EC_STATE_SAFE_OP) {
            std::cerr << fmt::format("\nError: 0x{:04x} - {}", device.ALstatuscode,
                                     ec_ALstatuscode2string(device.ALstatuscode));
        }
        std::cerr << std::endl;
        if ((device.mbx_proto & ECT_MBXPROT_COE) != 0) {
            printCoeMapping(*master, position);
        } else {
            std::cout << "\nPDO mapping according to SII: " << std::endl;
            printSiiPdoMapping(*master, position, 1);
            printSiiPdoMapping(*master, position, 0);
        }
    }
    ecx_close(&context);
    return true;
}

}  // namespace quelto::plugins::ethercat::deviceInfo
