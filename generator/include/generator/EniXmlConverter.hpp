#pragma once

// Offline converter: builds the bus, its devices and their process-data
// entries from an ENI file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "generator/ModelGenerator.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

// One slave's area of the process image in one direction, with the running
// layout of its entries.
struct ProcessDataArea {
    std::string slaveName;
    std::optional<std::uint32_t> bitStart;
    std::string areaName;
    std::optional<std::string> previousKey;
    std::int32_t entryOffset = 0;
    std::int32_t nextOffset = 0;
    // The previous named entry was a member of a structured variable.
    bool previousWasStructMember = false;
};

struct ProcessImageVariable {
    std::optional<std::uint32_t> bitOffs;
    std::string key;
    bool isStructMember = false;
};

class EniXmlConverter : public AbstractConverter {
public:
    using AbstractConverter::AbstractConverter;
    Json::Value convert() override;

private:
    void convertSlaves();
    void convertPdos(const pugi::xml_node& slave, const char* pdoElement, const char* direction,
                     const char* areaName, Json::Value& device);
    ProcessDataArea readProcessDataArea(const pugi::xml_node& slave, const char* direction, const char* areaName);
    ProcessImageVariable findProcessImageBitOffset(const pugi::xml_node& entry, const std::string& slaveName,
                                                   const std::string& pdoName, const std::string& entryName,
                                                   const std::string& areaName);
    const std::unordered_map<std::string, std::vector<pugi::xml_node>>& processImage(const std::string& areaName);

    pugi::xml_document document;
    Json::Value bus;
    // Variables of each process-image area by name, built on first use.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<pugi::xml_node>>> variables;
};

// "#x" or "0x" prefix: hexadecimal; otherwise decimal, both by strtol's rules.
// Raises std::invalid_argument "invalid stoi argument" or std::out_of_range
// "stoi argument out of range".
std::int32_t parseInteger(std::string_view text);

std::optional<std::string> readOptionalString(const pugi::xml_node& node, const char* query);
std::optional<std::uint32_t> readOptionalUInt(const pugi::xml_node& node, const char* query);
std::string readRequiredString(const pugi::xml_node& node, const char* query);
std::uint32_t readRequiredUInt(const pugi::xml_node& node, const char* query);

// The model's name of an ENI data type; empty when it has none.
std::string_view mapEniDataType(std::string_view eniType);

std::string makeEntryName(const std::string& pdoName, const pugi::xml_node& entry, bool severalEntries);

}  // namespace quelto::plugins::ethercat::modelFileGenerator
