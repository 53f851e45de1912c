/*
 * Takes a line of devices through its first start-up steps and collects each mismatch as text
 * instead of stopping, so one run shows them all; an empty result means success. The vendor list
 * also sets the expected number of devices and must be in line order. Station addresses have to be
 * assigned by position before the steps that use them, and the states are read back only after
 * every device was asked for Pre-Op.
 */
#include "MasterSequence.hpp"

#include <ecprotocol/Protocol.hpp>

#include <fmt/format.h>

namespace ecsim::test {

std::vector<std::string> runEnumeration(ecx_contextt* context, const std::vector<std::uint32_t>& vendors, int timeout)
{
    std::vector<std::string> faults;
    ecx_portt* port = &context->port;
    const int n = static_cast<int>(vendors.size());
    auto expect = [&](const std::string& what, long long got, long long wanted) {
        if (got != wanted) faults.push_back(fmt::format("{}: {} instead of {}", what, got, wanted));
    };

    std::uint8_t zero = 0;
    // Init together with the acknowledge bit, so a device that holds an error is reset too.
    std::uint16_t word = 0x0011;
    expect("BWR DL alias", ecx_BWR(port, 0, 0x0103, 1, &zero, timeout), n);
    expect("BWR AL control", ecx_BWR(port, 0, 0x0120, 2, &word, timeout), n);
    std::uint16_t type = 0;
    expect("BRD type", ecx_BRD(port, 0, 0x0000, 2, &type, timeout), n);
    for (int i = 0; i < n; ++i) {
        // Each device adds one to the position as the frame passes, and the one that sees 0
        // answers. Device 2 therefore needs -2, sent as 0xFFFE.
        const auto position = static_cast<std::uint16_t>(-i);
        expect(fmt::format("APWR address {}", i), ecx_APWRw(port, position, 0x0010, static_cast<std::uint16_t>(0x1001 + i), timeout), 1);
    }
    for (int i = 0; i < n; ++i) {
        const auto address = static_cast<std::uint16_t>(0x1001 + i);
        expect(fmt::format("AL status {}", i), ecx_FPRDw(port, address, 0x0130, timeout), ecprotocol::al::kInit);
        // EEPROM read of the vendor id: command and address in one write.
        std::uint8_t command[6] = {};
        ecprotocol::storeLe16(command, ecprotocol::eeprom::kCommandRead);
        // Fills only the low half of the 32-bit word address; the upper half stays zero from the
        // initialiser.
        ecprotocol::storeLe16(command + 2, ecprotocol::sii::kVendorId);
        expect(fmt::format("EEPROM command {}", i), ecx_FPWR(port, address, 0x0502, 6, command, timeout), 1);
        // Polling is bounded, so a device that stays busy cannot hang the run.
        int polls = 0;
        while ((ecx_FPRDw(port, address, 0x0502, timeout) & ecprotocol::eeprom::kStatusBusy) != 0 && polls < 10) ++polls;
        std::uint8_t data[4] = {};
        expect(fmt::format("EEPROM data {}", i), ecx_FPRD(port, address, 0x0508, 4, data, timeout), 1);
        expect(fmt::format("vendor of {}", i), ecprotocol::loadLe32(data), vendors[i]);
        expect(fmt::format("Pre-Op request {}", i), ecx_FPWRw(port, address, 0x0120, ecprotocol::al::kPreOp, timeout), 1);
    }
    if (n > 0) {
        std::vector<std::uint16_t> addresses;
        for (int i = 0; i < n; ++i) addresses.push_back(static_cast<std::uint16_t>(0x1001 + i));
        std::vector<ec_alstatust> states(addresses.size());
        expect("FPRD multi", ecx_FPRD_multi(context, n, addresses.data(), states.data(), timeout), 1);
        for (int i = 0; i < n; ++i) expect(fmt::format("state {}", i), states[i].alstatus, ecprotocol::al::kPreOp);
    }
    std::uint8_t image[4] = {1, 2, 3, 4};
    // No FMMU was set up in this sequence, so no device takes part and the counter stays 0.
    expect("LRW", ecx_LRW(port, 0x00010000, sizeof image, image, timeout), n > 0 ? 0 : EC_NOFRAME);
    return faults;
}

}  // namespace ecsim::test
