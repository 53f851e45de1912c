#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "TestFiles.hpp"
#include "quelto/host/Console.hpp"
#include "quelto/host/ElementTree.hpp"
#include "quelto/host/PluginLibrary.hpp"

namespace {

// The element tree of the model generated from this ENI file into the
// example template, built through the host with the driver.
std::unique_ptr<quelto::host::ElementTree> loadGenerated(const std::string& eni) {
    static const quelto::host::PluginLibrary driver(QUELTO_DRIVER_PLUGIN);
    generatorTest::TempDir dir;
    const std::string model = dir.path("model.json");
    generatorTest::generate({"-b", "eth0", "-i", "examples/templates/model-template.json", "-e", eni, "-o", model});
    quelto::config::Context context(model);
    return quelto::host::ElementTree::build(quelto::utils::json::decoder::parseFile(model), context);
}

}  // namespace

// A model generated from the ENI line loads through the host with the driver.
TEST(GeneratedModel, LoadsWithTheDriver) {
    const auto tree = loadGenerated("tests/fixtures/generator/line.xml");
    std::map<std::string, int> types;
    for (const auto& node : tree->nodes()) ++types[node->type];
    EXPECT_EQ(types, (std::map<std::string, int>{{"@Group", 1},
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
    const auto tree = loadGenerated("tests/fixtures/generator/tool-line.xml");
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
