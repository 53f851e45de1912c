/*
 * Turns SIGINT and SIGTERM into a state that the main loop can poll. Both signals are blocked and
 * read by a watcher thread through a signalfd. Until cleanupNeeded() is called, a signal ends the
 * process at once; afterwards the first one is stored and announced on an eventfd, and a second
 * one ends the process.
 */
#include "quelto/host/StopSignals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quelto::host {

namespace {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// For the watcher thread, which must not take locks of the standard streams.
void say(const std::string& text) {
    const std::string line = "QueltoHost: " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

int checked(int fd, const char* what) {
    if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
    return fd;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSignalSet();
    // Threads inherit the mask of their creator, so this must run before others start; a thread
    // with the signals unblocked could take them by their default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = checked(signalfd(-1, &set, SFD_CLOEXEC), "signalfd");
    noticeFd_ = checked(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
    quitFd_ = checked(eventfd(0, EFD_CLOEXEC), "eventfd");
    watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitFd_, &one, sizeof one);
    watcher_.join();
    for (int fd : {signalFd_, noticeFd_, quitFd_}) ::close(fd);
}

void StopSignals::cleanupNeeded() {
    // The watcher holds the same mutex from its test of leaveAtOnce_ to its exit, so once this
    // returns no signal can still take the early way out.
    std::lock_guard lock(mutex_);
    leaveAtOnce_ = false;
}

void StopSignals::watch() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        signalfd_siginfo info;
        // Equal signals that arrive before this read merge into one, so they count as a single
        // request.
        if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int signal = static_cast<int>(info.ssi_signo);
        const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        std::lock_guard lock(mutex_);
        if (received() != 0) {
            // A second signal: work that does not come to its end must not hold the host.
            say("second stop signal, leaving without cleanup");
            // The shell's convention for death by a signal: SIGINT (2) gives 130, SIGTERM (15)
            // gives 143.
            std::_Exit(128 + signal);
        }
        if (leaveAtOnce_) {
            say(std::string(name) + " before the model was prepared; nothing to clean up");
            std::_Exit(128 + signal);
        }
        // Stored before the notice is written, so that whoever the notice wakes already finds the
        // signal.
        received_.store(signal, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(noticeFd_, &one, sizeof one);
    }
}

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free number, which is normally fd itself as the lower ones are
        // filled by then.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace quelto::host
