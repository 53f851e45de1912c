/*
 * Loads small JSON models and checks either the resulting bus, device, module and entry fields or
 * the exact message and path of the error. The helpers at the top build the model text from the
 * inside out: an entry or device body is wrapped into a device and then a bus, so a test only
 * spells out the members it is about. Rejections run through one shared function, whose expected
 * paths are composed from the path constants. The last test loads a complete example model from
 * disk instead.
 */
#include "ModelTree.hpp"

#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"
#include "NumberText.hpp"

#include <quelto/config/Context.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
using ethercat::test::element;
using ethercat::test::loadError;
using ethercat::test::loadModel;

namespace {

// Each path extends the one before it, so the declaration order must stay. The element keys
// contain dots and are therefore written in brackets and quotes. Every index is 0: the constants
// point at the first device and at that device's first child, so an element placed anywhere else
// needs a path of its own.
const std::string kBusPath = ethercat::test::kRootElementPath + R"(["@Skill.CoE.Bus"])";
const std::string kDevicePath = kBusPath + R"(.children[0]["@Skill.CoE.Device"])";
const std::string kModulePath = kDevicePath + R"(.children[0]["@Skill.CoE.Module"])";
const std::string kEntryPath = kDevicePath + R"(.children[0]["@Skill.CoE.Entry"])";

std::string bus(const std::string& body)
{
    return element("Bus", body);
}

// The interface is fixed to a valid name, so that an error in these models can only come from the
// devices or what lies below them.
std::string busWithDevices(const std::vector<std::string>& deviceBodies)
{
    std::string children;
    for (const auto& body : deviceBodies) {
        // The separator depends on whether text is already there, so the first device gets none
        // and the list has no trailing comma.
        children += (children.empty() ? "" : ", ") + element("Device", body);
    }
    return bus(R"("interface": "eth0", "children": [)" + children + "]");
}

std::string busWithDevice(const std::string& deviceBody)
{
    return busWithDevices({deviceBody});
}

// Replaces or removes (an empty value) members of a body of "key": value pairs.
using Keys = std::vector<std::pair<std::string, std::string>>;
// Values are raw JSON text, so a string must bring its own quotes. That keeps two cases apart: an
// empty C++ string drops the member, while a quoted empty string keeps it with empty text. A
// changed member stays in its place and a new one goes to the end, which matters wherever the
// order of members decides which error comes first. The keys are taken by value, so the caller's
// defaults are not modified.
std::string body(Keys keys, const Keys& changes)
{
    for (const auto& [name, value] : changes) {
        const std::string& key = name;  // a lambda may not capture a structured binding in every compiler
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
        if (it == keys.end()) {
            // A key that is not in the defaults is added even if its value is empty; the loop
            // below then leaves it out again. Tables can therefore list an unset direction as an
            // empty string.
            keys.emplace_back(key, value);
        } else {
            it->second = value;
        }
    }
    std::string text;
    for (const auto& [key, value] : keys) {
        if (!value.empty()) {
            // The test is on the text so far and not on the position, because the first keys may
            // have been dropped. Without syncManager, for instance, the body must start directly
            // with bufferAddress.
            text += fmt::format("{}\"{}\": {}", text.empty() ? "" : ", ", key, value);
        }
    }
    return text;
}

// These defaults form an entry that loads without changes. No direction is given, so its access
// mode has to follow from sync manager 3 and the index; a test that changes either one may also
// need to add a direction.
const Keys kEntryKeys = {{"syncManager", "3"}, {"bufferAddress", R"("0x0.0")"}, {"index", R"("0x6000")"},
    {"subIndex", "1"}, {"dataType", R"("BOOLEAN")"}};

std::string busWithEntry(const Keys& changes)
{
    return busWithDevice(R"("position": 1, "children": [)" + element("Entry", body(kEntryKeys, changes)) + "]");
}

// The path is the element or object itself when something is missing from it, and the member when
// that member's value or name is at fault.
struct Rejection {
    std::string model;
    std::string message;
    std::string path;
};

void expectRejections(const std::vector<Rejection>& cases)
{
    // The model text is printed with a failure, since the rows carry no other label.
    for (const auto& c : cases) {
        const auto error = loadError(c.model);
        EXPECT_EQ(error.message, c.message) << c.model;
        EXPECT_EQ(error.path, c.path) << c.model;
    }
}

TEST(BusConfiguration, AcceptedValues)
{
    using Mode = ethercat::SynchronizationMode;
    // Rows that leave out a member show the defaults: 20 attempts, free run and an offset of 0.
    // Fractions are cut off, so 12.7 loads as 12, and 2e3 loads as 2. Offsets end up in
    // nanoseconds: "250us" gives 250000 and "1ms" gives 1000000, while a bare number such as -1500
    // is taken as it is and may be negative. The order of members has no influence on the result,
    // as the row with delayOffset before mode shows.
    const struct {
        std::string body;
        std::string interfaceName;
        std::uint32_t attempts;
        Mode mode;
        std::int64_t delayOffset;
    } cases[] = {
        {R"("interface": "eth0")", "eth0", 20, Mode::FreeRun, 0},
        {R"("UUID": "5dff24e5-f945-429e-874a-2505772ef592", "interface": "sim:segment a")", "sim:segment a", 20,
         Mode::FreeRun, 0},
        {R"("interface": "e", "stateChangeAttempts": 4294967295)", "e", 4294967295u, Mode::FreeRun, 0},
        {R"("stateChangeAttempts": 0, "interface": "e")", "e", 0, Mode::FreeRun, 0},
        {R"("interface": "e", "stateChangeAttempts": 12.7)", "e", 12, Mode::FreeRun, 0},
        {R"("interface": "e", "stateChangeAttempts": 2e3)", "e", 2, Mode::FreeRun, 0},
        {R"("interface": "e", "synchronization": {"mode": "free run"})", "e", 20, Mode::FreeRun, 0},
        {R"("interface": "e", "synchronization": {"mode": "free run", "delayOffset": "250us"})", "e", 20,
         Mode::FreeRun, 250000},
        {R"("interface": "e", "synchronization": {"delayOffset": -1500, "mode": "DC sync"})", "e", 20, Mode::DcSync,
         -1500},
        {R"("interface": "e", "synchronization": {"mode": "DC sync", "delayOffset": "1ms"})", "e", 20, Mode::DcSync,
         1000000},
    };
    for (const auto& c : cases) {
        const auto tree = loadModel(bus(c.body));
        // This is a reference into the tree, so the tree has to stay in a local variable while the
        // fields are read.
        const auto& b = tree->bus();
        EXPECT_EQ(b.interfaceName, c.interfaceName) << c.body;
        EXPECT_EQ(b.stateChangeAttempts, c.attempts) << c.body;
        EXPECT_EQ(b.dcSyncMode, c.mode) << c.body;
        EXPECT_EQ(b.delayOffset.count(), c.delayOffset) << c.body;
    }
}

TEST(BusConfiguration, RejectedValues)
{
    const std::string sync = kBusPath + ".synchronization";
    // The limit for attempts is 32 bits wide: 4294967295 is accepted above, and 4294967296 is
    // refused here. The mode must match exactly, including case and the single space. An offset is
    // required for DC sync but optional for free run. Where an empty interface is followed by an
    // unknown member, the interface error is reported, because it comes first.
    expectRejections({
        {bus(""), "missing interface name for EtherCAT Bus", kBusPath},
        {bus(R"("stateChangeAttempts": 3)"), "missing interface name for EtherCAT Bus", kBusPath},
        {bus(R"("interface": "")"), "empty interface name for EtherCAT Bus", kBusPath + ".interface"},
        {bus(R"("interface": "", "bogus": 1)"), "empty interface name for EtherCAT Bus", kBusPath + ".interface"},
        {bus(R"("interface": "e", "stateChangeAttempts": 4294967296)"), "number 4294967296 is out of range",
         kBusPath + ".stateChangeAttempts"},
        {bus(R"("interface": "e", "stateChangeAttempts": -1)"), "number -1 is out of range",
         kBusPath + ".stateChangeAttempts"},
        {bus(R"("interface": "e", "Interface": "f")"), R"(unknown parameter "Interface")", kBusPath + ".Interface"},
        {bus(R"("interface": "e", "synchronization": {})"), "missing synchronization mode of EtherCAT Bus", sync},
        {bus(R"("interface": "e", "synchronization": {"delayOffset": 5})"),
         "missing synchronization mode of EtherCAT Bus", sync},
        {bus(R"("interface": "e", "synchronization": {"mode": "DC sync"})"),
         "missing offset for 'DC sync' synchronization mode of EtherCAT Bus", sync},
        {bus(R"("interface": "e", "synchronization": {"mode": "dc sync", "delayOffset": 5})"),
         "invalid synchronization mode for the EtherCAT Bus. Please select either 'free run' or 'DC sync'",
         sync + ".mode"},
        {bus(R"("interface": "e", "synchronization": {"mode": "free  run"})"),
         "invalid synchronization mode for the EtherCAT Bus. Please select either 'free run' or 'DC sync'",
         sync + ".mode"},
        {bus(R"("interface": "e", "synchronization": {"mode": ""})"),
         "invalid synchronization mode for the EtherCAT Bus. Please select either 'free run' or 'DC sync'",
         sync + ".mode"},
        {bus(R"("interface": "e", "synchronization": {"mode": "free run", "jitter": 1})"),
         R"(unknown parameter "jitter")", sync + ".jitter"},
        // Values of another JSON type get the decoder's type error at the value.
        {bus(R"("interface": 5)"), "expected a string, found a number", kBusPath + ".interface"},
        {bus(R"("interface": "e", "stateChangeAttempts": "20")"), "expected a number, found a string",
         kBusPath + ".stateChangeAttempts"},
        {bus(R"("interface": "e", "synchronization": "DC sync")"), "expected an object, found a string", sync},
        {bus(R"("interface": "e", "synchronization": {"mode": null})"), "expected a string, found null",
         sync + ".mode"},
    });
}

TEST(DeviceConfiguration, AcceptedValuesAndHighestPosition)
{
    // The highest position is the maximum and not the last one read: 2, 5, 4 gives 5. Two devices
    // may share a position, as 3, 3, 2 shows. A missing slotIndexIncrement reads as 0, and 7.9 is
    // cut to 7.
    const struct {
        std::vector<std::string> devices;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> positionAndIncrement;
        std::uint16_t highestPosition;
    } cases[] = {
        {{R"("position": 1)"}, {{1, 0}}, 1},
        {{R"("position": 200, "slotIndexIncrement": 65535)"}, {{200, 65535}}, 200},
        {{R"("slotIndexIncrement": 16, "position": 7.9)"}, {{7, 16}}, 7},
        {{R"("position": 3)", R"("position": 3)", R"("position": 2)"}, {{3, 0}, {3, 0}, {2, 0}}, 3},
        {{R"("position": 2)", R"("position": 5)", R"("position": 4)"}, {{2, 0}, {5, 0}, {4, 0}}, 5},
    };
    for (const auto& c : cases) {
        const auto tree = loadModel(busWithDevices(c.devices));
        const auto& devices = tree->bus().devices;
        // This has to be an ASSERT: the loop below indexes the expected list by the device number
        // and would run past its end if the sizes differed.
        ASSERT_EQ(devices.size(), c.positionAndIncrement.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // The bus refers to its devices through handles that need lock(); the result is used
            // unchecked because the tree is still alive here.
            EXPECT_EQ(devices[i].lock()->position, c.positionAndIncrement[i].first) << c.devices[i];
            EXPECT_EQ(devices[i].lock()->slotIndexIncrement, c.positionAndIncrement[i].second) << c.devices[i];
        }
        EXPECT_EQ(tree->bus().highestPosition, c.highestPosition);
    }
}

TEST(DeviceConfiguration, RejectedValues)
{
    // The module is valid in itself, so the only thing wrong in the row that uses it is the
    // device's missing slotIndexIncrement.
    const std::string withModule = R"("children": [)" + element("Module", R"("slotNumber": 1)") + "]";
    // Numbers meet two limits in turn. 65536 does not fit into 16 bits and gets the general range
    // message, while 201 fits and is then refused by the limit of 200. An increment of 0 is an
    // error when written out, although a device without the member loads with 0. Modules are what
    // make the increment compulsory, and that error is reported at the device because there is no
    // member to point to.
    expectRejections({
        {busWithDevice(""), "missing device position", kDevicePath},
        {busWithDevice(R"("slotIndexIncrement": 1)"), "missing device position", kDevicePath},
        {busWithDevice(R"("position": 0)"), "invalid device position; 0 is reserved for master",
         kDevicePath + ".position"},
        {busWithDevice(R"("position": 201)"), "maximum number of device can be connected to one bus is 200",
         kDevicePath + ".position"},
        {busWithDevice(R"("position": 65536)"), "number 65536 is out of range", kDevicePath + ".position"},
        {busWithDevice(R"("position": -3)"), "number -3 is out of range", kDevicePath + ".position"},
        {busWithDevice(R"("position": 1, "slotIndexIncrement": 0)"), "invalid slot index increment",
         kDevicePath + ".slotIndexIncrement"},
        {busWithDevice(R"("position": 1, "slotIndexIncrement": 65536)"), "number 65536 is out of range",
         kDevicePath + ".slotIndexIncrement"},
        {busWithDevice(R"("position": 1, )" + withModule),
         "missing slot index increment, required for modules assignment", kDevicePath},
        {busWithDevice(R"("position": 1, "slot": 1)"), R"(unknown parameter "slot")", kDevicePath + ".slot"},
        {busWithDevice(R"("position": [1])"), "expected a number, found an array", kDevicePath + ".position"},
        {busWithDevice(R"("position": 1, "slotIndexIncrement": true)"), "expected a number, found a boolean",
         kDevicePath + ".slotIndexIncrement"},
    });
}

TEST(ModuleConfiguration, SlotNumbers)
{
    // The device always has an increment here; without one, the rows below would fail with the
    // device's error instead of the module's.
    const auto device = [](const std::string& moduleBody) {
        return busWithDevice(R"("position": 1, "slotIndexIncrement": 1, "children": [)" +
                             element("Module", moduleBody) + "]");
    };
    for (const auto& [moduleBody, slot] : std::vector<std::pair<std::string, std::uint16_t>>{
             {R"("slotNumber": 0)", 0}, {R"("slotNumber": 255)", 255}, {R"("slotNumber": 3.5)", 3}}) {
        // The tree is a temporary that lives until the end of this statement, so slotNumber must
        // be read within it. Keeping the reference from nth() for later would leave it dangling.
        EXPECT_EQ(loadModel(device(moduleBody))->nth<ethercat::Module>(0).slotNumber, slot) << moduleBody;
    }
    // 256 still fits the 16-bit number and gets the slot message, whereas 65536 already fails the
    // conversion. The row without slotNumber reports the module itself.
    expectRejections({
        {device(""), "missing slot number", kModulePath},
        {device(R"("slotNumber": 256)"), "invalid slot number it should be less than 255",
         kModulePath + ".slotNumber"},
        {device(R"("slotNumber": 65536)"), "number 65536 is out of range", kModulePath + ".slotNumber"},
        {device(R"("slotNumber": 1, "slotIndex": 1)"), R"(unknown parameter "slotIndex")",
         kModulePath + ".slotIndex"},
        {device(R"("slotNumber": "1")"), "expected a number, found a string", kModulePath + ".slotNumber"},
    });
}

TEST(ModuleConfiguration, EntryIndexShiftsBySlotAndWraps)
{
    // The expected value is index + increment * slot, kept to 16 bits. 0x6000 with 16 and slot 2
    // gives 0x6020. 0x0100 * 255 is 0xFF00, and adding 0xFFFF gives 0x1FEFF, which wraps to
    // 0xFEFF. An increment of 65535 acts like -1, so 0x0010 - 255 becomes 0xFF11. 0x8000 * 2 wraps
    // to 0 and leaves 0x7000 unchanged.
    const struct {
        std::uint16_t increment;
        std::uint16_t slot;
        const char* index;
        std::uint16_t effectiveIndex;
    } cases[] = {
        {16, 2, "0x6000", 0x6020},
        {1, 0, "0x6000", 0x6000},
        {0x0100, 255, "0xFFFF", 0xFEFF},
        {65535, 255, "0x0010", 0xFF11},
        {0x8000, 2, "0x7000", 0x7000},
    };
    for (const auto& c : cases) {
        // The same entry text is used twice, once inside the module and once directly below the
        // device, so the two results can differ only through their place in the model.
        const std::string entry = element("Entry", body(kEntryKeys, {{"index", fmt::format("\"{}\"", c.index)}}));
        // The entry text contains braces of its own, which is why it goes in as an argument: fmt
        // interprets braces in the format string, not in the arguments.
        const std::string module =
            element("Module", fmt::format(R"("slotNumber": {}, "children": [{}])", c.slot, entry));
        const auto tree = loadModel(busWithDevice(fmt::format(
            R"("position": 1, "slotIndexIncrement": {}, "children": [{}, {}])", c.increment, module, entry)));
        // Entries are numbered in document order. The module is the device's first child, so its
        // entry is 0 and the device's own entry is 1; swapping the children would swap the two.
        const auto& moduleEntry = tree->nth<ethercat::Entry>(0);
        const auto& deviceEntry = tree->nth<ethercat::Entry>(1);
        EXPECT_EQ(moduleEntry.effectiveIndex, c.effectiveIndex) << c.index << " slot " << c.slot;
        // The shift is stored separately, so the configured index stays readable as it was
        // written.
        EXPECT_EQ(moduleEntry.index, ethercat::parseObjectIndex(c.index));
        EXPECT_EQ(deviceEntry.effectiveIndex, 0) << "a device's own entry keeps no offset";
    }
}

TEST(EntryConfiguration, AcceptedValues)
{
    using Direction = ethercat::Entry::Direction;
    // The buffer address holds a byte offset in hex and a bit after the dot: "0x0012.7" is byte
    // 0x12, bit 7. Hex digits may be lower case, as 0x1a00 shows. That row also needs its
    // direction, since neither sync manager 3 nor the index would make it an output. 8 is the
    // highest sync manager and 255 the highest sub index, and 0.9 is cut to 0.
    const struct {
        Keys changes;
        std::uint16_t syncManager;
        std::uint16_t byteOffset;
        std::uint16_t bitOffset;
        std::uint16_t index;
        std::uint16_t subIndex;
        const char* dataType;
        Direction direction;
    } cases[] = {
        {{}, 3, 0, 0, 0x6000, 1, "BOOLEAN", Direction::None},
        {{{"syncManager", "8"}, {"direction", R"("input")"}}, 8, 0, 0, 0x6000, 1, "BOOLEAN", Direction::Input},
        {{{"bufferAddress", R"("0x0012.7")"}, {"subIndex", "255"}}, 3, 0x12, 7, 0x6000, 255, "BOOLEAN",
         Direction::None},
        {{{"bufferAddress", R"("0xFFFF.0")"}, {"index", R"("0x1a00")"}, {"direction", R"("output")"}}, 3, 0xFFFF, 0,
         0x1A00, 1, "BOOLEAN", Direction::Output},
        {{{"dataType", R"("REAL32")"}, {"subIndex", "0"}, {"syncManager", "0.9"}}, 0, 0, 0, 0x6000, 0, "REAL32",
         Direction::None},
    };
    for (const auto& c : cases) {
        const auto tree = loadModel(busWithEntry(c.changes));
        const auto& entry = tree->nth<ethercat::Entry>(0);
        // The complete body serves as the failure label, because the table row itself only lists
        // the differences from the defaults.
        const std::string what = body(kEntryKeys, c.changes);
        EXPECT_EQ(entry.syncManager, c.syncManager) << what;
        EXPECT_EQ(entry.byteOffset, c.byteOffset) << what;
        EXPECT_EQ(entry.bitOffset, c.bitOffset) << what;
        EXPECT_EQ(entry.index, c.index) << what;
        EXPECT_EQ(entry.subIndex, c.subIndex) << what;
        EXPECT_EQ(entry.dataType, c.dataType) << what;
        EXPECT_EQ(entry.direction, c.direction) << what;
        // These entries sit directly below a device, so the effective index stays 0 whatever the
        // configured index is.
        EXPECT_EQ(entry.effectiveIndex, 0) << what;
        EXPECT_NE(entry.handler, nullptr) << what;
    }
}

TEST(EntryConfiguration, RejectedValues)
{
    // The rows in this table are all about a single member, so the path is the entry's with the
    // key added.
    const auto at = [](const char* key) { return kEntryPath + "." + key; };
    // For the buffer address, the bit must not exceed 7, the prefix must be a lower-case 0x, and
    // the byte part must fit 16 bits, so 0x10000.0 fails. An index needs the prefix as well:
    // "6000" is refused. Data types and directions are compared with their case, which rules out
    // "Byte" and "Input". 256 as sub index is refused by the entry, 65536 already by the number
    // conversion.
    expectRejections({
        {busWithEntry({{"syncManager", "9"}}), "invalid sync manager of the entry (It should be between 0- 8)",
         at("syncManager")},
        {busWithEntry({{"syncManager", "-1"}}), "number -1 is out of range", at("syncManager")},
        {busWithEntry({{"bufferAddress", R"("")"}}), "empty buffer address of the entry", at("bufferAddress")},
        {busWithEntry({{"bufferAddress", R"("0x12.8")"}}), "invalid buffer address of the entry",
         at("bufferAddress")},
        {busWithEntry({{"bufferAddress", R"("0X12.3")"}}), "invalid buffer address of the entry",
         at("bufferAddress")},
        {busWithEntry({{"bufferAddress", R"("0x10000.0")"}}), "invalid buffer address of the entry",
         at("bufferAddress")},
        {busWithEntry({{"index", R"("")"}}), "empty index of EtherCAT CoE entry", at("index")},
        {busWithEntry({{"index", R"("6000")"}}), "invalid index of EtherCAT CoE entry", at("index")},
        {busWithEntry({{"index", R"("0x10000")"}}), "invalid index of EtherCAT CoE entry", at("index")},
        {busWithEntry({{"subIndex", "256"}}), "invalid sub index of the entry, it should be less than 255",
         at("subIndex")},
        {busWithEntry({{"subIndex", "65536"}}), "number 65536 is out of range", at("subIndex")},
        {busWithEntry({{"dataType", R"("")"}}), "empty data type of the entry", at("dataType")},
        {busWithEntry({{"dataType", R"("Byte")"}}), R"(invalid data type "Byte")", at("dataType")},
        {busWithEntry({{"dataType", R"("VISIBLE_STR")"}}), R"(invalid data type "VISIBLE_STR")", at("dataType")},
        {busWithEntry({{"direction", R"("")"}}), "empty direction of the entry", at("direction")},
        {busWithEntry({{"direction", R"("Input")"}}), R"(invalid direction "Input": must be "input" or "output")",
         at("direction")},
        {busWithEntry({{"direction", R"("in")"}}), R"(invalid direction "in": must be "input" or "output")",
         at("direction")},
        {busWithEntry({{"bitOffset", "1"}}), R"(unknown parameter "bitOffset")", at("bitOffset")},
        {busWithEntry({{"index", "24576"}}), "expected a string, found a number", at("index")},
        {busWithEntry({{"bufferAddress", "0.0"}}), "expected a string, found a number", at("bufferAddress")},
        {busWithEntry({{"subIndex", R"("1")"}}), "expected a number, found a string", at("subIndex")},
        {busWithEntry({{"dataType", "null"}}), "expected a string, found null", at("dataType")},
        {busWithEntry({{"direction", "{}"}}), "expected a string, found an object", at("direction")},
        // Checks run in document order: the first bad member wins.
        {busWithEntry({{"syncManager", "9"}, {"bogus", "1"}}),
         "invalid sync manager of the entry (It should be between 0- 8)", at("syncManager")},
    });
}

TEST(EntryConfiguration, FinalChecksReportTheFirstMissingKey)
{
    // The required keys are checked in a fixed order once the members are read: sync manager,
    // buffer address, index, sub index, data type. Each row removes a key along with some that are
    // checked later, and only the first may be reported. The first row removes all five and must
    // still name the sync manager.
    const struct {
        Keys removed;
        const char* message;
    } cases[] = {
        {{{"syncManager", ""}, {"bufferAddress", ""}, {"index", ""}, {"subIndex", ""}, {"dataType", ""}},
         "missing sync manager for the entry"},
        {{{"syncManager", ""}, {"dataType", ""}}, "missing sync manager for the entry"},
        {{{"bufferAddress", ""}, {"index", ""}}, "calculation error of bitOffset of the entry is invalid"},
        {{{"bufferAddress", ""}}, "calculation error of bitOffset of the entry is invalid"},
        {{{"index", ""}, {"subIndex", ""}, {"dataType", ""}}, "missing index of the entry"},
        {{{"subIndex", ""}, {"dataType", ""}}, "missing sub index of the entry"},
        {{{"dataType", ""}}, "missing data type of the entry"},
    };
    for (const auto& c : cases) {
        const auto error = loadError(busWithEntry(c.removed));
        EXPECT_EQ(error.message, c.message) << body(kEntryKeys, c.removed);
        // A missing key has no place of its own in the document, so the error points at the entry.
        EXPECT_EQ(error.path, kEntryPath);
    }
}

TEST(EntryConfiguration, AccessModePrecedence)
{
    using ethercat::AccessMode;
    // An empty optional marks the rows that must fail to load.
    const std::optional<AccessMode> kInvalid;
    // The direction decides first: "input" gives kRead even with sync manager 2 and index 0x7000.
    // Without it, sync manager 3 means kRead and 2 means kReadWrite, whatever the index says; 3
    // with 0x7010 is still kRead. For the other sync managers in the table the index decides:
    // 0x6000 and 0x6FFF read, 0x7010 and 0x7FFF read and write. 0x5FFF and 0x8000 lie just outside
    // these ranges and leave the access undecided, which is an error.
    const struct {
        const char* direction;
        const char* syncManager;
        const char* index;
        std::optional<AccessMode> mode;
    } cases[] = {
        {R"("input")", "2", "0x7000", AccessMode::kRead},
        {R"("output")", "3", "0x6000", AccessMode::kReadWrite},
        {R"("output")", "0", "0x1A00", AccessMode::kReadWrite},
        {"", "3", "0x7010", AccessMode::kRead},
        {"", "2", "0x6010", AccessMode::kReadWrite},
        {"", "0", "0x6000", AccessMode::kRead},
        {"", "4", "0x6FFF", AccessMode::kRead},
        {"", "0", "0x7010", AccessMode::kReadWrite},
        {"", "8", "0x7FFF", AccessMode::kReadWrite},
        {"", "0", "0x1A00", kInvalid},
        {"", "1", "0x5FFF", kInvalid},
        {"", "0", "0x8000", kInvalid},
    };
    for (const auto& c : cases) {
        // An empty direction is passed on to body(), which drops the member, so these rows test an
        // absent direction and not an empty one.
        const auto model = busWithEntry({{"direction", c.direction}, {"syncManager", c.syncManager},
            {"index", fmt::format("\"{}\"", c.index)}});
        if (c.mode) {
            EXPECT_EQ(loadModel(model)->nth<ethercat::Entry>(0).accessMode(), *c.mode) << model;
        } else {
            const auto error = loadError(model);
            EXPECT_EQ(error.message,
                "invalid IO point direction. Please add direction configuration parameter to the IOPoint. Also, "
                "check index or Sync Manager value")
                << model;
            // The mode results from several members together, so the error is placed on the entry
            // and not on one of them.
            EXPECT_EQ(error.path, kEntryPath);
        }
    }
}

TEST(EntryConfiguration, ModuleOffsetDoesNotDecideAccess)
{
    // 0x5FF0 + 2 * 0x10 lies in the input range, but the configured index decides.
    const std::string entry = element("Entry", body(kEntryKeys, {{"syncManager", "0"}, {"index", R"("0x5FF0")"}}));
    // Sync manager 0 leaves the decision to the index. The module's slot 2 and the increment of 16
    // supply the shift that must have no effect on it.
    const auto model = busWithDevice(R"("position": 1, "slotIndexIncrement": 16, "children": [)" +
                                     element("Module", R"("slotNumber": 2, "children": [)" + entry + "]") + "]");
    // The entry is one level deeper than kEntryPath, so its path is built from the module's.
    expectRejections({{model,
        "invalid IO point direction. Please add direction configuration parameter to the IOPoint. Also, "
        "check index or Sync Manager value",
        kModulePath + R"(.children[0]["@Skill.CoE.Entry"])"}});
}

} // namespace

namespace {

TEST(ExampleModels, ModularStationLoads)
{
    // The path is relative, so the test has to be started from the directory that contains
    // examples.
    const auto root = quelto::utils::json::decoder::parseFile("examples/models/coe-modules.json");
    quelto::config::Context context;
    const auto tree = quelto::host::ElementTree::build(root, context);
    // Elements are looked up by their names joined with dots, starting at the station.
    const auto* status = tree->find("Station1.Coupler.Status");
    const auto* channel = tree->find("Station1.Coupler.AnalogIn.Channel1");
    const auto* output = tree->find("Station1.Coupler.DigitalOut.Output1");
    // The pointers are dereferenced below, so a name that is not found must end the test here.
    ASSERT_TRUE(status && channel && output);
    // Status hangs directly below the coupler and keeps 0, while the entries below the two modules
    // get shifted indexes.
    EXPECT_EQ(dynamic_cast<ethercat::Entry&>(*status->element).effectiveIndex, 0);
    EXPECT_EQ(dynamic_cast<ethercat::Entry&>(*channel->element).effectiveIndex, 0x6010);
    EXPECT_EQ(dynamic_cast<ethercat::Entry&>(*output->element).effectiveIndex, 0x7020);
    EXPECT_EQ(dynamic_cast<ethercat::Entry&>(*output->element).accessMode(), ethercat::AccessMode::kReadWrite);
    // The cast to a reference also checks the type: if the station were not a Bus, it would throw
    // std::bad_cast and fail the test.
    const auto& bus = dynamic_cast<ethercat::Bus&>(*tree->find("Station1")->element);
    EXPECT_EQ(bus.dcSyncMode, ethercat::SynchronizationMode::DcSync);
    EXPECT_EQ(bus.delayOffset.count(), 250000);
    EXPECT_EQ(bus.stateChangeAttempts, 10u);
}

} // namespace
