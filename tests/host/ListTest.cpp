#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct HostRun {
    int status;
    std::string output;
};

HostRun host(const std::string& arguments) {
    FILE* pipe = popen((HOST_PROGRAM " " + arguments + " 2>&1 </dev/null").c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Every attribute once, with its data type and access; no task runs and
// nothing is prepared, so the run ends without a task summary.
TEST(HostList, PrintsEveryAttributeOnceAndRunsNothing) {
    const HostRun run = host("--plugin " TEST_SKILL_LIBRARY " --model examples/models/test-host.json --list");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "Hall1.Line1.Sensor1.tag (string, read-only) = \"sensor\"\n"
              "Hall1.Line1.Sensor1.value (integer, read-write) = (no read handle)\n");
}

TEST(HostList, ConfigurationErrorsAreReportedAsInARun) {
    const HostRun run = host("--model examples/models/test-host.json --list");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("unknown skill \"Test\""), std::string::npos) << run.output;
}

}  // namespace
