/*
 * Checks how a master is opened on a network interface and how a failure to open travels to the
 * caller. The capture hook returns null and leaves its error in pendingCaptureError;
 * rethrowPendingCaptureError, or openMaster as a whole, turns that into an exception and empties
 * the slot. The tests use missing interfaces, the loopback device and an allocation that fails on
 * demand. For the last, the program's global operator new is replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "master/MasterAccess.hpp"

namespace {

// The next allocation of this process fails once when set.
std::atomic<bool> failNextAllocation{false};

void* allocate(std::size_t size)
{
    // Reads and clears the flag in one step, so exactly one allocation fails even when several
    // threads allocate.
    if (failNextAllocation.exchange(false)) return nullptr;
    // malloc(0) may return null, which operator new would report as out of memory; one byte avoids
    // that.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form reports the forced failure as null, where the plain form throws
    // std::bad_alloc.
    return allocate(size);
}
// The replaced allocation functions above take their memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace quelto::plugins::ethercat {
namespace {


constexpr const char* kFixedText = "the Npcap capture facility could not open the device";

// An interface the capture facility opens: the loopback device needs the
// rights to capture, which the CI run has.
bool canCaptureOnLoopback()
{
    char errbuf[256];
    ecprotocol::FrameLink* link = ecx_opencapture("lo", errbuf);
    ecx_closecapture(link);
    return link != nullptr;
}

TEST(MasterAccessContext, StartsZeroWithManualStateChangeAndBroadcastDcTime)
{
    auto master = std::make_unique<MasterContext>();
    EXPECT_EQ(master->context.manualstatechange, 1);
    EXPECT_EQ(master->context.DCtimeBRW, 1);
    EXPECT_EQ(master->context.slavecount, 0);
    EXPECT_EQ(master->context.overlappedMode, 0);
    EXPECT_EQ(master->context.packedMode, 0);
    EXPECT_EQ(master->processImage.size(), 1096u);
    EXPECT_EQ(master->processImage.capacity(), 1096u);
    for (std::uint8_t byte : master->processImage) ASSERT_EQ(byte, 0);
    try {
        // One element past the capacity is enough to be refused, and the message names both
        // numbers.
        master->processImage.resize(1097);
        FAIL() << "resize beyond the capacity";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "quelto::utils::core::FixedVector: size 1097 exceeds capacity of 1096");
    }
}

TEST(MasterAccessOpen, RejectedInterfaceThrowsTheFacilityTextAndLeavesNothingPending)
{
    // The last-error code the capture facility leaves on this failure.
    char errbuf[256];
    // The code is measured with a direct call first, so the test does not depend on a particular
    // errno value.
    errno = 0;
    ASSERT_EQ(ecx_opencapture("no-such-interface0", errbuf), nullptr);
    const int left = errno;
    ASSERT_NE(left, 0);

    auto master = std::make_unique<MasterContext>();
    // Cleared so that the value left by the direct call cannot satisfy the check below.
    errno = 0;
    try {
        openMaster(*master, "no-such-interface0");
        FAIL() << "opened a missing interface";
    } catch (const std::runtime_error& e) {
        // Compared before the string is built, since later calls may change errno.
        EXPECT_EQ(errno, left) << "the caller still reads what the failure left";
        std::string text = e.what();
        EXPECT_NE(text, kFixedText);
        EXPECT_NE(text.find("no-such-interface0"), std::string::npos) << text;
    }
    EXPECT_FALSE(pendingCaptureError);

    // The failure part above has already run by now; only the successful open needs capture
    // rights.
    if (!canCaptureOnLoopback()) GTEST_SKIP() << "no rights to capture on the loopback device";
    auto second = std::make_unique<MasterContext>();
    EXPECT_NE(openMaster(*second, "lo"), 0);
    EXPECT_FALSE(pendingCaptureError);
    ecx_close(&second->context);
}

TEST(MasterAccessOpen, LongFacilityTextIsCutTo255Characters)
{
    auto master = std::make_unique<MasterContext>();
    // The name alone is longer than the limit, so the expected text is 255 times x and nothing
    // after the name fits.
    std::string name(400, 'x');
    try {
        openMaster(*master, name.c_str());
        FAIL() << "opened a missing interface";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), name.substr(0, 255));
    }
}

TEST(MasterAccessCaptureHook, RethrowKeepsErrnoAndEmptiesTheSlot)
{
    char errbuf[256];
    // Calling the hook directly leaves the error in the slot, where openMaster would have thrown
    // it.
    EXPECT_EQ(openCaptureDevice("no-such-interface0", errbuf), nullptr);
    ASSERT_TRUE(pendingCaptureError);

    // 77 and 78 are just recognizable marks: errno must survive both the call that throws and the
    // one that finds the slot empty.
    errno = 77;
    EXPECT_THROW(rethrowPendingCaptureError(), std::runtime_error);
    EXPECT_EQ(errno, 77);
    EXPECT_FALSE(pendingCaptureError);

    errno = 78;
    EXPECT_NO_THROW(rethrowPendingCaptureError());
    EXPECT_EQ(errno, 78);
}

TEST(MasterAccessCaptureHook, OpenThatRunsOutOfMemoryFailsWithItsText)
{
    if (!canCaptureOnLoopback()) GTEST_SKIP() << "no rights to capture on the loopback device";
    char errbuf[256];
    // Set right before the open so that the open's own first allocation is hit, and cleared right
    // after it so that an unused failure cannot strike a later check.
    failNextAllocation = true;
    ecprotocol::FrameLink* link = openCaptureDevice("lo", errbuf);
    failNextAllocation = false;
    EXPECT_EQ(link, nullptr);
    try {
        rethrowPendingCaptureError();
        FAIL() << "nothing pending";
    } catch (const std::runtime_error& e) {
        // The failure must surface as the facility's text, not as std::bad_alloc, which would land
        // in the second handler.
        EXPECT_STREQ(e.what(), "lo: out of memory");
    } catch (const std::exception& e) {
        FAIL() << "not the capture facility's text: " << e.what();
    }
}

TEST(MasterAccessCaptureHook, FailureStaysOnItsThreadAndANewOpenClearsIt)
{
    char errbuf[256];
    // The thread ends with its error still pending; this thread's slot must stay empty all the
    // same.
    std::thread([] {
        char own[256];
        EXPECT_EQ(openCaptureDevice("no-such-interface0", own), nullptr);
        EXPECT_TRUE(pendingCaptureError);
    }).join();
    EXPECT_FALSE(pendingCaptureError);

    EXPECT_EQ(openCaptureDevice("no-such-interface0", errbuf), nullptr);
    ASSERT_TRUE(pendingCaptureError);
    ecprotocol::FrameLink* link = openCaptureDevice("sim:no-such-segment", errbuf);
    EXPECT_EQ(link, nullptr);
    // The second failure replaced the first: its text is the one that surfaces.
    try {
        rethrowPendingCaptureError();
        FAIL() << "nothing pending";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("no-such-interface0"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quelto::plugins::ethercat
