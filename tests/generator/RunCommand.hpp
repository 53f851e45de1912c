#pragma once

// Runs a shell command and collects what it writes to standard output.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace generatorTest {

struct CommandRun {
    int status;  // exit status, -1 when the command did not exit
    std::string out;
};

// The command line that runs a program of the build.
inline std::string buildProgram(const std::string& program) {
    return "'" + program + "'";
}

inline CommandRun runCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace generatorTest
