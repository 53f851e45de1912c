#pragma once

// SIGINT and SIGTERM for the whole life of the host. From construction on
// they are blocked in the calling thread, and so in every thread it starts
// later (the plug-ins' own included), and a thread of their own reads them.
//
// The first one ends the process at once (status 128 + its number) while
// nothing needs cleaning up: loading plug-ins and the model (even a model
// path that blocks in open, as a FIFO without a writer does), configuration,
// realize. Once cleanupNeeded() has been called, it is only noted: fd()
// becomes readable and received() gives its number, for the host to stop its
// work and clean up. A second one ends the process at once.

#include <atomic>
#include <mutex>
#include <thread>

namespace quelto::host {

class StopSignals {
public:
    // Call before any other thread is started.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From now on the first signal no longer ends the process by itself.
    void cleanupNeeded();

    // 0 until the first signal, then its number.
    int received() const noexcept { return received_.load(std::memory_order_acquire); }
    // 128 + the first signal's number; 0 without one.
    int exitStatus() const noexcept { return received() == 0 ? 0 : 128 + received(); }
    // Readable from the first signal on (for poll()).
    int fd() const noexcept { return noticeFd_; }

private:
    void watch();

    int signalFd_ = -1;
    int noticeFd_ = -1;  // eventfd: a signal came
    int quitFd_ = -1;    // eventfd: the watcher ends
    std::atomic<int> received_{0};
    std::mutex mutex_;  // orders cleanupNeeded() with the first signal's decision
    bool leaveAtOnce_ = true;
    std::thread watcher_;
};

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed, so that
// no descriptor the host opens later is taken for standard input or output.
void openClosedStandardDescriptors();

}  // namespace quelto::host
