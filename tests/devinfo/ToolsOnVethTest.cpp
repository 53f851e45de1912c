// Both tools as a user runs them on a network interface: the simulator program
// serves the catalogue line on one end of a veth pair, the tool opens the other.
// What they write matches what they write for the same line in process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "RunCommand.hpp"
#include "ecsim/testing/NetworkNamespace.hpp"

namespace {

const char kLine[] = "examples/segments/catalogue.json";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every UUID value of the model replaced by "<UUID>".
std::string maskUuids(std::string text) {
    const std::string key = "\"UUID\" : \"";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        text.replace(at + key.size(), 36, "<UUID>");
    return text;
}

class ToolsOnVeth : public testing::Test {
protected:
    void SetUp() override {
        ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
        dir = std::filesystem::temp_directory_path() / ("tools-on-veth-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Runs the command with "{interface}" replaced by the veth end; its exit status.
    int onVeth(const std::string& command) {
        ecsim::testing::VethRun run;
        run.segmentFile = kLine;
        const auto result = ecsim::testing::runOnVeth(run, [&](const std::string& interface) {
            return WEXITSTATUS(std::system(replaceAll(command, "{interface}", interface).c_str()));
        });
        interface = run.masterInterface;
        if (result.exitCode != 0) ADD_FAILURE() << result.output;
        return result.exitCode;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
    std::string interface;
};

TEST_F(ToolsOnVeth, DeviceListing) {
    ASSERT_EQ(onVeth(generatorTest::buildProgram(QUELTO_DEVICEINFO_PROGRAM) + " --interface {interface} >" + path("out") + " 2>" +
                     path("err")),
              0);
    const std::string expected = replaceAll(readFile("tests/fixtures/devinfo/catalogue-listing.txt"),
                                            std::string("\"sim:") + kLine + "\"", "\"" + interface + "\"");
    EXPECT_EQ(readFile(path("out")), expected);
    EXPECT_EQ(readFile(path("err")), std::string(11, '\n'));
}

TEST_F(ToolsOnVeth, OnlineGeneration) {
    const std::string generate = generatorTest::buildProgram(QUELTO_GENERATOR_PROGRAM) +
                                 " -m online -n Line1 -i examples/templates/model-template.json";
    ASSERT_EQ(std::system((generate + " -b sim:" + kLine + " -o " + path("sim.json")).c_str()), 0);
    ASSERT_EQ(onVeth(generate + " -b {interface} -o " + path("veth.json") + " 2>" + path("err")), 0);
    EXPECT_EQ(readFile(path("err")), "");
    const std::string veth = maskUuids(readFile(path("veth.json")));
    EXPECT_EQ(veth, replaceAll(maskUuids(readFile(path("sim.json"))), std::string("sim:") + kLine, interface));
    EXPECT_NE(veth.find("\"Input double word\""), std::string::npos);
}

}  // namespace
