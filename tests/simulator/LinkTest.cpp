/*
 * Checks the link through which a master exchanges frames with a segment in the same process, both
 * through the C entry points that open it by name and through SegmentLink itself. The tests that
 * exchange frames all send one broadcast read, whose working counter tells how many devices it
 * passed. Sending and receiving are separate calls, so answers wait in the link until they are
 * fetched.
 */
#include "Frames.hpp"

#include "ecsim/Link.hpp"
#include "ecsim/SiiImage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

// C linkage carries no parameter types, so the linker will not notice if these declarations drift
// from the definitions. errbuf has no length argument: the caller must provide 256 bytes.
extern "C" ecprotocol::FrameLink* ecsim_open_link(const char* segment, char* errbuf);
extern "C" void ecsim_close_link(ecprotocol::FrameLink* link);

namespace ecsim::test {
namespace {

std::shared_ptr<Segment> twoDevices()
{
    auto segment = std::make_shared<Segment>();
    for (std::uint32_t product : {1u, 2u}) segment->addDevice(simpleDevice("", {0x0E1A, product, 1, 0}));
    return segment;
}

const std::vector<std::uint8_t> kBrd = buildFrame({{static_cast<std::uint8_t>(ecprotocol::Command::Brd), 0, 0, {0, 0}}});

TEST(Link, EntryPointsOpenRegisteredSegmentsAndFiles)
{
    // The name can be opened only while this object lives, so it is declared before the loop.
    ScopedSegment registered("link-test", twoDevices());
    char errbuf[256];
    for (const char* name : {"link-test", "examples/segments/coupler-and-terminals.json"}) {
        SCOPED_TRACE(name);
        ecprotocol::FrameLink* link = ecsim_open_link(name, errbuf);
        ASSERT_NE(link, nullptr) << errbuf;
        ASSERT_EQ(link->send(kBrd.data(), kBrd.size()), static_cast<int>(kBrd.size()));
        std::uint8_t answer[1518];
        ASSERT_EQ(link->receive(answer, sizeof answer, 1000), static_cast<int>(kBrd.size()));
        // The counter follows 16 header bytes, the 10-byte datagram header and 2 data bytes, so
        // its low byte is at 28. It is 2 for the registered segment and 4 for the file.
        EXPECT_EQ(answer[16 + 10 + 2], std::strcmp(name, "link-test") == 0 ? 2 : 4);  // working counter
        EXPECT_EQ(link->receive(answer, sizeof answer, 0), 0);
        ecsim_close_link(link);
    }
    // One answered frame shows that the link used this very segment and that the file's run did
    // not touch it.
    EXPECT_EQ(registered->counters().framesAnswered, 1u);
}

TEST(Link, FailuresGiveATerminatedMessage)
{
    char errbuf[256];
    // Leaves no zero byte in the buffer, so the terminator must come from the call.
    std::memset(errbuf, 'x', sizeof errbuf);
    EXPECT_EQ(ecsim_open_link("no-such-segment", errbuf), nullptr);
    EXPECT_NE(std::strstr(errbuf, "no-such-segment"), nullptr);
    // A description fault longer than the buffer is cut, still terminated.
    const std::string longName(400, 'n');
    EXPECT_EQ(ecsim_open_link(longName.c_str(), errbuf), nullptr);
    // 255 characters and the terminator fill the 256 bytes exactly.
    EXPECT_EQ(std::strlen(errbuf), 255u);
    EXPECT_EQ(ecsim_open_link("tests/fixtures/README.md", errbuf), nullptr);
    EXPECT_NE(std::strstr(errbuf, "not valid JSON"), nullptr);
}

TEST(Link, SilentLineTimesOutAndShortBuffersAreFilled)
{
    SegmentLink link(twoDevices());
    // Only the next frame is lost: the first receive times out with 0 and the second send is
    // answered, cut to the 20 bytes offered.
    link.segment().loseFrames(1);
    link.send(kBrd.data(), kBrd.size());
    std::uint8_t answer[20];
    EXPECT_EQ(link.receive(answer, sizeof answer, 1000), 0);
    link.send(kBrd.data(), kBrd.size());
    EXPECT_EQ(link.receive(answer, sizeof answer, 1000), 20);
    EXPECT_EQ(link.send(kBrd.data(), 0), -1);
}

TEST(Link, OneSenderAndOneReceiverAtOnce)
{
    SegmentLink link(twoDevices());
    constexpr int kFrames = 2000;
    std::atomic<int> received{0};
    std::thread receiver([&] {
        std::uint8_t answer[1518];
        // Ends only when every answer has come, so a single lost one would leave this thread
        // looping and the join below waiting.
        while (received < kFrames) {
            if (link.receive(answer, sizeof answer, 100000) > 0) ++received;
        }
    });
    // The wait inside lets at most 33 frames be unanswered: with 32 open, one more is sent.
    for (int i = 0; i < kFrames; ++i) {
        // Let the receiver keep up with the bounded queue.
        while (i - received > 32) std::this_thread::yield();
        link.send(kBrd.data(), kBrd.size());
    }
    receiver.join();
    EXPECT_EQ(received, kFrames);
    EXPECT_EQ(link.segment().counters().framesAnswered, static_cast<std::uint64_t>(kFrames));
}

}  // namespace
}  // namespace ecsim::test
