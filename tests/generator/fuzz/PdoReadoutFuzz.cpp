// Any values a device gives the PDO read-out, over CoE (sync-manager types,
// assignment and mapping objects, entry descriptions) or in its SII PDO
// categories: the read-out ends, within its buffers, whatever it reads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>

#include "CoeServer.hpp"
#include "FakeSegment.hpp"
#include "generator/PdoReadout.hpp"

using namespace bustest;
using namespace quelto::plugins::ethercat::modelFileGenerator;

namespace {

// The objects the read-out asks for; a selector past the table takes the
// index from the input.
constexpr std::uint16_t kObjects[] = {0x1C00, 0x1C12, 0x1C13, 0x1C14, 0x1600, 0x1601,
                                      0x1A00, 0x1A01, 0x6000, 0x6010, 0x7000, 0x0000};

struct Setup {
    FakeSegment segment;
    Dictionary dictionary;
    std::unique_ptr<Master> master;

    Setup() {
        master = mailboxLine(segment, [this](const Bytes& request) { return dictionary(request); });
        master->context->slavelist[1].name[0] = 'D';
    }
};

// The dictionary from the input: entries of a selector, a sub-index, a
// length and that many value bytes.
void fillDictionary(Dictionary& dictionary, const std::uint8_t* data, std::size_t size) {
    dictionary.entries.clear();
    dictionary.objectNames.clear();
    std::size_t at = 0;
    while (at + 3 <= size) {
        std::uint16_t index = kObjects[data[at] % std::size(kObjects)];
        if (data[at] >= 0xF0 && at + 5 <= size) {
            index = static_cast<std::uint16_t>(data[at + 3] | data[at + 4] << 8);
            at += 2;
        }
        const std::uint8_t sub = data[at + 1];
        const std::size_t length = std::min<std::size_t>(data[at + 2] % 9, size - at - 3);
        Entry entry;
        entry.value.assign(data + at + 3, data + at + 3 + length);
        entry.bitLength = static_cast<std::uint16_t>(8 * length);
        entry.dataType = length > 0 ? entry.value[0] : 0;
        entry.name = length > 1 ? std::string(entry.value.begin() + 1, entry.value.end()) : std::string();
        dictionary.entries[{index, sub}] = std::move(entry);
        dictionary.objectNames[index] = "O";
        at += 3 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    ecx_contextt* context = setup.master->context;
    std::ostringstream table;
    std::ostringstream errors;
    std::size_t entries = 0;
    PdoReadout readout{.context = *context,
                       .position = 1,
                       .table = &table,
                       .errors = errors,
                       .entryCountSize = (data[0] & 0x02) != 0 ? 4 : 1,
                       .addEntry = [&entries](EntryInfo&, int) { ++entries; }};
    setup.segment.sent.clear();
    setup.segment.devices[0].outbox.clear();
    if ((data[0] & 0x01) == 0) {
        fillDictionary(setup.dictionary, data + 1, size - 1);
        readPdoMappingCoe(readout);
    } else {
        // The input is the category area of the image, after the header.
        Bytes& sii = setup.segment.devices[0].sii;
        sii.assign(0x80, 0);
        sii.insert(sii.end(), data + 1, data + size);
        context->esislave = 0;  // read the new image
        readPdoMappingSii(readout, true);
        readPdoMappingSii(readout, false);
    }
    return 0;
}
