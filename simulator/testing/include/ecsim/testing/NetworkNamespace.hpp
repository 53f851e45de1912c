#pragma once

// Runs code under test against the simulator program over a veth pair in a
// private network namespace, so that it talks to a real network interface.
//
// A forked child enters a new network namespace, creates the veth pair,
// starts the program on one end and runs the body in a process of its own
// with the name of the other end. When the body ends (or crashes, or the time
// is up) the program is stopped and the namespace, and the veth pair with it,
// goes away with the child. The calling process stays in its namespace.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ecsim::testing {

struct VethRun {
    std::string segmentFile;          // description the program serves
    std::string recordFile;           // when set: capture of the frames the program saw and sent
    std::string masterInterface = "ecm0";
    std::string simulatorInterface = "ecs0";
    std::chrono::seconds timeout{60};
    // The body deletes and recreates the pair: the first program's end (it
    // loses its interface) is not a failure of the run.
    bool bodyReplacesPair = false;
};

struct VethResult {
    int exitCode = -1;   // of the body; 128 + signal when it was killed
    std::string output;  // what the body and the program wrote, and what went wrong around them
};

// Why isolated runs cannot happen here (not root, no namespaces, no `ip`),
// or nothing when they can.
std::optional<std::string> networkNamespaceUnavailable();

// The body gets the master's interface name and returns its exit code.
VethResult runOnVeth(const VethRun& run, const std::function<int(const std::string& interface)>& body);

// For a body in the namespace: the pair of `run` created and up, or deleted
// (both ends); false (with the reason on standard error) when that fails.
bool createVethPair(const VethRun& run);
bool deleteVethPair(const VethRun& run);

// Starts the simulator program on the pair's other end; its pid once it
// serves, or -1. The caller stops it (SIGTERM) and waits for it.
pid_t startSimulator(const VethRun& run);

// The simulator program this library was built with.
const char* simulatorProgram();

}  // namespace ecsim::testing

// Skips the current test, with the reason, when isolated runs cannot happen.
#define ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE()                                   \
    do {                                                                         \
        if (const auto ecsimReason = ::ecsim::testing::networkNamespaceUnavailable()) { \
            GTEST_SKIP() << *ecsimReason;                                        \
        }                                                                        \
    } while (false)
