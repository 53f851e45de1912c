#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "SimulatedBus.hpp"
#include "TestFiles.hpp"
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

}  // namespace

// A model generated from the ENI line loads through the host with the driver.
TEST(GeneratedModel, LoadsWithTheDriver) {
    generatorTest::TempDir dir;
    const std::string model = dir.path("model.json");
    generatorTest::generate({"-b", "eth0", "-i", "examples/templates/model-template.json", "-e",
                             "tests/fixtures/generator/line.xml", "-o", model});

    const LoadedModel loaded(model);
    const auto& tree = loaded.tree;
    const std::map<std::string, int> types = loaded.types();
    EXPECT_EQ(types, (std::map<std::string, int>{{"@Group", 1},
                                                 {"@Skill.CoE.Bus", 1},
                                                 {"@Skill.CoE.Device", 5},
                                                 {"@Skill.CoE.Entry", 13}}));
    const auto* entry = tree->find("Hall 1.Line1.Drive.[RxPDO 1.Target velocity]");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, "@Skill.CoE.Entry");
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
    const auto& tree = loaded.tree;
    const std::map<std::string, int> types = loaded.types();
    EXPECT_EQ(types, (std::map<std::string, int>{{"@Group", 1},
                                                 {"@Skill.CoE.Bus", 1},
                                                 {"@Skill.CoE.Device", 11},
                                                 {"@Skill.CoE.Entry", 44}}));
    EXPECT_NE(tree->find("Hall 1.Line1.Two input areas.Input double word"), nullptr);
}
