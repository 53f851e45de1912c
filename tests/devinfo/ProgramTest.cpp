// The program as a user runs it: command line, streams and exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "RunCommand.hpp"

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun runTool(const std::vector<std::string>& arguments) {
    const std::string errFile =
        (std::filesystem::temp_directory_path() / ("devinfo-err-" + std::to_string(::getpid()))).string();
    std::string command = generatorTest::buildProgram(QUELTO_DEVICEINFO_PROGRAM);
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " 2>" + errFile;
    const generatorTest::CommandRun commandRun = generatorTest::runCommand(command);
    ToolRun run{commandRun.status, commandRun.out, readFile(errFile)};
    std::filesystem::remove(errFile);
    return run;
}

const std::string kUsage =
    "Usage:\tQueltoEtherCATDeviceInfo.exe [options]\n\nOptions:\n"
    "  --help               Show this help and exit\n"
    "  --interface <device> Show devices for the given device\n\n"
    "Devices: \t\t\t\n";

// The usage text, then one line per adapter.
void expectUsage(const std::string& err, const std::string& before) {
    ASSERT_EQ(err.substr(0, before.size() + kUsage.size()), before + kUsage);
    // Each adapter: a tab, its name, its description in parentheses.
    std::istringstream adapters(err.substr(before.size() + kUsage.size()));
    for (std::string adapter; std::getline(adapters, adapter);) {
        EXPECT_EQ(adapter.substr(0, 1), "\t") << adapter;
        EXPECT_NE(adapter.find('('), std::string::npos) << adapter;
        EXPECT_EQ(adapter.back(), ')') << adapter;
    }
    EXPECT_EQ(err.back(), '\n');
}

TEST(Program, UsageAndAdapterList) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string before;
    };
    const std::string unknown = "COMMAND LINE ERROR: Unknown Argument\n\n";
    const Case cases[] = {
        {{}, 0, ""},
        {{"--help"}, 0, ""},
        {{"--help", "--interface", "eth0"}, 0, ""},
        {{"--interface"}, 0, ""},
        {{"--HELP"}, 1, unknown},
        {{"-help"}, 1, unknown},
        {{"--help=1"}, 1, unknown},
        {{"--interfaces", "eth0"}, 1, unknown},
        {{"--interface=eth0"}, 1, unknown},
        {{""}, 1, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        expectUsage(run.err, c.before);
    }
}

TEST(Program, ListsTheCatalogueLine) {
    const ToolRun run = runTool({"--interface", "sim:examples/segments/catalogue.json", "ignored"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, readFile("tests/fixtures/devinfo/catalogue-listing.txt"));
    EXPECT_EQ(run.err, std::string(11, '\n'));
}

TEST(Program, AnInterfaceThatCannotBeOpenedFails) {
    for (const std::string interface : {"sim:no-such-line.json", "no-such-interface0", ""}) {
        SCOPED_TRACE(interface);
        const ToolRun run = runTool({"--interface", interface});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string start = "Could not open interface \"" + interface + "\": ";
        EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
        EXPECT_GT(run.err.size(), start.size() + 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
