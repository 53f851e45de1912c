#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <stdexcept>

namespace ecsim {

namespace sii = ecprotocol::sii;
using ecprotocol::loadLe32;
using ecprotocol::storeLe16;
using ecprotocol::storeLe32;

std::uint8_t siiHeaderChecksum(const std::uint8_t* header)
{
    std::uint8_t crc = 0xFF;
    for (int i = 0; i < 14; ++i) {
        crc ^= header[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

Identity siiIdentity(const std::vector<std::uint8_t>& image)
{
    auto word32 = [&](std::uint16_t word) -> std::uint32_t {
        return 2u * word + 4 <= image.size() ? loadLe32(&image[2u * word]) : 0;
    };
    return {word32(sii::kVendorId), word32(sii::kProductCode), word32(sii::kRevision), word32(sii::kSerial)};
}

void setSiiIdentity(std::vector<std::uint8_t>& image, const Identity& identity)
{
    if (image.size() < 2 * sii::kCategoryStart) image.resize(2 * sii::kCategoryStart, 0xFF);
    storeLe32(&image[2 * sii::kVendorId], identity.vendor);
    storeLe32(&image[2 * sii::kProductCode], identity.product);
    storeLe32(&image[2 * sii::kRevision], identity.revision);
    storeLe32(&image[2 * sii::kSerial], identity.serial);
}

DeviceSpec simpleDevice(const std::string& name, const Identity& identity)
{
    DeviceSpec spec;
    spec.name = name;
    spec.identity = identity;
    SiiFields fields;
    fields.identity = identity;
    fields.name = name;
    spec.sii = buildSiiImage(fields);
    return spec;
}

std::vector<std::uint8_t> buildSiiImage(const SiiFields& fields)
{
    std::vector<std::uint8_t> image(2 * sii::kCategoryStart, 0);
    storeLe16(&image[2 * sii::kPdiControl], fields.pdiControl);
    storeLe16(&image[2 * 4], fields.alias);
    setSiiIdentity(image, fields.identity);
    storeLe16(&image[2 * sii::kRxMailbox], fields.receive.offset);
    storeLe16(&image[2 * sii::kRxMailboxSize], fields.receive.size);
    storeLe16(&image[2 * sii::kTxMailbox], fields.send.offset);
    storeLe16(&image[2 * sii::kTxMailboxSize], fields.send.size);
    storeLe16(&image[2 * sii::kMailboxProtocols], fields.mailboxProtocols);
    // Size in KiBit minus one, then the version.
    storeLe16(&image[2 * sii::kSize], static_cast<std::uint16_t>(std::max<std::size_t>(fields.sizeBytes / 128, 1) - 1));
    storeLe16(&image[2 * sii::kVersion], 1);
    storeLe16(&image[2 * 7], siiHeaderChecksum(image.data()));

    auto category = [&](std::uint16_t type, std::vector<std::uint8_t> data) {
        if (data.size() % 2 != 0) data.push_back(0);
        const std::size_t at = image.size();
        image.resize(at + 4);
        storeLe16(&image[at], type);
        storeLe16(&image[at + 2], static_cast<std::uint16_t>(data.size() / 2));
        image.insert(image.end(), data.begin(), data.end());
    };
    if (!fields.name.empty()) {
        const std::string name = fields.name.substr(0, 255);
        std::vector<std::uint8_t> strings{1, static_cast<std::uint8_t>(name.size())};
        strings.insert(strings.end(), name.begin(), name.end());
        category(sii::kCategoryStrings, std::move(strings));
    }
    std::vector<std::uint8_t> general(32, 0);
    general[sii::general::kNameIndex] = fields.name.empty() ? 0 : 1;
    if ((fields.mailboxProtocols & ecprotocol::mailbox::kProtocolCoe) != 0) general[sii::general::kCoeDetails] = 0x01;
    category(sii::kCategoryGeneral, std::move(general));
    image.push_back(0xFF);
    image.push_back(0xFF);

    if (image.size() > fields.sizeBytes) throw std::invalid_argument("the SII contents do not fit the EEPROM size");
    image.resize(fields.sizeBytes, 0xFF);
    return image;
}

}  // namespace ecsim
