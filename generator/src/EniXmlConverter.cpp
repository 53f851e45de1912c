/*
 * Turns an ENI file, the XML description of an EtherCAT network, into a JSON bus object with its
 * devices and their process-data entries. convert() loads the XML into document and fills bus;
 * convertSlaves() adds the devices and runs convertPdos() once for inputs and once for outputs. An
 * entry's address comes from the process-image variable that matches its name, made relative to
 * the slave's own area by placeEntry(). The order of entries matters, since members of a
 * structured variable are laid out one after another through state kept in ProcessDataArea. The
 * document must be loaded first, because the process-image index holds nodes of it.
 */
#include "generator/EniXmlConverter.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "generator/AppException.hpp"
#include "generator/PrimaryKey.hpp"
#include "quelto/utils/core/ReadFile.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

namespace {

namespace EniXmlNames {
constexpr std::string_view kRoot = "EtherCATConfig";
// The largest ENI file read: well above a large line's, converted in about a second.
constexpr std::size_t kMaxEniFileBytes = std::size_t{64} << 20;
constexpr const char* kMasterName = "/EtherCATConfig/Config/Master/Info/Name";
constexpr const char* kSlaves = "/EtherCATConfig/Config/Slave";
// The %s is filled by formatPrintf with the area name, Inputs or Outputs.
constexpr const char* kProcessImageVariables = "/EtherCATConfig/Config/ProcessImage/%s/Variable";
constexpr const char* kPhysAddr = "Info/PhysAddr";
constexpr const char* kSlaveName = "Info/Name";
// The %s is Recv or Send as seen from the master: what a slave transmits in a TxPdo, the master
// receives.
constexpr const char* kBitStart = "ProcessData/%s/BitStart";
constexpr const char* kPdos = "ProcessData/%s";
constexpr const char* kName = "Name";
constexpr const char* kEntry = "Entry";
constexpr const char* kIndex = "Index";
constexpr const char* kSubIndex = "SubIndex";
constexpr const char* kDataType = "DataType";
constexpr const char* kBitLen = "BitLen";
constexpr const char* kBitOffs = "BitOffs";
constexpr const char* kSm = "Sm";
// Parts a structured variable from its member: Status__Ready is the member Ready of the variable
// Status.
constexpr std::string_view kStructSeparator = "__";
}  // namespace EniXmlNames

using namespace EniXmlNames;

// The string is copied while the object returned by toString() still exists; a bare view would
// outlive it.
std::string newUuidText() { return std::string(quelto::utils::core::Uuid::create().toString().view()); }

// Signed 32-bit arithmetic that wraps instead of overflowing.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    // Unsigned addition wraps by definition where signed overflow is undefined: 2147483647 + 1
    // gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
// The difference of two unsigned offsets as a signed number: 200 - 208 gives -8, so an offset
// before the start of the area stays recognisable.
std::int32_t wrappingSub(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

// Both views refer to string literals, so mapEniDataType() can hand out the model name without
// copying it.
struct DataTypeName {
    std::string_view eni;
    std::string_view model;
};

// Searched by exact name. Two ENI names may share a model name, as BOOL and BIT both become
// BOOLEAN, while BIT1 to BIT7 keep their width.
constexpr DataTypeName kDataTypes[] = {
    {"BYTE", "BYTE"},         {"SINT", "INTEGER8"},     {"USINT", "UNSIGNED8"},   {"INT", "INTEGER16"},
    {"UINT", "UNSIGNED16"},   {"INT24", "INTEGER24"},   {"UINT24", "UNSIGNED24"}, {"DINT", "INTEGER32"},
    {"UDINT", "UNSIGNED32"},  {"LINT", "INTEGER64"},    {"ULINT", "UNSIGNED64"},  {"INT40", "INTEGER40"},
    {"UINT40", "UNSIGNED40"}, {"INT48", "INTEGER48"},   {"UINT48", "UNSIGNED48"}, {"INT56", "INTEGER56"},
    {"UINT56", "UNSIGNED56"}, {"REAL", "REAL32"},       {"LREAL", "REAL64"},      {"BOOL", "BOOLEAN"},
    {"BIT", "BOOLEAN"},       {"BIT1", "BIT1"},         {"BIT2", "BIT2"},         {"BIT3", "BIT3"},
    {"BIT4", "BIT4"},         {"BIT5", "BIT5"},         {"BIT6", "BIT6"},         {"BIT7", "BIT7"},
};

}  // namespace

// Reads decimal text, or hexadecimal after "#x" or "0x": "#x1A" gives 26. Leading zeros do not
// mean octal, so "010" gives 10. Throws std::invalid_argument when there are no digits and
// std::out_of_range when the value does not fit 32 signed bits, which includes "#xFFFFFFFF".
std::int32_t parseInteger(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && (text.starts_with("#x") || text.starts_with("0x"))) {
        base = 16;
        text.remove_prefix(2);
    }
    // strtol needs a terminated string, which a view does not promise.
    const std::string digits(text);
    char* end = nullptr;
    // strtol sets errno only on overflow and leaves it alone on success, so an old ERANGE would
    // otherwise be taken for this call's.
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, base);
    // An end pointer that has not moved means that no digit was found, as for "#x" alone. Text
    // after the digits is not looked at: "12 bits" gives 12.
    if (end == digits.c_str()) throw std::invalid_argument("invalid stoi argument");
    // Where long has 64 bits, strtol accepts values far beyond 32 bits, so the range is checked as
    // well as errno.
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi argument out of range");
    return static_cast<std::int32_t>(value);
}

// Takes the text of the first node that the query selects. A node that is missing and one that is
// empty give the same result, nullopt, because pugixml's null nodes answer with the default text.
std::optional<std::string> readOptionalString(const pugi::xml_node& node, const char* query) {
    std::string text = node.select_node(query).node().text().as_string("");
    if (text.empty()) return std::nullopt;
    return text;
}

// Returns nullopt only for missing or empty text; text that is not a number throws from
// parseInteger(). A negative number wraps, so "-1" becomes 4294967295.
std::optional<std::uint32_t> readOptionalUInt(const pugi::xml_node& node, const char* query) {
    const auto text = readOptionalString(node, query);
    if (!text) return std::nullopt;
    return static_cast<std::uint32_t>(parseInteger(*text));
}

namespace {

// Never returns, which lets the callers use their optional right after the check.
[[noreturn]] void throwQueryFailed(const pugi::xml_node& node, const char* query) {
    throw XmlException(concatToString("XPath query '", query, "' failed on the XML node '", node.name(), "'"));
}

}  // namespace

std::string readRequiredString(const pugi::xml_node& node, const char* query) {
    auto text = readOptionalString(node, query);
    if (!text) throwQueryFailed(node, query);
    // The text is moved out of the local optional, which a plain return of *text would copy.
    return std::move(*text);
}

// Missing or empty text throws XmlException, while malformed or too large numbers keep the
// standard exceptions of parseInteger().
std::uint32_t readRequiredUInt(const pugi::xml_node& node, const char* query) {
    const auto value = readOptionalUInt(node, query);
    if (!value) throwQueryFailed(node, query);
    return *value;
}

std::string_view mapEniDataType(std::string_view eniType) {
    for (const auto& type : kDataTypes)
        if (type.eni == eniType) return type.model;
    // An empty view stands for an unknown type; no row of the table has an empty model name, so
    // callers can test with empty().
    return {};
}

// A PDO with one entry lends it its own name; with several, each entry's name is added below the
// PDO's to tell them apart.
std::string makeEntryName(const std::string& pdoName, const pugi::xml_node& entry, bool severalEntries) {
    const PrimaryKey pdoKey(pdoName);
    if (!severalEntries) return pdoName;
    const std::string entryName = readRequiredString(entry, kName);
    return makeSingleId(pdoKey.child(entryName).text());
}

// Throws XmlException if the file is too large, cannot be read, is not well-formed or has another
// root element. The bus is assembled in a member so that convertSlaves() can append to it, and is
// moved into the result at the end.
Json::Value EniXmlConverter::convert() {
    pugi::xml_parse_result loaded;
    std::string text;
    try {
        text = quelto::utils::core::readWholeFile(configuration.eniFile(), kMaxEniFileBytes);
        // load_buffer parses a copy of the text, so the nodes stay valid after text is gone.
        loaded = document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    } catch (const quelto::utils::core::FileTooLarge& error) {
        throw XmlException(fmt::format("ENI file {} is {}", configuration.eniFile(), error.what()));
    } catch (const std::system_error& error) {
        // Only the status is set here; the check below turns its description into the exception's
        // message. A directory (EISDIR) is reported as an I/O error, other system errors as a file
        // that was not found.
        const bool opened = error.code().value() == EISDIR;
        loaded.status = opened ? pugi::status_io_error : pugi::status_file_not_found;
    }
    if (loaded.status != pugi::status_ok) throw XmlException(loaded.description());
    // XPath queries on a foreign XML file would merely select nothing, so without this check the
    // result could be a bus without devices instead of an error.
    if (const std::string_view root = document.document_element().name(); root != kRoot)
        throw XmlException(concatToString("The root element of the ENI file is '", root, "', not '", kRoot, "'"));

    // A configured name wins, and the file's master name is then not read at all, so it may be
    // missing.
    const std::string busName =
        configuration.busName().empty() ? readRequiredString(document, kMasterName) : configuration.busName();
    bus = Json::Value(Json::objectValue);
    bus["UUID"] = newUuidText();
    bus["name"] = busName;
    bus["interface"] = configuration.busInterface();
    convertSlaves();

    Json::Value result(Json::objectValue);
    result["@Skill.CoE.Bus"] = std::move(bus);
    return result;
}

// Appends one device for each slave element with a usable station address. The children array
// comes into being with the first append, so a bus without devices has no such member.
void EniXmlConverter::convertSlaves() {
    for (const pugi::xpath_node& selected : document.select_nodes(kSlaves)) {
        const pugi::xml_node slave = selected.node();
        // No usable station address: not a device of the bus (absence is told
        // without an exception, so that many such elements cost little).
        std::optional<std::uint32_t> physAddr;
        // Text that is not a number, or is out of range, leaves physAddr empty, and the slave is
        // skipped just like one without an address.
        try {
            physAddr = readOptionalUInt(slave, kPhysAddr);
        } catch (const std::exception&) {
        }
        if (!physAddr) continue;
        Json::Value device(Json::objectValue);
        device["name"] = readRequiredString(slave, kSlaveName);
        device["UUID"] = newUuidText();
        // Station address 1001 gives position 1. The subtraction is unsigned and wraps, so the
        // cast turns address 999 into -1.
        device["position"] = Json::Int(static_cast<std::int32_t>(*physAddr - 1000u));
        device["slotIndexIncrement"] = 1;
        // Set up front so that a device without any written entry still has an empty array.
        device["children"] = Json::Value(Json::arrayValue);
        // Each call starts with a fresh ProcessDataArea, so the layout of the inputs has no effect
        // on that of the outputs. The three names must fit together: TxPdo with Recv and Inputs,
        // RxPdo with Send and Outputs.
        convertPdos(slave, "TxPdo", "Recv", "Inputs", device);
        convertPdos(slave, "RxPdo", "Send", "Outputs", device);

        Json::Value element(Json::objectValue);
        element["@Skill.CoE.Device"] = std::move(device);
        bus["children"].append(std::move(element));
    }
}

// Collects what stays the same for one slave and direction; the running layout fields are filled
// later by placeEntry() and convertPdos().
ProcessDataArea EniXmlConverter::readProcessDataArea(const pugi::xml_node& slave, const char* direction,
                                                     const char* areaName) {
    ProcessDataArea area;
    area.slaveName = readRequiredString(slave, kSlaveName);
    // May stay empty: a slave without process data in this direction has no BitStart, and
    // placeEntry() complains only once an entry needs it.
    area.bitStart = readOptionalUInt(slave, formatPrintf(kBitStart, direction).c_str());
    area.areaName = areaName;
    return area;
}

namespace {

// Where the entry lies in its slave's area: a plain entry at its variable's
// offset; members of a structured variable one after another from the
// variable's offset, each power-of-two member of 8 bits or more aligned to
// its own size.
void placeEntry(ProcessDataArea& area, const ProcessImageVariable& variable, std::uint32_t bitLength) {
    if (!area.bitStart) throw XmlException(concatToString("XML slave node '", area.slaveName, "' has no bit start data"));
    // Both offsets count bits from the start of the whole image: a variable at bit 224 in an area
    // starting at bit 208 lies at bit 16 of the area.
    const std::int32_t fromImage = wrappingSub(*variable.bitOffs, *area.bitStart);
    const auto length = static_cast<std::int32_t>(bitLength);
    // A plain entry keeps the offset of its variable, without alignment and without a check of its
    // length.
    if (!variable.isStructMember) {
        area.entryOffset = fromImage;
        area.nextOffset = wrappingAdd(fromImage, length);
        return;
    }
    // Only the first member of a structured variable starts at the variable's offset. The next
    // ones have the same key and continue where the one before ended.
    std::int32_t start = area.previousKey && *area.previousKey == variable.key ? area.nextOffset : fromImage;
    // Must come before the modulo below, which would divide by zero for a length of 0.
    if (length < 1) throw AppException("The bit length of the data type is less than or equal to zero");
    // A power of two has a single bit set, so length & (length - 1) is 0 for 8, 16, 32 and 64 but
    // not for 24. Single bits and odd sizes are packed without alignment.
    if (length >= 8 && (length & (length - 1)) == 0) {
        const std::int32_t remainder = start % length;
        // Rounds up to the next multiple: after an 8-bit member at bit 16, a 16-bit member would
        // start at 24; the remainder is 8, so it starts at 24 - 8 + 16 = 32 and the next member at
        // 48.
        if (remainder != 0) start = wrappingAdd(start - remainder, length);
    }
    area.entryOffset = start;
    area.nextOffset = wrappingAdd(start, length);
}

}  // namespace

// Walks the PDOs of one direction in the order of the file and appends the entries that have a
// place in the process image, a data type and a sync manager. Entries that are left out still move
// the layout on, so the skip conditions must stay behind placeEntry().
void EniXmlConverter::convertPdos(const pugi::xml_node& slave, const char* pdoElement, const char* direction,
                                  const char* areaName, Json::Value& device) {
    // Shared by the slave's PDOs of this direction, not renewed for each PDO. The PDO name is part
    // of the variable key, which keeps their structures apart.
    ProcessDataArea area = readProcessDataArea(slave, direction, areaName);
    for (const pugi::xpath_node& selectedPdo : slave.select_nodes(formatPrintf(kPdos, pdoElement).c_str())) {
        const pugi::xml_node pdo = selectedPdo.node();
        const std::string pdoName = readRequiredString(pdo, kName);
        // An alternative PDO that no sync manager holds: its entries only take
        // their part in the layout.
        const pugi::xml_attribute sm = pdo.attribute(kSm);
        const pugi::xpath_node_set entries = pdo.select_nodes(kEntry);
        // Nameless gaps count too: a PDO with one real entry and one gap already uses the combined
        // names.
        const bool severalEntries = entries.size() > 1;
        for (const pugi::xpath_node& selectedEntry : entries) {
            const pugi::xml_node entry = selectedEntry.node();
            const auto optionalName = readOptionalString(entry, kName);
            // Only an entry with neither name nor data type is a gap. One with a data type but no
            // name goes on and fails at the required name below.
            if (!optionalName && !readOptionalString(entry, kDataType)) {
                // A gap between real entries; inside a structured variable
                // the members after it start behind its bits.
                const auto gap = readOptionalUInt(entry, kBitLen);
                // After a member that ended at bit 20, a gap of 4 bits lets the next one start
                // from bit 24. Plain entries need no such step, as they take their offset from the
                // image.
                if (gap && area.previousWasStructMember)
                    area.nextOffset = wrappingAdd(area.nextOffset, static_cast<std::int32_t>(*gap));
                continue;
            }
            const std::string entryName = readRequiredString(entry, kName);
            const std::uint32_t bitLength = readRequiredUInt(entry, kBitLen);
            const auto dataType = readOptionalString(entry, kDataType);
            const ProcessImageVariable variable =
                findProcessImageBitOffset(entry, area.slaveName, pdoName, entryName, area.areaName);
            if (variable.bitOffs) placeEntry(area, variable, bitLength);
            // Recorded after placeEntry(), which compares the current key with that of the entry
            // before.
            area.previousKey = variable.key;
            area.previousWasStructMember = variable.isStructMember;
            // The layout is up to date at this point, so the entry can be left out without
            // shifting the members that follow it.
            if (!variable.bitOffs || !dataType || !sm) continue;

            const std::string eniType = readRequiredString(entry, kDataType);
            const std::string_view mapped = mapEniDataType(eniType);
            // An unknown type costs only this entry and a warning; the rest of the file is still
            // converted.
            if (mapped.empty()) {
                std::cerr << fmt::format(
                                 "WARNING: Unsupported Quelto EtherCAT data type {}. The Entry with PDO name {} will be "
                                 "skipped",
                                 eniType, pdoName)
                          << std::endl;
                continue;
            }
            // A negative offset would give a negative byte and bit in the address below. It is
            // checked only for entries that are really written.
            if (area.entryOffset < 0)
                throw XmlException(concatToString("The process-image offset of the entry '", variable.key,
                                                  "' lies before the bit start of its slave"));

            Json::Value element(Json::objectValue);
            element["UUID"] = newUuidText();
            element["name"] = makeEntryName(pdoName, entry, severalEntries);
            element["index"] = fmt::format("0x{:04X}", readRequiredUInt(entry, kIndex));
            element["subIndex"] = Json::UInt(readRequiredUInt(entry, kSubIndex));
            element["dataType"] = std::string(mapped);
            // The address is the byte in hexadecimal and the bit within it: offset 35 gives 35 / 8
            // = 4 and 35 % 8 = 3, so "0x0004.3".
            element["bufferAddress"] = fmt::format("0x{:04X}.{}", area.entryOffset / 8, area.entryOffset % 8);
            element["syncManager"] = parseInteger(sm.as_string(""));

            Json::Value wrapped(Json::objectValue);
            wrapped["@Skill.CoE.Entry"] = std::move(element);
            device["children"].append(std::move(wrapped));
        }
    }
}

// Indexes the variables of one area by name on first use and keeps the index, so that an entry
// costs one hash lookup instead of a search through the whole image.
const std::unordered_map<std::string, std::vector<pugi::xml_node>>& EniXmlConverter::processImage(
    const std::string& areaName) {
    auto [found, inserted] = variables.try_emplace(areaName);
    if (inserted) {
        const std::string query = formatPrintf(kProcessImageVariables, areaName.c_str());
        for (const pugi::xpath_node& selected : document.select_nodes(query.c_str())) {
            const pugi::xml_node variable = selected.node();
            // All nodes of a name are kept, so that a duplicate is reported only if an entry
            // refers to it. Variables without a name gather under the empty string.
            found->second[variable.child(kName).text().as_string("")].push_back(variable);
        }
    }
    return found->second;
}

// Finds the variable whose name is the key built from slave, PDO and entry name. No match leaves
// bitOffs empty, which callers take as not mapped; a name found twice, or a match without BitOffs,
// throws.
ProcessImageVariable EniXmlConverter::findProcessImageBitOffset(const pugi::xml_node& /*entry*/,
                                                                const std::string& slaveName,
                                                                const std::string& pdoName,
                                                                const std::string& entryName,
                                                                const std::string& areaName) {
    ProcessImageVariable variable;
    const std::size_t separator = entryName.find(kStructSeparator);
    variable.isStructMember = separator != std::string::npos;
    // Status__Ready looks for the variable Status. Without a separator the position is npos, and
    // substr then yields the whole name.
    const std::string_view prefix = std::string_view(entryName).substr(0, separator);
    variable.key = std::string(PrimaryKey(slaveName).child(pdoName, prefix).text());

    const auto& index = processImage(areaName);
    const auto match = index.find(variable.key);
    if (match != index.end()) {
        if (match->second.size() > 1) throwQueltoException("Non-unique variable in the process image", variable.key);
        variable.bitOffs = readRequiredUInt(match->second.front(), kBitOffs);
    }
    return variable;
}

}  // namespace quelto::plugins::ethercat::modelFileGenerator
