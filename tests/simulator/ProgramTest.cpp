// The serving program's command line and its failures; serving itself runs
// in the network-namespace tests.

#include "ecsim/testing/NetworkNamespace.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// exitCode is -1 when the shell could not be started or the program did not exit normally, so no
// expected code in the table can match those failures.
struct Outcome {
    int exitCode;
    std::string output;
};

Outcome runProgram(const std::string& arguments)
{
    // The shell splits the arguments at spaces. popen hands over standard output only, so the
    // redirection is what makes error messages reach the checks.
    const std::string command = std::string(ecsim::testing::simulatorProgram()) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Outcome outcome{-1, {}};
    if (pipe == nullptr) return outcome;
    char buffer[1024];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.output.append(buffer, n);
    // The output is read to its end first, since a program blocked on a full pipe would never exit
    // and pclose waits for it.
    const int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(SimulatorProgram, RefusesBadCommandLinesAndInputs)
{
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    // Code 2 goes with the usage text for an incomplete or unknown command line, code 1 with a
    // well-formed one whose input, interface or capture file fails. The paths are relative, so the
    // tests depend on the working directory.
    const Case cases[] = {
        {"", 2, "usage:"},
        {"--interface ecs0", 2, "usage:"},
        {"--segment examples/segments/simulated-line.json", 2, "usage:"},
        {"--interface ecs0 --segment", 2, "usage:"},
        {"--interface ecs0 --segment x.json --colour red", 2, "usage:"},
        {"--interface ecs0 --segment no/such.json", 1, "no/such.json: cannot read the segment description"},
        {"--interface ecs0 --segment tests/fixtures/README.md", 1, "not valid JSON"},
        {"--interface no-such-interface0 --segment examples/segments/simulated-line.json", 1,
         "cannot open no-such-interface0"},
        {"--interface lo --segment examples/segments/simulated-line.json --record /no/such/dir/x.pcap", 1,
         "cannot create the capture file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = runProgram(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
}

}  // namespace
