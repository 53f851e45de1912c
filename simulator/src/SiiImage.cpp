/*
 * Converts between a device's descriptive fields and its EEPROM contents, the SII image: a header
 * of fixed words followed by a chain of typed categories. buildSiiImage() writes the header, its
 * checksum, the categories and an end mark, then pads to the EEPROM size. parseSiiImage() walks
 * the same layout back into fields and tolerates images that are short or cut off. Names live in
 * one string category and are referred to elsewhere by number, so both directions need the strings
 * settled before the PDOs are complete. The sii constants for the header count 16-bit words, hence
 * the doubling for byte offsets.
 */
#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <stdexcept>

namespace ecsim {

namespace sii = ecprotocol::sii;
using ecprotocol::loadLe16;
using ecprotocol::loadLe32;
using ecprotocol::storeLe16;
using ecprotocol::storeLe32;

// CRC-8 with polynomial 0x07 and start value 0xFF over the first 14 bytes, words 0 to 6;
// buildSiiImage() stores it in word 7.
std::uint8_t siiHeaderChecksum(const std::uint8_t* header)
{
    std::uint8_t crc = 0xFF;
    for (int i = 0; i < 14; ++i) {
        crc ^= header[i];
        // The cast drops the bit shifted out: 0x80 becomes 0x100, XOR 0x07 gives 0x107, and 0x07
        // is kept.
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

Identity siiIdentity(const std::vector<std::uint8_t>& image)
{
    auto word32 = [&](std::uint16_t word) -> std::uint32_t {
        // A value that does not lie wholly inside the image reads as 0, so short images are
        // accepted.
        return 2u * word + 4 <= image.size() ? loadLe32(&image[2u * word]) : 0;
    };
    return {word32(sii::kVendorId), word32(sii::kProductCode), word32(sii::kRevision), word32(sii::kSerial)};
}

void setSiiIdentity(std::vector<std::uint8_t>& image, const Identity& identity)
{
    // A shorter image grows to a full header, the new bytes reading 0xFF like erased EEPROM; bytes
    // already there stay.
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
    // The identity goes into both the spec and its image, so the two agree.
    fields.identity = identity;
    fields.name = name;
    spec.sii = buildSiiImage(fields);
    return spec;
}

std::uint16_t SiiPdo::bits() const
{
    std::uint16_t total = 0;
    for (const SiiPdoEntry& e : entries) total = static_cast<std::uint16_t>(total + e.bits);
    return total;
}

namespace {

// Strings of the string category, numbered from 1.
class StringTable {
public:
    std::uint8_t add(const std::string& text)
    {
        // Number 0 means no string, which is why numbering starts at 1.
        if (text.empty()) return 0;
        for (std::size_t i = 0; i < strings_.size(); ++i) {
            // Equal texts share one number, so a name used by many entries is stored once.
            if (strings_[i] == text) return static_cast<std::uint8_t>(i + 1);
        }
        // Numbers are one byte wide; once 255 strings are held, a further text gets 0 and goes
        // unnamed.
        if (strings_.size() >= 255) return 0;
        // The length is stored in one byte, so longer texts are cut.
        strings_.push_back(text.substr(0, 255));
        return static_cast<std::uint8_t>(strings_.size());
    }
    bool empty() const { return strings_.empty(); }
    std::vector<std::uint8_t> category() const
    {
        // A count byte, then each string behind its length: "ab" and "c" give 2, 2, 'a', 'b', 1,
        // 'c'.
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(strings_.size())};
        for (const std::string& s : strings_) {
            data.push_back(static_cast<std::uint8_t>(s.size()));
            data.insert(data.end(), s.begin(), s.end());
        }
        return data;
    }

private:
    std::vector<std::string> strings_;
};

// Lays out each PDO as a header followed directly by its entries. Names are added to `strings` on
// the way, so the string category can be written only after this has run for both directions;
// without `named`, all name numbers are 0.
std::vector<std::uint8_t> pdoCategory(const std::vector<SiiPdo>& pdos, StringTable& strings, bool named)
{
    namespace p = sii::pdo;
    std::vector<std::uint8_t> data;
    for (const SiiPdo& pdo : pdos) {
        // Kept as an offset, since a later resize may move the buffer and leave a pointer
        // dangling.
        const std::size_t at = data.size();
        data.resize(at + p::kHeaderSize, 0);
        storeLe16(&data[at + p::kIndex], pdo.index);
        data[at + p::kEntryCount] = static_cast<std::uint8_t>(pdo.entries.size());
        data[at + p::kSyncManager] = pdo.syncManager;
        data[at + p::kName] = named ? strings.add(pdo.name) : 0;
        for (const SiiPdoEntry& e : pdo.entries) {
            const std::size_t ea = data.size();
            data.resize(ea + p::kEntrySize, 0);
            storeLe16(&data[ea + p::kEntryIndex], e.index);
            data[ea + p::kEntrySubIndex] = e.subIndex;
            data[ea + p::kEntryName] = named ? strings.add(e.name) : 0;
            data[ea + p::kEntryDataType] = e.dataType;
            data[ea + p::kEntryBitLength] = e.bits;
        }
    }
    return data;
}

std::vector<SiiPdo> parsePdos(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& strings)
{
    namespace p = sii::pdo;
    // Number 0 and numbers beyond the table both give an empty name.
    auto text = [&](std::uint8_t index) { return index > 0 && index <= strings.size() ? strings[index - 1] : std::string(); };
    std::vector<SiiPdo> pdos;
    std::size_t at = 0;
    // `at` never exceeds `size`, so the difference cannot wrap; leftover bytes too few for a
    // header are ignored.
    while (size - at >= p::kHeaderSize) {
        SiiPdo pdo;
        pdo.index = loadLe16(data + at + p::kIndex);
        const std::size_t count = data[at + p::kEntryCount];
        pdo.syncManager = data[at + p::kSyncManager];
        pdo.name = text(data[at + p::kName]);
        at += p::kHeaderSize;
        // Dividing avoids any overflow. A PDO that announces 3 entries with 16 bytes left has room
        // for only 2 of 8 bytes, so it is dropped whole and the PDOs before it are kept.
        if ((size - at) / p::kEntrySize < count) break;
        for (std::size_t i = 0; i < count; ++i, at += p::kEntrySize) {
            const std::uint8_t* e = data + at;
            pdo.entries.push_back({loadLe16(e + p::kEntryIndex), e[p::kEntrySubIndex], e[p::kEntryBitLength],
                                   e[p::kEntryDataType], text(e[p::kEntryName])});
        }
        pdos.push_back(std::move(pdo));
    }
    return pdos;
}

}  // namespace

std::vector<std::uint8_t> buildSiiImage(const SiiFields& fields)
{
    // The header starts as zeros, so words not set below read 0, unlike the 0xFF padding at the
    // end.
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
    // Must follow the writes to the first seven words, the PDI control and the alias among them,
    // because the checksum covers them.
    storeLe16(&image[2 * 7], siiHeaderChecksum(image.data()));

    auto category = [&](std::uint16_t type, std::vector<std::uint8_t> data) {
        // A category's length counts words, so odd data gets a filler byte. For FMMUs it is 0xFF,
        // which parseSiiImage() strips again; a 0 would come back as one more entry.
        if (data.size() % 2 != 0) data.push_back(type == sii::kCategoryFmmu ? 0xFF : 0);
        const std::size_t at = image.size();
        image.resize(at + 4);
        storeLe16(&image[at], type);
        storeLe16(&image[at + 2], static_cast<std::uint16_t>(data.size() / 2));
        image.insert(image.end(), data.begin(), data.end());
    };

    // Without a name the device has no strings at all.
    const bool named = !fields.name.empty();
    StringTable strings;
    // Added first so that the device name gets number 1, which the general category relies on
    // below.
    strings.add(fields.name);
    // Both PDO categories are built here, ahead of their place in the image, because they add the
    // strings that the string category must already contain.
    const std::vector<std::uint8_t> tx = pdoCategory(fields.txPdos, strings, named);
    const std::vector<std::uint8_t> rx = pdoCategory(fields.rxPdos, strings, named);
    if (!strings.empty()) category(sii::kCategoryStrings, strings.category());

    std::vector<std::uint8_t> general(32, 0);
    general[sii::general::kNameIndex] = named ? 1 : 0;
    if ((fields.mailboxProtocols & ecprotocol::mailbox::kProtocolCoe) != 0) {
        // Zero details on a device that supports CoE mean unspecified and get a default; without
        // CoE the byte stays 0.
        general[sii::general::kCoeDetails] = fields.coeDetails != 0 ? fields.coeDetails : 0x33;
    }
    general[sii::general::kFlags] = fields.generalFlags;
    storeLe16(&general[sii::general::kEbusCurrent], static_cast<std::uint16_t>(fields.ebusCurrent));
    category(sii::kCategoryGeneral, std::move(general));

    if (!fields.fmmus.empty()) category(sii::kCategoryFmmu, fields.fmmus);
    std::vector<SiiSyncManager> sms = fields.syncManagers;
    // With mailboxes but no sync managers given, two are derived from the mailbox areas: receive
    // first, then send. A list given by the caller is used as it is.
    if (sms.empty() && fields.receive.size > 0) {
        sms.push_back({fields.receive.offset, fields.receive.size, 0x26, 1, kSmMailboxOut});
        sms.push_back({fields.send.offset, fields.send.size, 0x22, 1, kSmMailboxIn});
    }
    if (!sms.empty()) {
        std::vector<std::uint8_t> data(sms.size() * sii::sm::kEntrySize, 0);
        for (std::size_t i = 0; i < sms.size(); ++i) {
            std::uint8_t* e = &data[i * sii::sm::kEntrySize];
            storeLe16(e + sii::sm::kStart, sms[i].start);
            storeLe16(e + sii::sm::kLength, sms[i].length);
            e[sii::sm::kControl] = sms[i].control;
            e[sii::sm::kEnable] = sms[i].enable;
            e[sii::sm::kType] = sms[i].type;
        }
        category(sii::kCategorySyncManager, std::move(data));
    }
    if (!tx.empty()) category(sii::kCategoryTxPdo, tx);
    if (!rx.empty()) category(sii::kCategoryRxPdo, rx);
    // The end mark is written explicitly and so counts in the size check: contents that leave no
    // room for it are rejected.
    image.push_back(0xFF);
    image.push_back(0xFF);

    // Must come before the resize, which would otherwise silently cut off the last categories.
    if (image.size() > fields.sizeBytes) throw std::invalid_argument("the SII contents do not fit the EEPROM size");
    image.resize(fields.sizeBytes, 0xFF);
    return image;
}

SiiFields parseSiiImage(const std::vector<std::uint8_t>& image)
{
    SiiFields f;
    f.sizeBytes = image.size();
    // Too short for a header: only the size is reported and the other fields keep their defaults.
    if (image.size() < 2 * sii::kCategoryStart) return f;
    auto word = [&](std::uint16_t w) { return loadLe16(&image[2u * w]); };
    f.identity = siiIdentity(image);
    f.pdiControl = word(sii::kPdiControl);
    f.alias = word(4);
    f.receive = {word(sii::kRxMailbox), word(sii::kRxMailboxSize)};
    f.send = {word(sii::kTxMailbox), word(sii::kTxMailboxSize)};
    f.mailboxProtocols = word(sii::kMailboxProtocols);

    std::vector<std::string> strings;
    // The PDO data is only noted during the walk and decoded afterwards, since the strings it
    // refers to may come later. The pointers stay valid because the image is not changed; a
    // repeated category replaces the earlier one.
    const std::uint8_t* tx = nullptr;
    const std::uint8_t* rx = nullptr;
    std::size_t txSize = 0;
    std::size_t rxSize = 0;
    std::uint8_t nameIndex = 0;  // the device name among the strings, from the general category
    std::size_t at = 2 * sii::kCategoryStart;
    // `at` stays within the image, so the difference cannot wrap, and an image without an end mark
    // simply ends the walk here.
    while (image.size() - at >= 4) {
        const std::uint16_t type = loadLe16(&image[at]);
        const std::size_t size = 2u * loadLe16(&image[at + 2]);
        at += 4;
        // A category that claims more bytes than are left ends the walk; what was read before it
        // is kept.
        if (type == sii::kCategoryEnd || size > image.size() - at) break;
        const std::uint8_t* data = &image[at];
        if (type == sii::kCategoryStrings && size > 0) {
            std::size_t p = 1;
            // Stops at the announced count or at the first string that would run past the
            // category, so a wrong count byte cannot lead outside it.
            for (unsigned n = 0; n < data[0] && p < size && data[p] <= size - p - 1; ++n) {
                strings.emplace_back(reinterpret_cast<const char*>(data + p + 1), data[p]);
                p += 1u + data[p];
            }
        } else if (type == sii::kCategoryGeneral && size > sii::general::kEbusCurrent + 1) {
            // Only the number is kept; the name is looked up after the walk, when all strings are
            // known.
            nameIndex = data[sii::general::kNameIndex];
            f.coeDetails = data[sii::general::kCoeDetails];
            f.generalFlags = data[sii::general::kFlags];
            // Stored as 16 bits with a sign, so 0xFFFF reads as -1.
            f.ebusCurrent = static_cast<std::int16_t>(loadLe16(data + sii::general::kEbusCurrent));
        } else if (type == sii::kCategoryFmmu) {
            // Three FMMUs are stored as four bytes, the last 0xFF; dropping trailing 0xFF bytes
            // gives three again.
            f.fmmus.assign(data, data + size);
            while (!f.fmmus.empty() && f.fmmus.back() == 0xFF) f.fmmus.pop_back();
        } else if (type == sii::kCategorySyncManager) {
            // A trailing piece shorter than one entry is ignored.
            for (std::size_t p = 0; size - p >= sii::sm::kEntrySize; p += sii::sm::kEntrySize) {
                const std::uint8_t* e = data + p;
                f.syncManagers.push_back({loadLe16(e + sii::sm::kStart), loadLe16(e + sii::sm::kLength),
                                          e[sii::sm::kControl], e[sii::sm::kEnable], e[sii::sm::kType]});
            }
        } else if (type == sii::kCategoryTxPdo) {
            tx = data;
            txSize = size;
        } else if (type == sii::kCategoryRxPdo) {
            rx = data;
            rxSize = size;
        }
        at += size;
    }
    // A number of 0 or beyond the strings found leaves the name empty.
    if (nameIndex > 0 && nameIndex <= strings.size()) f.name = strings[nameIndex - 1];
    if (tx != nullptr) f.txPdos = parsePdos(tx, txSize, strings);
    if (rx != nullptr) f.rxPdos = parsePdos(rx, rxSize, strings);
    return f;
}

}  // namespace ecsim
