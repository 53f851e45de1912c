// The PDO mapping read-out over CoE and from the SII, against simulated devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "SimulatedBus.hpp"
#include "ecsim/Description.hpp"
#include "ecsim/SiiImage.hpp"
#include "generator/PdoReadout.hpp"

namespace {

using namespace quelto::plugins::ethercat::modelFileGenerator;
using simulatedBus::Line;
using simulatedBus::MappedBus;

// What one read-out printed and kept.
struct Capture {
    std::ostringstream table;
    std::ostringstream errors;
    std::vector<std::string> entries;

    // The returned read-out points back into this Capture: the streams by pointer and reference,
    // the callback by its captured this. The Capture must therefore outlive it and stay where it
    // is. Calls on one Capture add to the same vector and streams, which RealSiiImages uses to
    // collect outputs and inputs in turn.
    PdoReadout readout(MappedBus& bus, std::uint16_t position, int entryCountSize = 1) {
        return PdoReadout{.context = bus.context(),
                          .position = position,
                          .table = &table,
                          .errors = errors,
                          .entryCountSize = entryCountSize,
                          .addEntry = [this](EntryInfo& entry, int bitInSyncManager) {
                              // Other tests cut this text at fixed columns: the first 10
                              // characters are the sync manager and byte address, and the object
                              // starts after 13. The byte address counts on over the sync managers
                              // of one direction, while the final +n counts bits from the start of
                              // the entry's own sync manager.
                              entries.push_back(fmt::format("SM{} 0x{:04X}.{} 0x{:04X}:{:02X} {} '{}' +{}",
                                                            entry.syncManager, entry.byteOffset, entry.bitOffset,
                                                            entry.index, entry.subIndex,
                                                            coeDataTypeName(entry.dataType), entry.name,
                                                            bitInSyncManager));
                              EXPECT_TRUE(entry.uuid.empty());
                          }};
    }
};

using Entries = std::vector<std::string>;

// The first four are outputs, the last four inputs, and the failure cases below slice the list
// there. Addresses start again at 0 with the inputs. Each is the sum of the lengths before it:
// 'Target torque' follows 16 + 32 + 32 = 80 bits, which is byte 0x000A and +80.
const Entries kDriveEntries = {
    "SM2 0x0000.0 0x6040:00 UNSIGNED16 'Controlword' +0",
    "SM2 0x0002.0 0x607A:00 INTEGER32 'Target position' +16",
    "SM2 0x0006.0 0x60FF:00 INTEGER32 'Target velocity' +48",
    "SM2 0x000A.0 0x6071:00 INTEGER16 'Target torque' +80",
    "SM3 0x0000.0 0x6041:00 UNSIGNED16 'Statusword' +0",
    "SM3 0x0002.0 0x6064:00 INTEGER32 'Position actual value' +16",
    "SM3 0x0006.0 0x606C:00 REAL32 'Velocity actual value' +48",
    "SM3 0x000A.0 0x2000:01 UNSIGNED64 'Time stamp' +80",
};

TEST(CoeDataTypeName, NamesTheTableAndNothingElse) {
    // Several unknown codes sit right beside named ones, such as 0x0B after 0x0A, 0x1C after 0x1B
    // and 0x38 after 0x37, so a table that is shifted or one too long shows up.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x01, "BOOLEAN"},   {0x02, "INTEGER8"},   {0x07, "UNSIGNED32"},  {0x08, "REAL32"},
        {0x09, "VISIBLE_STR"}, {0x0A, "OCTET_STR"}, {0x10, "INTEGER24"},  {0x11, "REAL64"},
        {0x15, "INTEGER64"}, {0x16, "UNSIGNED24"}, {0x1B, "UNSIGNED64"}, {0x30, "BIT1"},
        {0x37, "BIT8"},      {0x00, "UNKNOWN"},    {0x0B, "UNKNOWN"},    {0x1C, "UNKNOWN"},
        {0x38, "UNKNOWN"},   {99, "UNKNOWN"},      {0xFFFF, "UNKNOWN"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(coeDataTypeName(code), name) << code;
}

TEST(CoeReadout, EntriesOfEverySyncManagerWithGapsAndTables) {
    Line line({"drive", "two-input-sms", "analog-input-2"});
    MappedBus bus(line);
    ASSERT_EQ(bus.devices, 3);

    Capture drive;
    readPdoMappingCoe(drive.readout(bus, 1));
    EXPECT_EQ(drive.entries, kDriveEntries);

    // The second input sync manager runs on from the first.
    Capture two;
    readPdoMappingCoe(two.readout(bus, 2));
    // The first input word fills bytes 0 and 1, so the second input sync manager's entry has
    // address 2, yet its bit count is +0 again.
    EXPECT_EQ(two.entries, (Entries{"SM2 0x0000.0 0x7000:01 UNSIGNED16 'Output word' +0",
                                    "SM3 0x0000.0 0x6000:01 UNSIGNED16 'Input word' +0",
                                    "SM4 0x0002.0 0x6010:01 UNSIGNED32 'Input double word' +0"}));
    const std::string head = "address   index:subindex bitl data_type\tname\n";
    EXPECT_EQ(two.table.str(), "\nPDO Mapping according to COE: \n"
                               "\nOutputs\nSync Manager: 2\n" + head +
                                   "[0x0000.0] 0x7000:0x01\t0x10 UNSIGNED16\tOutput word\n"
                                   "\nInputs\nSync Manager: 3\n" + head +
                                   "[0x0000.0] 0x6000:0x01\t0x10 UNSIGNED16\tInput word\n"
                                   "\nInputs\nSync Manager: 4\n" + head +
                                   "[0x0002.0] 0x6010:0x01\t0x20 UNSIGNED32\tInput double word\n");

    // Gaps move the address, print a row without name and make no entry.
    Capture analog;
    readPdoMappingCoe(analog.readout(bus, 3));
    // Two single bits and a gap of 14 make 16, which puts 'Value' at byte 2 and +16. Its own 16
    // bits bring the next channel to byte 4, +32, where the same pattern repeats up to +48.
    EXPECT_EQ(analog.entries, (Entries{"SM3 0x0000.0 0x6000:01 BOOLEAN 'Underrange' +0",
                                       "SM3 0x0000.1 0x6000:02 BOOLEAN 'Overrange' +1",
                                       "SM3 0x0002.0 0x6000:11 INTEGER16 'Value' +16",
                                       "SM3 0x0004.0 0x6010:01 BOOLEAN 'Underrange' +32",
                                       "SM3 0x0004.1 0x6010:02 BOOLEAN 'Overrange' +33",
                                       "SM3 0x0006.0 0x6010:11 INTEGER16 'Value' +48"}));
    // The gap begins after the two booleans, at bit 2, and has length 0x0E, 14 bits; its row ends
    // there, without type or name.
    EXPECT_NE(analog.table.str().find("\n[0x0000.2] 0x0:0x00\t0x0E\n[0x0002.0] 0x6000:0x11"), std::string::npos);
    for (const Capture* c : {&drive, &two, &analog}) EXPECT_EQ(c->errors.str(), "");

    // Nothing printed without a table stream.
    Capture quiet;
    PdoReadout readout = quiet.readout(bus, 1);
    readout.table = nullptr;
    readPdoMappingCoe(readout);
    EXPECT_EQ(quiet.entries, kDriveEntries);
    EXPECT_EQ(quiet.table.str(), "");
}

// A device that does not answer an upload: its error line, and the read-out
// goes on with what does not depend on it.
TEST(CoeReadout, FailedUploadsAreSkippedWithTheirLines) {
    const std::string at = " for the device Servo drive at position 1\n";
    struct Case {
        const char* what;
        std::function<void(ecsim::ObjectDictionary&)> edit;
        std::string errors;
        // A PDO that cannot be read takes no space, so what follows moves up: without 0x1C12:01
        // 'Target velocity' goes from +48 to +0, without 0x1A01 'Time stamp' goes from +80 to +48.
        // A missing description leaves the length known from the mapping, so the entry stays, with
        // type UNKNOWN and an empty name, and the later addresses hold.
        Entries entries;
    };
    // Failures of the sync-manager types print nothing: without object 0x1C00 there are no entries
    // at all, with a count of 2 the list ends before sub-index 3, which stands for sync manager 2,
    // and a missing sub-index 4 costs just the inputs. Failures further down print one line. The
    // PDO count's address appears in decimal, 7187 being 0x1C13, the others in hexadecimal.
    const Case cases[] = {
        {"sync-manager types", [](auto& d) { d.objects.erase(0x1C00); }, "", {}},
        {"sync-manager count 2", [](auto& d) { d.objects.at(0x1C00).entries.at(0).value = {2}; }, "", {}},
        {"one sync-manager type", [](auto& d) { d.objects.at(0x1C00).entries.erase(4); }, "",
         Entries(kDriveEntries.begin(), kDriveEntries.begin() + 4)},
        {"PDO count", [](auto& d) { d.objects.erase(0x1C13); },
         "Error: Received working counter 0 when reading the value at Address 7187" + at,
         Entries(kDriveEntries.begin(), kDriveEntries.begin() + 4)},
        {"PDO index", [](auto& d) { d.objects.at(0x1C12).entries.erase(1); },
         "Error: Received working counter 0 when reading the value at Address 1C12:01" + at,
         {"SM2 0x0000.0 0x60FF:00 INTEGER32 'Target velocity' +0",
          "SM2 0x0004.0 0x6071:00 INTEGER16 'Target torque' +32", kDriveEntries[4], kDriveEntries[5],
          kDriveEntries[6], kDriveEntries[7]}},
        {"entry count", [](auto& d) { d.objects.erase(0x1A01); },
         "Error: Received working counter 0 when reading the value at Address 1A01" + at,
         {kDriveEntries[0], kDriveEntries[1], kDriveEntries[2], kDriveEntries[3], kDriveEntries[4],
          kDriveEntries[5], "SM3 0x0006.0 0x2000:01 UNSIGNED64 'Time stamp' +48"}},
        {"entry description", [](auto& d) { d.objects.erase(0x607A); },
         "WARNING: Could not find Entry Name and DataType with Address: 0x607A:0x00\n",
         {kDriveEntries[0], "SM2 0x0002.0 0x607A:00 UNKNOWN '' +16", kDriveEntries[2], kDriveEntries[3],
          kDriveEntries[4], kDriveEntries[5], kDriveEntries[6], kDriveEntries[7]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line({"drive"});
        MappedBus bus(line);
        ASSERT_EQ(bus.devices, 1);
        // The edit comes after the bus is up, so start-up works with the full dictionary and just
        // the read-out meets the missing object.
        line.editDictionary(1, c.edit);
        Capture capture;
        readPdoMappingCoe(capture.readout(bus, 1));
        EXPECT_EQ(capture.errors.str(), c.errors);
        EXPECT_EQ(capture.entries, c.entries);

        Capture silent;
        PdoReadout readout = silent.readout(bus, 1);
        // This switch silences the error lines and the missing-description warning alike; the
        // entries must be the same as in the reporting run.
        readout.reportFailures = false;
        readPdoMappingCoe(readout);
        EXPECT_EQ(silent.errors.str(), "");
        EXPECT_EQ(silent.entries, c.entries);
    }
}

// Sync manager 2 reporting type 2: every type counts one higher, sync
// manager 2 itself included.
TEST(CoeReadout, SyncManagerTypeWorkaround) {
    Line line({"drive"});
    MappedBus bus(line);
    // Sub-index n + 1 holds the type of sync manager n. Sync manager 2 reports 2, which counts as
    // 3, outputs; sync manager 3 reports 3, which counts as 4, inputs. The result must therefore
    // equal that of an unchanged drive.
    line.editDictionary(1, [](ecsim::ObjectDictionary& d) {
        d.objects.at(0x1C00).entries.at(3).value = {2};
        d.objects.at(0x1C00).entries.at(4).value = {3};
    });
    Capture capture;
    PdoReadout readout = capture.readout(bus, 1);
    readout.workaroundLine = "workaround\n";
    readPdoMappingCoe(readout);
    EXPECT_EQ(capture.errors.str(), "workaround\n");
    EXPECT_EQ(capture.entries, kDriveEntries);
    const std::string table = capture.table.str();
    EXPECT_LT(table.find("\nOutputs\nSync Manager: 2\n"), table.find("\nInputs\nSync Manager: 3\n"));
}

// Counts from the device stop at the sub-index range.
TEST(CoeReadout, CountsStopAt255) {
    Line line({"drive"});
    MappedBus bus(line);
    line.editDictionary(1, [](ecsim::ObjectDictionary& d) {
        // The width is changed together with the value, since a count above 255 does not fit into
        // one byte. Values are little-endian: 0x23, 0x01 is 0x0123, which is 291.
        auto& pdoCount = d.objects.at(0x1C13).entries.at(0);
        pdoCount.bitLength = 16;
        pdoCount.value = {0x23, 0x01};  // 291 PDOs, three of them there
        auto& entryCount = d.objects.at(0x1A02).entries.at(0);
        entryCount.bitLength = 32;
        entryCount.value = {0xE8, 0x03, 0x00, 0x00};  // 1000 entries, one there
    });
    Capture capture;
    readPdoMappingCoe(capture.readout(bus, 1, 4));
    const std::string errors = capture.errors.str();
    std::size_t lines = 0;
    for (char c : errors) lines += c == '\n';
    // Sub-indices 1 to 3 exist, so 255 - 3 = 252 uploads of PDO indices fail. The failed entry
    // uploads of 0x1A02 add no lines here; they show as gaps of length 0 in the table, which move
    // no address.
    EXPECT_EQ(lines, 252u);  // sub-indices 4 to 255
    EXPECT_NE(errors.find("Address 1C13:04 "), std::string::npos);
    EXPECT_NE(errors.find("Address 1C13:FF "), std::string::npos);
    EXPECT_EQ(capture.entries, kDriveEntries);
    // The time stamp's mapping object: one entry, then 254 failed uploads read as empty gaps.
    const std::string table = capture.table.str();
    std::size_t gaps = 0;
    for (auto p = table.find("] 0x0:0x00\t0x00\n"); p != std::string::npos; p = table.find("] 0x0:0x00\t0x00\n", p + 1))
        ++gaps;
    EXPECT_EQ(gaps, 254u);
}

// The byte address of a category's length word in an image built by the simulator.
std::size_t findCategory(const std::vector<std::uint8_t>& image, std::uint16_t type) {
    // Categories start at byte 0x80 and follow one another, each with a type word, a length
    // counted in 16-bit words and the data, low byte first. A length of 3 means 4 + 2 * 3 = 10
    // bytes to the next header. Type 0xFFFF ends the list.
    for (std::size_t at = 0x80; at + 4 <= image.size();) {
        const unsigned t = image[at] | image[at + 1] << 8;
        const unsigned words = image[at + 2] | image[at + 3] << 8;
        if (t == type) return at + 2;
        if (t == 0xFFFF) break;
        at += 4 + 2 * words;
    }
    ADD_FAILURE() << "no category " << type;
    return 0;
}

// An SII-only device with a PDO outside the sync managers, a gap, an entry
// without name and two input sync managers.
ecsim::DeviceSpec siiDevice() {
    ecsim::DeviceSpec spec = ecsim::catalogueDevice("encoder");
    ecsim::SiiFields fields = ecsim::parseSiiImage(spec.sii);
    fields.syncManagers = {{0x1000, 4, 0x20, 1, ecsim::kSmInputs}, {0x1100, 4, 0x20, 1, ecsim::kSmInputs}};
    fields.fmmus = {ecsim::kFmmuInputs, ecsim::kFmmuInputs};
    // 0xFF in place of a sync manager number marks the PDO as unassigned; its entry 'Never' must
    // not appear in the results. An entry with index and sub-index 0 is a gap, here 8 bits ahead
    // of 'A.b'.
    fields.txPdos = {{0x1A00, 0xFF, "Unassigned", {{0x6100, 1, 32, 0x07, "Never"}}},
                     {0x1A01, 0, "First", {{0, 0, 8, 0, ""}, {0x6000, 1, 16, 0x06, "A.b"}, {0x6001, 2, 8, 0x05, ""}}},
                     {0x1A02, 1, "Second", {{0x6010, 1, 32, 0x07, "C"}}}};
    spec.sii = ecsim::buildSiiImage(fields);
    return spec;
}

TEST(SiiReadout, AssignedPdosWithGapsAndTables) {
    Line line(std::vector<ecsim::DeviceSpec>{siiDevice()});
    MappedBus bus(line);
    ASSERT_EQ(bus.devices, 1);
    Capture inputs;
    // The return value is the number of bits over the assigned PDOs, gaps included: 32 + 32 = 64,
    // without the 32 bits of the unassigned PDO. The flag picks the direction, true for RxPDOs and
    // false for TxPDOs.
    EXPECT_EQ(readPdoMappingSii(inputs.readout(bus, 1), false), 64);
    EXPECT_EQ(inputs.entries, (Entries{"SM0 0x0001.0 0x6000:01 UNSIGNED16 'A.b' +8",
                                       "SM0 0x0003.0 0x6001:02 UNSIGNED8 '' +24",
                                       "SM1 0x0004.0 0x6010:01 UNSIGNED32 'C' +0"}));
    // Unlike the CoE table, this one has no row for a gap; the gap shows in the first address
    // being 1.
    EXPECT_EQ(inputs.table.str(), "address \tindex : subindex \tbitl data_type\tname\n "
                                  "SyncManager: 0 TXPDO 0x1A01 First\n"
                                  "[0x0001.0] 0x6000:0x01\t0x10 UNSIGNED16\tA.b\n"
                                  "[0x0003.0] 0x6001:0x02\t0x08 UNSIGNED8\t\n"
                                  "SyncManager: 1 TXPDO 0x1A02 Second\n"
                                  "[0x0004.0] 0x6010:0x01\t0x20 UNSIGNED32\tC\n");
    // No RxPDO category: nothing at all.
    Capture outputs;
    EXPECT_EQ(readPdoMappingSii(outputs.readout(bus, 1), true), 0);
    EXPECT_EQ(outputs.table.str(), "");
    EXPECT_TRUE(outputs.entries.empty());
    EXPECT_EQ(inputs.errors.str() + outputs.errors.str(), "");
}

// Lengths and counts of the category are the device's: a short length still
// reads one PDO, a long one or large entry counts never read past the EEPROM.
TEST(SiiReadout, CategoryLengthsAndCountsAreBounded) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&, std::size_t)> patch;
        // The least number of entries, not the exact one: with an overlong length the bytes behind
        // the category may be read as further PDOs.
        std::size_t entries;
    };
    const Case cases[] = {
        {"length 0", [](auto& image, std::size_t at) { image[at] = image[at + 1] = 0; }, 0},
        {"length 1", [](auto& image, std::size_t at) { image[at] = 1, image[at + 1] = 0; }, 0},
        {"length 0xFFFF", [](auto& image, std::size_t at) { image[at] = image[at + 1] = 0xFF; }, 3},
        {"255 entries in the last PDO",
         [](auto& image, std::size_t at) {
             image[at] = image[at + 1] = 0xFF;
             // Counted from the length word: 2 bytes to the data, 16 for the first PDO (an 8-byte
             // header and one 8-byte entry), 8 + 24 for the second with its three entries, then
             // byte 2 of the third header.
             image[at + 2 + 16 + 8 + 24 + 2] = 0xFF;  // entry count of the third PDO
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ecsim::DeviceSpec spec = siiDevice();
        // Category 50 holds the TxPDOs. The image is changed before the line is built, so that the
        // bus starts with the altered lengths.
        c.patch(spec.sii, findCategory(spec.sii, 50));
        Line line(std::vector<ecsim::DeviceSpec>{spec});
        MappedBus bus(line);
        ASSERT_EQ(bus.devices, 1);
        Capture capture;
        readPdoMappingSii(capture.readout(bus, 1), false);
        // The first PDO is the unassigned one: one PDO read gives nothing.
        ASSERT_GE(capture.entries.size(), c.entries);
        for (std::size_t i = 0; i < c.entries && i < 3; ++i)
            EXPECT_EQ(capture.entries[i].substr(0, 10), (std::array{"SM0 0x0001", "SM0 0x0003", "SM1 0x0004"}[i]));
        EXPECT_LE(capture.entries.size(), 511u * 255u);
    }
}

std::vector<std::uint8_t> readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Images read out of real devices: the read-out finds what the image lists.
TEST(Readout, RealSiiImages) {
    const char* images[] = {"coupler.bin",         "digital-output-4.bin",  "digital-output-b.bin",
                            "digital-output-c.bin", "digital-output-oversampling.bin", "measuring-amplifier.bin",
                            "servo-drive.bin",     "servo-drive-empty-strings.bin"};
    for (const char* image : images) {
        SCOPED_TRACE(image);
        const std::string path = std::string("tests/fixtures/sii/") + image;
        const auto devices = ecsim::parseDescription(
            fmt::format(R"({{"devices": [{{"sii": {{"file": "{}"}}}}]}})", path), ".");
        Line line(devices);
        MappedBus bus(line);
        ASSERT_EQ(bus.devices, 1);
        Capture capture;
        const bool coe = (bus.device(1).mbx_proto & ECT_MBXPROT_COE) != 0;
        if (coe) {
            readPdoMappingCoe(capture.readout(bus, 1));
        } else {
            // Outputs come first, as the expected list takes the RxPDOs before the TxPDOs and the
            // comparison for these devices depends on the order.
            readPdoMappingSii(capture.readout(bus, 1), true);
            readPdoMappingSii(capture.readout(bus, 1), false);
        }
        // Every entry, by its object, as the image's assigned PDOs list it.
        const ecsim::SiiFields fields = ecsim::parseSiiImage(readBinary(path));
        std::vector<std::string> expected;
        for (const auto* pdos : {&fields.rxPdos, &fields.txPdos}) {
            for (const ecsim::SiiPdo& pdo : *pdos) {
                if (pdo.syncManager >= 8) continue;
                for (const ecsim::SiiPdoEntry& entry : pdo.entries) {
                    if (entry.index != 0 || entry.subIndex != 0)
                        expected.push_back(fmt::format("0x{:04X}:{:02X} {}", entry.index, entry.subIndex,
                                                       coeDataTypeName(entry.dataType)));
                }
            }
        }
        std::vector<std::string> found;
        // From "SM2 0x0002.0 0x607A:00 INTEGER32 'Target position' +16" this keeps "0x607A:00
        // INTEGER32": the prefix is 13 characters long, and the first " '" opens the name.
        for (const std::string& entry : capture.entries) found.push_back(entry.substr(13, entry.find(" '") - 13));
        if (!coe) {
            EXPECT_EQ(found, expected);
        } else {
            // Over CoE only the assigned PDOs: some of those the image lists.
            for (const std::string& entry : found)
                EXPECT_NE(std::find(expected.begin(), expected.end(), entry), expected.end()) << entry;
            // The sum is taken before the comparison: entries must be missing if, and only if, the
            // bus mapped no process data for the device.
            EXPECT_EQ(found.empty(), bus.device(1).Obits + bus.device(1).Ibits == 0);
        }
        EXPECT_EQ(capture.errors.str(), "");
    }
}

}  // namespace
