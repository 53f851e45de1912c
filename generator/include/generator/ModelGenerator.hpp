#pragma once

// One generator run: read the template, build the bus with the converter of
// the configured mode, put it at the bus placeholder and write the model.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <json/json.h>

#include "generator/CommandLine.hpp"
#include "generator/PrimaryKey.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

class AbstractConverter {
public:
    explicit AbstractConverter(RunConfiguration configuration) : configuration(std::move(configuration)) {}
    virtual ~AbstractConverter() = default;
    // {"@Skill.CoE.Bus": bus}
    virtual Json::Value convert() = 0;

protected:
    RunConfiguration configuration;
};

}  // namespace quelto::plugins::ethercat::modelFileGenerator

class IcQueltoModel {
public:
    virtual ~IcQueltoModel() = default;
};

struct BusInsertionPoint {
    std::reference_wrapper<Json::Value> childrenArray;
    std::uint32_t elementIndex;
};

// Depth-first search of the template's "@Group" tree for "#CoE.Bus:<name>".
class QueltoJson : public IcQueltoModel {
public:
    explicit QueltoJson(Json::Value& root) : root(root) {}

    std::optional<BusInsertionPoint> findBusInsertionPoint(std::string_view busName);

private:
    bool walkChildren(Json::Value& node, const std::optional<PrimaryKey>& parentKey);
    static void wrapStringInArray(Json::Value& node, const char* memberName);

    Json::Value& root;
    std::string busPlaceholder;
    std::optional<BusInsertionPoint> insertionPoint;
};

class ModelGenerator {
public:
    explicit ModelGenerator(RunConfiguration configuration) : configuration(std::move(configuration)) {}

    void generate();

private:
    void readInputModel();
    void writeOutputModel();

    RunConfiguration configuration;
    Json::Value model;
};
