/*
 * Runs a test body and the simulator program in a network namespace of their own by layering
 * processes. runOnVeth forks a supervisor whose standard output and error feed a pipe, and the
 * caller reads that pipe until it closes or a deadline passes. The supervisor enters the
 * namespace, creates the pair, starts the program and forks the body, in that order, since each
 * step needs the one before. Failures travel upward as exit codes: 120 to 125 come from the code
 * around the body, so a body that returns one of them cannot be told apart by the code alone.
 */
#include "ecsim/testing/NetworkNamespace.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ecsim::testing {

namespace {

// Runs a command and waits for it; its output goes where ours goes.
int runCommand(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit ends the forked copy without running the parent's exit handlers or flushing its
        // copied stdio buffers. 127 follows the shell's convention for a command that could not be
        // run.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The socket carries no traffic; it is only a handle for the ioctl, which looks the name up in the
// caller's current network namespace. An interface that does not exist counts as not running.
bool interfaceRunning(const std::string& name)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    const bool running = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    close(fd);
    return running;
}

// Waits for a child up to `timeout`; kills it after that. Returns its status.
int waitFor(pid_t pid, std::chrono::milliseconds timeout, int signalFirst)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        // The deadline is checked after waitpid, so a child that has already ended still yields
        // its real status, even with a timeout of 0.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, signalFirst);
            if (signalFirst != SIGKILL) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                kill(pid, SIGKILL);
            }
            // Reaps the killed child, so that no zombie is left and the status tells which signal
            // ended it.
            waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Folds a wait status into one number as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 137.
int exitCodeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool createVethPair(const VethRun& run)
{
    const std::string& m = run.masterInterface;
    const std::string& s = run.simulatorInterface;
    if (runCommand({"ip", "link", "add", m, "type", "veth", "peer", "name", s}) != 0 ||
        runCommand({"ip", "link", "set", m, "up"}) != 0 || runCommand({"ip", "link", "set", s, "up"}) != 0) {
        std::fprintf(stderr, "cannot create the veth pair %s/%s\n", m.c_str(), s.c_str());
        return false;
    }
    // A veth end reports running only when its peer is up too, so both are polled. The wait is
    // bounded at 400 rounds of 5 ms, about two seconds.
    for (int i = 0; i < 400 && !(interfaceRunning(m) && interfaceRunning(s)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool deleteVethPair(const VethRun& run)
{
    // Naming one end is enough, because the kernel removes a veth interface together with its
    // peer.
    return runCommand({"ip", "link", "del", run.masterInterface}) == 0;
}

// Starts the program; returns its pid once it serves, or -1.
pid_t startSimulator(const VethRun& run)
{
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Ties the program's life to its parent: if the supervisor is killed, the program goes too
        // and does not keep the namespace and the output pipe open. The setting survives execv.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        close(ready[1]);
        std::vector<std::string> args{simulatorProgram(), "--interface", run.simulatorInterface, "--segment",
                                      run.segmentFile};
        if (!run.recordFile.empty()) {
            args.push_back("--record");
            args.push_back(run.recordFile);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    // The parent must drop its own write end. Otherwise a program that dies before printing would
    // not cause an end of file, and the poll below would wait its full ten seconds.
    close(ready[1]);
    // The program prints one line once it serves the interface.
    pollfd descriptor{ready[0], POLLIN, 0};
    char line[256];
    // At end of file poll also returns 1, but read then gives 0, so an early exit counts as not
    // serving.
    const bool serving = poll(&descriptor, 1, 10000) == 1 && read(ready[0], line, sizeof line) > 0;
    close(ready[0]);
    if (!serving) {
        std::fprintf(stderr, "the simulator program did not start serving %s\n", run.simulatorInterface.c_str());
        waitFor(pid, std::chrono::milliseconds(0), SIGKILL);
        return -1;
    }
    return pid;
}

namespace {

// The supervising child: namespace, veth pair, program, body. Never returns.
[[noreturn]] void supervise(const VethRun& run, const std::function<int(const std::string&)>& body)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // unshare affects the calling process and the children it forks later. It therefore has to
    // come before the pair is created and the program and the body are started.
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "cannot enter a new network namespace: %s\n", std::strerror(errno));
        _exit(120);
    }
    // Keep the line quiet: no IPv6 traffic on new interfaces.
    if (FILE* f = std::fopen("/proc/sys/net/ipv6/conf/default/disable_ipv6", "w")) {
        std::fputs("1", f);
        std::fclose(f);
    }
    const std::string& m = run.masterInterface;
    if (runCommand({"ip", "link", "set", "lo", "up"}) != 0 || !createVethPair(run)) _exit(121);
    const pid_t simulator = startSimulator(run);
    if (simulator < 0) _exit(122);

    // Empties the buffer before the fork; the worker flushes stdout itself and would otherwise
    // write the same text a second time.
    std::fflush(stdout);
    const pid_t worker = fork();
    if (worker == 0) {
        // Stays 125 when the body throws, so an exception reads as a failure with its own code.
        int code = 125;
        try {
            code = body(m);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the body threw: %s\n", e.what());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    int code = 123;
    if (worker > 0) {
        // A body that overruns run.timeout gets SIGKILL at once, which makes its code 137.
        const int status = waitFor(worker, run.timeout, SIGKILL);
        code = exitCodeOf(status);
        if (WIFSIGNALED(status)) std::fprintf(stderr, "the body ended by signal %d\n", WTERMSIG(status));
    }
    // The program is stopped after the body has ended, so it answers frames for as long as the
    // body runs. SIGTERM lets it leave its loop and exit with 0; after five seconds it is killed.
    kill(simulator, SIGTERM);
    const int simulatorStatus = waitFor(simulator, std::chrono::seconds(5), SIGKILL);
    if (exitCodeOf(simulatorStatus) != 0 && !run.bodyReplacesPair) {
        std::fprintf(stderr, "the simulator program ended with %d\n", exitCodeOf(simulatorStatus));
        // A failure of the body takes precedence: 124 replaces only a 0, so a run passes only if
        // both ended well.
        if (code == 0) code = 124;
    }
    std::fflush(stderr);
    _exit(code);
}

}  // namespace

const char* simulatorProgram()
{
    return QUELTO_SIMULATOR_PROGRAM;
}

std::optional<std::string> networkNamespaceUnavailable()
{
    if (geteuid() != 0) return std::string("needs root to create a network namespace and a veth pair");
    if (access(simulatorProgram(), X_OK) != 0) return std::string("no simulator program at ") + simulatorProgram();
    // The probe runs in a forked child because unshare would otherwise move the caller itself into
    // the new namespace. The trial pair vanishes with the child.
    const pid_t probe = fork();
    if (probe == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        if (unshare(CLONE_NEWNET) != 0) _exit(1);
        if (runCommand({"ip", "link", "set", "lo", "up"}) != 0) _exit(2);
        _exit(runCommand({"ip", "link", "add", "probe0", "type", "veth", "peer", "name", "probe1"}) == 0 ? 0 : 3);
    }
    int status = 0;
    // The test for a failed fork comes first: waitpid with -1 would wait for an arbitrary child of
    // the caller.
    if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status)) {
        return std::string("cannot fork to probe network namespaces");
    }
    if (WEXITSTATUS(status) == 1) return std::string("network namespaces are not permitted here");
    if (WEXITSTATUS(status) == 2) return std::string("the ip command (iproute2) is missing or fails");
    if (WEXITSTATUS(status) != 0) return std::string("veth pairs cannot be created here");
    return std::nullopt;
}

VethResult runOnVeth(const VethRun& run, const std::function<int(const std::string& interface)>& body)
{
    VethResult result;
    int output[2];
    if (pipe(output) != 0) {
        result.output = "cannot create a pipe";
        return result;
    }
    // Text still buffered here would be copied into the child and could turn up again in the
    // captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(output[0]);
        close(output[1]);
        result.output = "cannot fork";
        return result;
    }
    if (child == 0) {
        close(output[0]);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[1]);
        supervise(run, body);
    }
    // Without this close the pipe would keep a writer in this very process, and the read loop
    // would never see the end of file.
    close(output[1]);
    // The extra 20 seconds leave the supervisor room to set up, to stop the program and to report.
    // With the default timeout of 60 the caller gives up after 80.
    const auto deadline = std::chrono::steady_clock::now() + run.timeout + std::chrono::seconds(20);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative value from poll, which would take it as waiting without limit.
        if (left.count() <= 0) {
            result.output += "\n(timed out)";
            kill(child, SIGKILL);
            break;
        }
        pollfd descriptor{output[0], POLLIN, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        // End of file comes once every process holding the write end has closed it, not merely
        // when the body returns. Reading throughout the run also keeps a talkative child from
        // blocking on a full pipe.
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = exitCodeOf(status);
    return result;
}

}  // namespace ecsim::testing
