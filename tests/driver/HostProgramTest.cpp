// The driver through the host program: a generated model listed and run, and
// values written on standard input that reach a simulated device and come back.

#include "support/ChildProgram.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
    int status;
    std::string output;
};

ProgramRun run(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {-1, "popen failed"};
    }
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "driver-host-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            root = pattern;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(root / name) << text;
        return (root / name).string();
    }
    std::string path(const std::string& name) const { return (root / name).string(); }

private:
    std::filesystem::path root;
};

// "Hall 1.Line1[.<path>].<attribute> (<data type>, <access>) = <value>"
bool listedForm(const std::string& line)
{
    static const std::set<std::string> kDataTypes{
        "boolean", "integer", "floatingPoint", "string", "timePoint", "quality", "errorCode"};
    const auto close = line.find(") = ");
    const auto open = line.rfind(" (", close);
    const auto comma = line.find(", ", open);
    if (close == std::string::npos || open == std::string::npos || comma > close || close + 4 >= line.size()) {
        return false;
    }
    const std::string element = line.substr(0, open);
    const std::string name = element.substr(element.rfind('.') + 1);
    const std::string access = line.substr(comma + 2, close - comma - 2);
    return element.rfind("Hall 1.Line1.", 0) == 0 && !name.empty()
        && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos
        && kDataTypes.count(line.substr(open + 2, comma - open - 2)) == 1
        && (access == "read-only" || access == "read-write");
}

const std::string kHost = std::string(HOST_PROGRAM) + " --plugin " + DRIVER_PLUGIN;

TEST(HostWithDriver, ListsAGeneratedModelWithoutOpeningItsInterface)
{
    TempDir dir;
    const std::string model = dir.path("model.json");
    const ProgramRun generated = run(std::string(GENERATOR_PROGRAM) + " -b eth0 -e examples/eni/line.xml"
        + " -i examples/templates/model-template.json -o " + model);
    ASSERT_EQ(generated.status, 0) << generated.output;

    const ProgramRun listed = run(kHost + " --model " + model + " --list </dev/null");
    EXPECT_EQ(listed.status, 0) << listed.output;
    const auto printed = lines(listed.output);
    for (const auto& line : printed) {
        EXPECT_TRUE(listedForm(line)) << line;
        EXPECT_EQ(line.find("etherCatState"), std::string::npos) << line;
    }
    const std::string drive = "Hall 1.Line1.Drive.";
    for (const std::string& expected : {
             std::string("Hall 1.Line1.EtherCATState (string, read-only) = \"Not Started\""),
             std::string("Hall 1.Line1.error (string, read-only) = \"the network interface has not been opened yet\""),
             std::string("Hall 1.Line1.interface (string, read-only) = \"eth0\""),
             drive + "position (integer, read-only) = 4",
             drive + "[Velocity outputs.Target velocity].dataType (string, read-only) = \"INTEGER32\"",
             drive + "[Velocity outputs.Target velocity].value (integer, read-write) = 0",
             drive + "[Inputs.Statusword].value (integer, read-only) = 0",
             drive + "[Inputs.Statusword].quality (quality, read-only) = bad",
         }) {
        EXPECT_NE(std::find(printed.begin(), printed.end(), expected), printed.end()) << expected;
    }
}

TEST(HostWithDriver, AWrittenOutputReachesALoopbackDeviceAndComesBack)
{
    TempDir dir;
    const std::string segment = dir.write("segment.json", R"({"devices": [{"model": "io-module", "name": "IO"}]})");
    const std::string model = dir.write("model.json", R"({"name": "plant", "children": [{"@Skill.CoE.Bus": {
        "name": "Line", "interface": "sim:)" + segment + R"(", "children": [{"@Skill.CoE.Device": {
            "name": "IO", "position": 1, "children": [
                {"@Skill.CoE.Entry": {"name": "Out", "index": "0x7000", "subIndex": 1, "dataType": "UNSIGNED16",
                    "bufferAddress": "0x0000.0", "syncManager": 2}},
                {"@Skill.CoE.Entry": {"name": "In", "index": "0x6000", "subIndex": 1, "dataType": "UNSIGNED16",
                    "bufferAddress": "0x0000.0", "syncManager": 3}}]}}]}}]})");

    const ProgramRun ran
        = run("printf 'Line.IO.Out = 513\\nLine.IO.In = 1\\nLine.IO.Out = 70000\\n' | " + kHost + " --model " + model
            + " --watch --cycles 200");
    EXPECT_EQ(ran.status, 0) << ran.output;
    const auto printed = lines(ran.output);
    auto at = [&](const std::string& line) { return std::find(printed.begin(), printed.end(), line); };
    const auto written = at("write Line.IO.Out: ok");
    const auto op = at("Line.EtherCATState = \"Op\"");
    const auto echoed = at("Line.IO.In.value = 513");
    ASSERT_NE(written, printed.end()) << ran.output;
    ASSERT_NE(op, printed.end()) << ran.output;
    ASSERT_NE(echoed, printed.end()) << ran.output;
    EXPECT_LT(written, echoed);
    EXPECT_NE(at("Line.IO.Out.value = 513"), printed.end()) << "the output reads back its image";
    EXPECT_NE(at("write Line.IO.In: the value cannot be written"), printed.end()) << ran.output;
    EXPECT_NE(at("write Line.IO.Out: the value is out of range (error 5)"), printed.end()) << ran.output;
}

// What scripts/run.sh does: the generator writes a model from the example ENI
// file for the simulated line of the same devices, the host runs it, the inputs
// move, an output written on standard input comes back through the drive's
// loopback, and SIGINT stops the host with the lateness statistics.
TEST(HostWithDriver, TheExampleLineRunsFromItsEniFileToAnEchoedOutput)
{
    TempDir dir;
    const std::string model = dir.path("model.json");
    const ProgramRun generated = run(std::string(GENERATOR_PROGRAM)
        + " -b sim:examples/segments/line.json -e examples/eni/line.xml -i examples/templates/model-template.json -o "
        + model);
    ASSERT_EQ(generated.status, 0) << generated.output;

    using quelto::test::ChildProgram;
    ChildProgram host(HOST_PROGRAM, {"--plugin", DRIVER_PLUGIN, "--model", model, "--watch"}, ChildProgram::Input::kPipe);
    const auto op = host.waitFor("Hall 1.Line1.EtherCATState = \"Op\"\n");
    ASSERT_TRUE(op) << host.output();
    const std::string counting = "Hall 1.Line1.AI 2.[AI Channel 1.Value].value = ";
    const auto moved = host.waitFor(counting, *op);
    ASSERT_TRUE(moved) << host.output();
    EXPECT_TRUE(host.waitFor(counting, *moved + counting.size())) << "the inputs move";

    ASSERT_TRUE(host.write("Hall 1.Line1.Drive.[Outputs.Controlword] = 4660\n"));
    EXPECT_TRUE(host.waitFor("write Hall 1.Line1.Drive.[Outputs.Controlword]: ok\n", *op)) << host.output();
    EXPECT_TRUE(host.waitFor("Hall 1.Line1.Drive.[Inputs.Statusword].value = 4660\n", *op)) << host.output();

    host.signal(SIGINT);
    ASSERT_TRUE(host.waitForExit(std::chrono::seconds(10))) << host.output();
    EXPECT_EQ(host.exitStatus(), 130) << host.output();
    const auto statistics = host.output().find("task Hall 1.Line1/loop: runs ");
    ASSERT_NE(statistics, std::string::npos) << host.output();
    EXPECT_NE(host.output().find("lateness median ", statistics), std::string::npos) << host.output();
}

} // namespace
