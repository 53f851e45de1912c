#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "SimulatedBus.hpp"
#include "TestFiles.hpp"
#include "quelto/host/Console.hpp"
#include "quelto/host/ElementTree.hpp"
#include "quelto/host/PluginLibrary.hpp"

namespace {

// A model file loaded through the host with the driver.
struct LoadedModel {
    explicit LoadedModel(const std::string& model)
        : context(model), tree(quelto::host::ElementTree::build(quelto::utils::json::decoder::parseFile(model), context)) {}
    // Elements by type.
    std::map<std::string, int> types() const {
        std::map<std::string, int> counts;
        for (const auto& node : tree->nodes()) ++counts[node->type];
        return counts;
    }
    const quelto::host::PluginLibrary driver{QUELTO_DRIVER_PLUGIN};
    quelto::config::Context context;
    const std::unique_ptr<quelto::host::ElementTree> tree;
};

// The model generated from this ENI file into the example template.
std::string generateOffline(const generatorTest::TempDir& dir, const std::string& eni) {
    const std::string model = dir.path("model.json");
    generatorTest::generate({"-b", "eth0", "-i", "examples/templates/model-template.json", "-e", eni, "-o", model});
    return model;
}

}  // namespace

// A model generated from the ENI line loads through the host with the driver.
TEST(GeneratedModel, LoadsWithTheDriver) {
    generatorTest::TempDir dir;
    const LoadedModel loaded(generateOffline(dir, "tests/fixtures/generator/line.xml"));
    const auto& tree = loaded.tree;
    EXPECT_EQ(loaded.types(), (std::map<std::string, int>{{"@Group", 1},
                                                          {"@Skill.CoE.Bus", 1},
                                                          {"@Skill.CoE.Device", 5},
                                                          {"@Skill.CoE.Entry", 13}}));
    const auto* entry = tree->find("Hall 1.Line1.Drive.[RxPDO 1.Target velocity]");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, "@Skill.CoE.Entry");
}

// A line as configuration tools write it: the alternative PDOs without a sync
// manager add nothing, and the entries of one-entry PDOs of one name share
// their path; writes reach them by UUID.
TEST(GeneratedModel, ToolWrittenLineLoadsWithRepeatedPaths) {
    generatorTest::TempDir dir;
    const LoadedModel loaded(generateOffline(dir, "tests/fixtures/generator/tool-line.xml"));
    const auto& tree = loaded.tree;
    std::map<std::string, std::size_t> entries;
    for (const auto& node : tree->nodes())
        if (node->type == "@Skill.CoE.Entry") entries[node->path] = tree->withPath(node->path).size();
    EXPECT_EQ(entries, (std::map<std::string, std::size_t>{{"Hall 1.Line1.Drive.Inputs", 2},
                                                           {"Hall 1.Line1.Drive.Outputs", 2},
                                                           {"Hall 1.Line1.IO.Channel 1", 2},
                                                           {"Hall 1.Line1.IO.Channel 2", 1}}));

    quelto::host::Console console(*tree, false);
    const auto answer = [&](const std::string& line) {
        std::ostringstream out;
        console.execute(line, out);
        return out.str();
    };
    const auto& outputs = tree->withPath("Hall 1.Line1.Drive.Outputs");
    const std::string first(outputs[0]->uuid.toString().view());
    const std::string second(outputs[1]->uuid.toString().view());
    EXPECT_EQ(answer("Hall 1.Line1.Drive.Outputs = 1"),
              "write Hall 1.Line1.Drive.Outputs: 2 elements have that path; write to one by its UUID: " + first + ", " +
                  second + "\n");
    // Whether the driver takes the value is its own matter; the write reaches the entry.
    const std::string byUuid = answer(second + " = 1");
    EXPECT_TRUE(byUuid.starts_with("write " + second + ": ")) << byUuid;
    EXPECT_EQ(byUuid.find("elements have that path"), std::string::npos) << byUuid;
    EXPECT_EQ(byUuid.find("no element"), std::string::npos) << byUuid;
}

// A model generated from the simulated catalogue line loads as well, every
// device and entry with it.
TEST(GeneratedModel, OnlineModelLoadsWithTheDriver) {
    generatorTest::TempDir dir;
    const std::string model = dir.path("model.json");
    const simulatedBus::Line line(simulatedBus::kCatalogue);
    generatorTest::generate({"-b", line.interface, "-m", "online", "-n", "Line1", "-i",
                             "examples/templates/model-template.json", "-o", model});

    const LoadedModel loaded(model);
    EXPECT_EQ(loaded.types(), (std::map<std::string, int>{{"@Group", 1},
                                                          {"@Skill.CoE.Bus", 1},
                                                          {"@Skill.CoE.Device", 11},
                                                          {"@Skill.CoE.Entry", 44}}));
    EXPECT_NE(loaded.tree->find("Hall 1.Line1.Two input areas.Input double word"), nullptr);
}
