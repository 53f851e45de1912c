// Any SII image: enumeration, string look-up and the mapping from SII
// categories must stay within their buffers.

#include <cstddef>
#include <cstdint>

#include "FakeSegment.hpp"
#include "ecmaster/config.h"
#include "ecmaster/eeprom.h"

using namespace bustest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FakeSegment segment;
    static Master master(segment, 0);
    segment.devices.assign(1, FakeDevice{});
    segment.devices[0].sii.assign(data, data + size);
    segment.sent.clear();
    static std::uint8_t image[0x20000];
    if (ecx_config_init(master.context) == 1) {
        char text[EC_MAXNAME + 1];
        for (std::uint16_t n = 0; n < 4; ++n) ecx_siistring(master.context, text, 1, n);
        master.context->slavelist[1].mbx_proto = 0;  // no CoE: the SII categories give the mapping
        ecx_config_map_group(master.context, image, 0);
    }
    return 0;
}
