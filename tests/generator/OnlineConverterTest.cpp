// The online converter: names, placement in the driver's sync-manager areas,
// and whole conversions of simulated lines.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "SimulatedBus.hpp"
#include "TestFiles.hpp"
#include "generator/AppException.hpp"
#include "ecsim/SiiImage.hpp"
#include "generator/OnlineConverter.hpp"

namespace {

using namespace quelto::plugins::ethercat::modelFileGenerator;
using generatorTest::messageOf;
using simulatedBus::Line;
using simulatedBus::MappedBus;

// Goes through the real command-line parser, so an empty busName arrives as an explicit empty -n
// argument and not as a missing one.
RunConfiguration online(const std::string& interface, const std::string& busName = "Line1", bool verbose = false) {
    std::vector<std::string> arguments = {"gen", "-b", interface, "-m", "online", "-n", busName};
    if (verbose) arguments.push_back("-v");
    return parseCommandLine(arguments);
}

// The steps share one map, so each result depends on the steps before it and their order matters.
// A name that is already taken first gets its position as a suffix; if that is taken too, a
// counter follows.
TEST(OnlineNames, DevicesAreUniqueOnTheBus) {
    struct Step {
        std::string name;
        std::uint16_t position;
        std::string stored;
    };
    const Step steps[] = {
        {"Drive", 1, "Drive"},
        {"Drive", 2, "Drive (Position 2)"},
        {"Drive.A", 3, "Drive.A"},  // device names keep their points
        {"Drive", 2, "Drive (Position 2) (2)"},  // still taken after the suffix
        {"", 5, "EtherCAT Device Position 5"},
    };
    DeviceMap devices;
    testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        DeviceInfo device;
        device.name = step.name;
        device.position = step.position;
        // addDevice changes the passed record, so device.name afterwards holds the stored name.
        EntryList& entries = addDevice(devices, device);
        EXPECT_EQ(device.name, step.stored);
        ASSERT_TRUE(devices.contains(step.stored));
        // Compares addresses: the returned list must be the one inside the map, otherwise entries
        // added through it would be lost.
        EXPECT_EQ(&entries, &devices.at(step.stored).entries);
        EXPECT_EQ(devices.at(step.stored).position, step.position);
        // 36 characters is the length of a UUID in its usual text form with hyphens.
        EXPECT_EQ(devices.at(step.stored).uuid.size(), 36u);
    }
    // As many devices as steps, so no step replaced an earlier one.
    EXPECT_EQ(devices.size(), std::size(steps));
    // The whole text is compared, which also shows that adding a suffix gives no warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Unable to find the name of the Device at position 5. Name: \"EtherCAT Device Position 5\" "
              "has been assigned to the Device\n");
}

// Points are removed from entry names before the check for duplicates, so "Status.Word" and
// "StatusWord" collide. The counter starts at 2 and moves on to the first free number: with "Y"
// and "Y (2)" stored, the next "Y" becomes "Y (3)".
TEST(OnlineNames, EntriesAreUniqueInTheirDevice) {
    struct Step {
        std::string name;
        std::uint16_t index;
        std::uint8_t subIndex;
        std::string stored;
    };
    const Step steps[] = {
        {"X", 0x6000, 1, "X"},
        {"X", 0x6000, 2, "X (2)"},
        {"X", 0x6000, 3, "X (3)"},
        {"Status.Word", 0x6001, 0, "StatusWord"},
        {"StatusWord", 0x6002, 0, "StatusWord (2)"},
        {"", 0x6000, 1, "0x6000:0x01"},
        {"...", 0x6003, 4, ""},  // the fallback comes before the points go
        {"Y (2)", 0x6004, 0, "Y (2)"},
        {"Y", 0x6005, 0, "Y"},
        {"Y", 0x6006, 0, "Y (3)"},  // "Y (2)" is taken
    };
    EntryList entries;
    for (const Step& step : steps) {
        EntryInfo entry;
        entry.name = step.name;
        entry.index = step.index;
        entry.subIndex = step.subIndex;
        entries.addEntry(entry);
        EXPECT_EQ(entry.name, step.stored);
    }
    // Records are kept even when two steps name the same object, as the first and the sixth do
    // with 0x6000 subindex 1.
    ASSERT_EQ(entries.records.size(), std::size(steps));
    std::set<std::string> uuids;
    for (const EntryInfo& record : entries.records) uuids.insert(record.uuid);
    EXPECT_EQ(uuids.size(), std::size(steps));
    // Another device starts again.
    EntryList other;
    // The names in use belong to the EntryList, so a new list gives out "X" again without a
    // suffix.
    EntryInfo entry;
    entry.name = "X";
    other.addEntry(entry);
    EXPECT_EQ(entry.name, "X");
}

// A device record with sync managers and FMMUs as the master sets them up.
struct FakeDevice {
    // Zero-initialised, so a sync manager that a test does not set up has start address 0, and the
    // FMMU count starts at 0.
    ec_slavet device{};
    void sm(int n, std::uint16_t start, std::uint16_t length) {
        device.SM[n].StartAddr = start;
        device.SM[n].SMlength = length;
    }
    void fmmu(std::uint32_t logical, std::uint8_t startBit, std::uint16_t length, std::uint16_t physical,
              std::uint8_t type) {
        // FMMUunused is both the number of filled FMMUs and the next free slot. The order of the
        // calls is therefore the order in the table, which matters wherever the first match is
        // searched for.
        ec_fmmut& f = device.FMMU[device.FMMUunused++];
        f.LogStart = logical;
        f.LogLength = length;
        f.LogStartbit = startBit;
        f.PhysStart = physical;
        f.FMMUtype = type;
        f.FMMUactive = 1;
    }
};

// byte and bit are the address as read, counted through the data of one direction;
// bitInSyncManager counts from the start of the entry's own sync manager. placeEntry may change
// the sync manager as well as the address, so both are in the returned text.
std::string placed(const FakeDevice& fake, std::uint16_t syncManager, int byte, int bit, int bitInSyncManager) {
    EntryInfo entry;
    entry.syncManager = syncManager;
    entry.byteOffset = byte;
    entry.bitOffset = bit;
    placeEntry(fake.device, entry, bitInSyncManager);
    return fmt::format("SM{} 0x{:04X}.{}", entry.syncManager, entry.byteOffset, entry.bitOffset);
}

TEST(OnlinePlacement, AddressesAreRelativeToTheDriversSyncManagerArea) {
    // Outputs in SM2, inputs in SM3 and SM4 with FMMUs of their own.
    FakeDevice apart;
    apart.sm(2, 0x1100, 2);
    apart.sm(3, 0x1180, 2);
    apart.sm(4, 0x1200, 4);
    apart.fmmu(0x0010, 0, 2, 0x1100, 2);
    apart.fmmu(0x0020, 0, 2, 0x1180, 1);
    apart.fmmu(0x0022, 0, 4, 0x1200, 1);
    apart.fmmu(0x0030, 0, 1, 0x080D, 1);  // mailbox status
    // SM2 has an FMMU that starts at its own address, so bit 8 within the sync manager is simply
    // byte 1 of its area.
    EXPECT_EQ(placed(apart, 2, 1, 0, 8), "SM2 0x0001.0");
    EXPECT_EQ(placed(apart, 3, 0, 0, 0), "SM3 0x0000.0");
    EXPECT_EQ(placed(apart, 4, 2, 0, 0), "SM4 0x0000.0");  // read as byte 2 of the inputs
    // Bit 12 within SM4 becomes byte 1, bit 4. The byte 3 that was read also counted SM3's two
    // bytes.
    EXPECT_EQ(placed(apart, 4, 3, 4, 12), "SM4 0x0001.4");

    // SM3 and SM4 touch: one FMMU maps both, the driver only finds SM3's area.
    FakeDevice shared;
    shared.sm(3, 0x1180, 2);
    shared.sm(4, 0x1182, 4);
    // Six bytes from 0x1180 cover both areas. No FMMU starts at 0x1182, so SM4's entries are
    // written against SM3, two bytes further on: bit 0 gives 0x0002.0 and bit 8 gives 0x0003.0.
    shared.fmmu(0x0020, 0, 6, 0x1180, 1);
    EXPECT_EQ(placed(shared, 4, 2, 0, 0), "SM3 0x0002.0");
    EXPECT_EQ(placed(shared, 4, 3, 0, 8), "SM3 0x0003.0");

    // SM2 holds 12 bits: SM3's data starts on the next byte, not at bit 12.
    FakeDevice rounded;
    rounded.sm(2, 0x1100, 2);
    rounded.sm(3, 0x1102, 1);
    rounded.fmmu(0x0000, 0, 3, 0x1100, 2);
    // Read as byte 1, bit 4, which is bit 12. The result comes from the physical distance instead:
    // 0x1102 minus 0x1100 is two whole bytes.
    EXPECT_EQ(placed(rounded, 3, 1, 4, 0), "SM2 0x0002.0");

    // A bit-sized device whose data starts inside a byte.
    FakeDevice bits;
    bits.sm(0, 0x0F00, 1);
    // The logical start bit of 2 is added to the position within the sync manager: bit 1 becomes
    // bit 3, and bit 7 becomes 9, which carries over into byte 1, bit 1.
    bits.fmmu(0x0005, 2, 1, 0x0F00, 2);
    EXPECT_EQ(placed(bits, 0, 0, 1, 1), "SM0 0x0000.3");
    EXPECT_EQ(placed(bits, 0, 0, 7, 7), "SM0 0x0001.1");

    // Nothing maps the sync manager, or it is out of range: left as read.
    EXPECT_EQ(placed(bits, 2, 3, 1, 25), "SM2 0x0003.1");
    // SM2 above is a valid number that was never set up, while 8 is past the end of the
    // sync-manager table and must be rejected before it is used as an index.
    EXPECT_EQ(placed(bits, 8, 3, 1, 25), "SM8 0x0003.1");
}

// Where each entry of the catalogue line really lies: direction and bit from
// the start of its device's data in that direction.
struct RealEntry {
    // The object is written as index and subindex, with the subindex in decimal. The bit counts
    // from the start of the device's own data, so it does not depend on where the device sits on
    // the line.
    const char* name;
    const char* object;
    const char* dataType;
    char direction;
    int bit;
};

// Looked up by device name, so the order of the devices does not matter here, but the entries are
// compared one by one in the order given. Padding shows only as a jump in the bits: the first
// "Value" of the analog inputs starts at bit 16 although the flags before it end at bit 2. The
// entries of the last device carry the index and subindex text that stands in for a missing name.
const std::map<std::string, std::vector<RealEntry>> kCatalogueLayout = {
    {"Coupler", {}},
    {"Digital inputs 8",
     {{"Input", "0x6000:1", "BOOLEAN", 'I', 0},     {"Input (2)", "0x6010:1", "BOOLEAN", 'I', 1},
      {"Input (3)", "0x6020:1", "BOOLEAN", 'I', 2}, {"Input (4)", "0x6030:1", "BOOLEAN", 'I', 3},
      {"Input (5)", "0x6040:1", "BOOLEAN", 'I', 4}, {"Input (6)", "0x6050:1", "BOOLEAN", 'I', 5},
      {"Input (7)", "0x6060:1", "BOOLEAN", 'I', 6}, {"Input (8)", "0x6070:1", "BOOLEAN", 'I', 7}}},
    {"Digital inputs 4",
     {{"Input", "0x6000:1", "BOOLEAN", 'I', 0},
      {"Input (2)", "0x6010:1", "BOOLEAN", 'I', 1},
      {"Input (3)", "0x6020:1", "BOOLEAN", 'I', 2},
      {"Input (4)", "0x6030:1", "BOOLEAN", 'I', 3}}},
    {"Digital outputs 8",
     {{"Output", "0x7000:1", "BOOLEAN", 'O', 0},     {"Output (2)", "0x7010:1", "BOOLEAN", 'O', 1},
      {"Output (3)", "0x7020:1", "BOOLEAN", 'O', 2}, {"Output (4)", "0x7030:1", "BOOLEAN", 'O', 3},
      {"Output (5)", "0x7040:1", "BOOLEAN", 'O', 4}, {"Output (6)", "0x7050:1", "BOOLEAN", 'O', 5},
      {"Output (7)", "0x7060:1", "BOOLEAN", 'O', 6}, {"Output (8)", "0x7070:1", "BOOLEAN", 'O', 7}}},
    {"Digital outputs 2",
     {{"Output", "0x7000:1", "BOOLEAN", 'O', 0}, {"Output (2)", "0x7010:1", "BOOLEAN", 'O', 1}}},
    {"Analog inputs 2",
     {{"Underrange", "0x6000:1", "BOOLEAN", 'I', 0},
      {"Overrange", "0x6000:2", "BOOLEAN", 'I', 1},
      {"Value", "0x6000:17", "INTEGER16", 'I', 16},
      {"Underrange (2)", "0x6010:1", "BOOLEAN", 'I', 32},
      {"Overrange (2)", "0x6010:2", "BOOLEAN", 'I', 33},
      {"Value (2)", "0x6010:17", "INTEGER16", 'I', 48}}},
    {"Servo drive",
     {{"Controlword", "0x6040:0", "UNSIGNED16", 'O', 0},
      {"Target position", "0x607A:0", "INTEGER32", 'O', 16},
      {"Target velocity", "0x60FF:0", "INTEGER32", 'O', 48},
      {"Target torque", "0x6071:0", "INTEGER16", 'O', 80},
      {"Statusword", "0x6041:0", "UNSIGNED16", 'I', 0},
      {"Position actual value", "0x6064:0", "INTEGER32", 'I', 16},
      {"Velocity actual value", "0x606C:0", "REAL32", 'I', 48},
      {"Time stamp", "0x2000:1", "UNSIGNED64", 'I', 80}}},
    {"IO module", {{"Output word", "0x7000:1", "UNSIGNED16", 'O', 0}, {"Input word", "0x6000:1", "UNSIGNED16", 'I', 0}}},
    {"Encoder", {{"Counter value", "0x6000:17", "UNSIGNED32", 'I', 0}}},
    {"Two input areas",
     {{"Output word", "0x7000:1", "UNSIGNED16", 'O', 0},
      {"Input word", "0x6000:1", "UNSIGNED16", 'I', 0},
      {"Input double word", "0x6010:1", "UNSIGNED32", 'I', 16}}},
    {"? M:00000e1a I:00080002",
     {{"0x6000:0x01", "0x6000:1", "BOOLEAN", 'I', 0}, {"0x6010:0x01", "0x6010:1", "BOOLEAN", 'I', 1}}},
};

// The image bit at which the driver finds an entry: the start of the area of
// its sync manager (the first FMMU whose physical start is the sync manager's)
// plus its buffer address.
std::optional<long> driverBit(const MappedBus& bus, int position, const Json::Value& entry) {
    const ec_slavet& d = bus.device(position);
    const unsigned sm = entry["syncManager"].asUInt();
    // Checked before the number is used as an index into the sync-manager table.
    if (sm >= EC_MAXSM) return std::nullopt;
    const std::uint16_t start = d.SM[sm].StartAddr;
    unsigned byte = 0, bit = 0;
    // The byte is hexadecimal and the bit decimal. Both must be read, otherwise the address does
    // not have the expected form.
    if (std::sscanf(entry["bufferAddress"].asCString(), "0x%x.%u", &byte, &bit) != 2) return std::nullopt;
    for (unsigned i = 0; i < d.FMMUunused; ++i) {
        if (d.FMMU[i].PhysStart == start) {
            // The low 16 bits serve as the byte offset in the image. With a logical start of
            // 0x0022 and the address 0x0001.4 the result is (34 + 1) * 8 + 4 = 284.
            const std::uint32_t logical = d.FMMU[i].LogStart;
            return static_cast<long>((logical & 0xFFFF) + byte) * 8 + bit;
        }
    }
    return std::nullopt;
}

// Each entry's place is worked out in two independent ways: from the written sync manager and
// address through the FMMUs, and from the device's data pointers plus the expected layout. The two
// bit numbers must be equal.
TEST(OnlineConverter, CatalogueLineAsTheDevicesLayItOut) {
    Line line(simulatedBus::kCatalogue);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Json::Value result = OnlineConverter(online(line.interface)).convert();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not verbose

    const Json::Value& bus = result["@Skill.CoE.Bus"];
    EXPECT_EQ(result.getMemberNames(), std::vector<std::string>{"@Skill.CoE.Bus"});
    EXPECT_EQ(bus["name"], "Line1");
    EXPECT_EQ(bus["interface"], line.interface);
    EXPECT_EQ(bus["UUID"].asString().size(), 36u);

    // The same line mapped again, as the driver would map it.
    MappedBus mapped(line);
    // The devices' inputs and outputs pointers point into this buffer, so subtracting its start
    // gives byte offsets.
    const std::uint8_t* image = mapped.master->processImage.data();
    ASSERT_EQ(bus["children"].size(), kCatalogueLayout.size());
    // Positions count from 1 in line order, so this is increased before its first use.
    int position = 0;
    for (const Json::Value& element : bus["children"]) {
        const Json::Value& device = element["@Skill.CoE.Device"];
        ++position;
        SCOPED_TRACE(device["name"].asString());
        EXPECT_EQ(device["position"], position);
        EXPECT_EQ(device["slotIndexIncrement"], 1);
        // An unknown name ends the test here, before at() would throw. The size check below
        // likewise comes before the indexing by i.
        ASSERT_TRUE(kCatalogueLayout.contains(device["name"].asString()));
        const auto& expected = kCatalogueLayout.at(device["name"].asString());
        ASSERT_EQ(device["children"].size(), expected.size());
        const ec_slavet& d = mapped.device(position);
        for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
            const Json::Value& entry = device["children"][i]["@Skill.CoE.Entry"];
            const RealEntry& real = expected[i];
            SCOPED_TRACE(real.name);
            EXPECT_EQ(entry["name"], real.name);
            EXPECT_EQ(fmt::format("{}:{}", entry["index"].asString(), entry["subIndex"].asUInt()), real.object);
            EXPECT_EQ(entry["dataType"], real.dataType);
            EXPECT_EQ(entry["UUID"].asString().size(), 36u);
            const bool output = real.direction == 'O';
            // Bytes from the image start times 8, plus the start bit, which is non-zero when a
            // device's data begins inside a byte.
            const long start = (output ? d.outputs - image : d.inputs - image) * 8L + (output ? d.Ostartbit : d.Istartbit);
            const auto at = driverBit(mapped, position, entry);
            ASSERT_TRUE(at.has_value()) << entry["syncManager"] << " " << entry["bufferAddress"];
            EXPECT_EQ(*at, start + real.bit) << entry["syncManager"] << " " << entry["bufferAddress"];
            // Inside the device's data of its direction (bytes spanned for a device under a byte).
            const unsigned bits = output ? d.Obits : d.Ibits;
            // Compares the entry's first bit with the end of the device's data in its direction.
            EXPECT_LT(*at + 1, start + bits + 1);
        }
    }
}

// Input sync managers whose memory touches share one FMMU: the second one's
// entries are written against the first one's area.
TEST(OnlineConverter, SyncManagersSharingAnFmmu) {
    ecsim::DeviceSpec spec = ecsim::catalogueDevice("two-input-sms");
    // The device is changed through its SII image: parsed, edited and built again, so the master
    // reads the new start address in the usual way.
    ecsim::SiiFields fields = ecsim::parseSiiImage(spec.sii);
    // Makes sure that index 4 exists before it is written to.
    ASSERT_EQ(fields.syncManagers.size(), 5u);
    fields.syncManagers[4].start = 0x1182;
    spec.sii = ecsim::buildSiiImage(fields);
    // The drive comes first so that the device under test does not begin at the start of the
    // image, where a forgotten offset would go unnoticed.
    Line line(std::vector<ecsim::DeviceSpec>{ecsim::catalogueDevice("drive"), spec});
    const Json::Value result = OnlineConverter(online(line.interface)).convert();
    MappedBus mapped(line);
    const ec_slavet& d = mapped.device(2);
    // Checks that the changed address reached the device. The "+ 0" hands over a computed value,
    // because the macro takes its arguments by reference and would otherwise bind to the struct
    // member itself.
    ASSERT_EQ(d.SM[4].StartAddr + 0, 0x1182);
    for (unsigned i = 0; i < d.FMMUunused; ++i) ASSERT_NE(d.FMMU[i].PhysStart + 0, 0x1182);  // no area of its own
    const Json::Value& entries = result["@Skill.CoE.Bus"]["children"][1]["@Skill.CoE.Device"]["children"];
    ASSERT_EQ(entries.size(), 3u);
    const Json::Value& last = entries[2]["@Skill.CoE.Entry"];
    EXPECT_EQ(last["name"], "Input double word");
    EXPECT_EQ(last["syncManager"], 3);
    EXPECT_EQ(last["bufferAddress"], "0x0002.0");
    const auto at = driverBit(mapped, 2, last);
    ASSERT_TRUE(at.has_value());
    // The double word lies behind the 16-bit input word, so it starts 16 bits into the device's
    // inputs even though it is addressed through SM3.
    EXPECT_EQ(*at, (d.inputs - mapped.master->processImage.data()) * 8L + 16);
}

TEST(OnlineConverter, VerboseProgressAndDeviceWarnings) {
    Line line(std::vector<std::string>{"coupler", "drive"});
    // The device number counts from 0 here, so 1 is the drive, which the output reports as
    // position 2.
    line.segment->refuse(1, EC_STATE_SAFE_OP, 0x001D);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Json::Value result = OnlineConverter(online(line.interface, "L", true)).convert();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "WARNING: Not all devices reached SAFE OP state\n"
                   "WARNING: Device: Servo drive (Position: 2) has error 0x001D - Invalid output configuration\n");
    // Cut at the first "PDO Mapping" with a capital M, so the coupler's "PDO mapping according to
    // SII" is still compared. The counter of 3 comes from the drive alone: a combined read and
    // write counts 1 for reading and 2 for writing. State 18 is Pre-Op (2) plus the error flag
    // (16), while the coupler has reached Safe-Op (4).
    EXPECT_EQ(out.substr(0, out.find("\nPDO Mapping")),
              "STATUS: EtherCAT initialized on " + line.interface + " successful\n"
              "INFO: 2 devices found and configured.\n"
              "INFO: Calculated working counter: 3.\n"
              "\nPosition: 1\nName: Coupler\n\nOutput Size: 0\nInput Size: 0\nState: 4\n"
              "\nPDO mapping according to SII: \n"
              "\nPosition: 2\nName: Servo drive\n\nOutput Size: 96\nInput Size: 144\nState: 18\n");
    // Byte 0x000A is bit 80, the place that kCatalogueLayout gives for the time stamp, and 0x40 is
    // its length of 64 bits.
    EXPECT_NE(out.find("[0x000A.0] 0x2000:0x01\t0x40 UNSIGNED64\tTime stamp\n"), std::string::npos);
    // The device outside Safe-Op keeps its entries.
    EXPECT_EQ(result["@Skill.CoE.Bus"]["children"][1]["@Skill.CoE.Device"]["children"].size(), 8u);
}

// Fixes the order of the checks as well as the messages: first the interface is opened, then the
// devices are searched for, then the bus name is checked.
TEST(OnlineConverter, FailuresEndTheConversion) {
    Line silent({"coupler"});
    silent.segment->setSilent(0, true);
    EXPECT_EQ(messageOf<AppException>([&] { OnlineConverter(online(silent.interface)).convert(); }),
              "No EtherCAT devices found on " + silent.interface + ".");

    const std::string missing = messageOf<AppException>([] { OnlineConverter(online("sim:no-such-line")).convert(); });
    // Position 0 from rfind means that the message starts with this text. What follows is not
    // compared; the next check only requires that there is something.
    EXPECT_EQ(missing.rfind("Could not open interface \"sim:no-such-line\": ", 0), 0u) << missing;
    EXPECT_GT(missing.size(), std::string("Could not open interface \"sim:no-such-line\": ").size());

    // The name is checked after the line was opened and enumerated.
    Line line({"coupler"});
    EXPECT_EQ(messageOf<ConfigException>([&] { OnlineConverter(online(line.interface, "")).convert(); }),
              "missing EtherCAT bus name");
    // Answered frames show that the line was already in use when the missing name was reported.
    EXPECT_GT(line.segment->counters().framesAnswered, 0u);
    // An interface that cannot be opened fails first.
    EXPECT_EQ(messageOf<AppException>([] { OnlineConverter(online("sim:no-such-line", "")).convert(); })
                  .rfind("Could not open interface", 0),
              0u);
}

// The first drive keeps its plain name, and later ones get their position on the line, so the
// numbers skip the coupler at position 3.
TEST(OnlineConverter, DevicesOfTheSameNameAndWithoutEntries) {
    Line line({"drive", "drive", "coupler", "drive"});
    const Json::Value result = OnlineConverter(online(line.interface)).convert();
    std::vector<std::string> names;
    for (const Json::Value& element : result["@Skill.CoE.Bus"]["children"])
        names.push_back(element["@Skill.CoE.Device"]["name"].asString() + " " +
                        std::to_string(element["@Skill.CoE.Device"]["children"].size()));
    EXPECT_EQ(names, (std::vector<std::string>{"Servo drive 8", "Servo drive (Position 2) 8", "Coupler 0",
                                               "Servo drive (Position 4) 8"}));
    // The size is 0 for a null value too, so this check tells an empty array from a missing
    // member.
    EXPECT_TRUE(result["@Skill.CoE.Bus"]["children"][2]["@Skill.CoE.Device"]["children"].isArray());
}

}  // namespace
