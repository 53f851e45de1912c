// The strict frame check on frames with one fault each, alone and as answers
// to their requests, and on a capture file.

#include "Frames.hpp"

#include "ecsim/Recorder.hpp"
#include "ecsim/testing/StrictFrames.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace ecsim::test {
namespace {

using ecsim::testing::answerFaults;
using ecsim::testing::captureFaults;
using ecsim::testing::frameFaults;
using Frame = std::vector<std::uint8_t>;

// 14 bytes of Ethernet header plus 2 of EtherCAT header.
constexpr std::size_t kFirst = 16;  // first datagram header
constexpr std::uint8_t kAprd = 1, kFprd = 4, kLrw = 12;

Datagram lrw(std::vector<std::uint8_t> data, std::uint16_t wkc)
{
    // The address words make logical address 0x10000, and 5 is the index that all datagrams of the
    // request share.
    return {kLrw, 0x0000, 0x0001, std::move(data), wkc, 5};
}

// An auto-increment read, a configured-address read and a logical exchange:
// 16 + 14 + 16 + 18 bytes, longer than the minimum frame. The exchange
// carries a working counter of 1 to show one that falls.
Frame request()
{
    return buildFrame({{kAprd, 0, 0x0130, {0, 0}, 0, 5},
                       {kFprd, 0x1001, 0x0010, {0, 0, 0, 0}, 0, 5},
                       lrw({1, 2, 3, 4, 5, 6}, 1)});
}

// Its answer from two devices: the position counted up, working counters risen.
Frame answer()
{
    Frame a = buildFrame({{kAprd, 2, 0x0130, {2, 0}, 2, 5},
                          {kFprd, 0x1001, 0x0010, {0x01, 0x10, 0, 0}, 1, 5},
                          lrw({1, 2, 3, 4, 9, 9}, 3)});
    // Sets the processed mark that tells an answer from a request.
    a[6] |= 0x02;
    return a;
}

std::string joined(const std::vector<std::string>& faults)
{
    std::string text;
    for (const std::string& f : faults) text += f + "\n";
    return text;
}

// Finds a datagram by walking the lengths, so it must be called before those lengths are damaged.
// In request() the three start at 16, 30 and 46.
std::size_t datagramAt(const Frame& f, int n)
{
    std::size_t at = kFirst;
    // 12 is the 10-byte header plus the 2-byte working counter. The mask drops the flag bits; with
    // the more bit left in, a length of 2 would read as 0x8002.
    for (int i = 0; i < n; ++i) at += 12 + (ecprotocol::loadLe16(&f[at + 6]) & 0x07FF);
    return at;
}

void addToLength(Frame& f, std::size_t at, int delta)
{
    // Adds to the whole word, so the flags above the length survive as long as the length neither
    // drops below 0 nor passes 0x07FF.
    ecprotocol::storeLe16(&f[at], static_cast<std::uint16_t>(ecprotocol::loadLe16(&f[at]) + delta));
}

TEST(StrictFrames, FaultsOfAFrameOnItsOwn)
{
    struct Case {
        const char* what;
        std::function<void(Frame&)> damage;
        const char* fault;  // part of the fault text; null: sound
    };
    // The expected numbers come from datagrams of 14, 16 and 18 bytes, 48 in all. Dropping the
    // more bit of the second ends the list at 14 + 16 = 30, and cutting the frame to 60 bytes
    // leaves 44 after the headers. The row with a longer header length also appends a byte, so
    // that 49 still fits the frame and only the datagrams disagree.
    const Case cases[] = {
        {"sound", [](Frame&) {}, nullptr},
        {"padded to the minimum", [](Frame& f) { f = buildFrame({{kAprd, 0, 0x0130, {0, 0}, 0, 1}}); }, nullptr},
        {"datagram length one more", [&](Frame& f) { addToLength(f, datagramAt(f, 2) + 6, 1); }, "beyond the header length"},
        {"datagram length one less", [&](Frame& f) { addToLength(f, datagramAt(f, 2) + 6, -1); }, "header length 48 beyond the datagrams' 47 bytes"},
        {"header length one more", [](Frame& f) { addToLength(f, 14, 1); f.push_back(0); }, "header length 49 beyond the datagrams' 48 bytes"},
        {"header length one less", [](Frame& f) { addToLength(f, 14, -1); }, "beyond the header length"},
        {"more bit missing", [&](Frame& f) { f[datagramAt(f, 1) + 7] &= 0x7F; }, "header length 48 beyond the datagrams' 30 bytes"},
        {"more bit on the last", [&](Frame& f) { f[datagramAt(f, 2) + 7] |= 0x80; }, "the last datagram says more follow"},
        {"bytes after the last datagram", [](Frame& f) { f.insert(f.end(), {0, 0}); }, "2 bytes after the last datagram"},
        {"header length beyond the frame", [](Frame& f) { f.resize(60); }, "header length 48 beyond the frame's 44 bytes"},
        {"not EtherCAT", [](Frame& f) { f[12] = 0x08; f[13] = 0x00; }, "ethertype 0x0800"},
        {"other frame type", [](Frame& f) { f[15] = static_cast<std::uint8_t>((f[15] & 0x07) | 0x40); }, "frame type 0x4"},
        {"short", [](Frame& f) { f.resize(15); }, "shorter than the EtherCAT header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame f = request();
        // The fault texts below contain sizes that hold only for a 64-byte frame.
        ASSERT_EQ(f.size(), 64u);
        c.damage(f);
        const auto faults = frameFaults(f.data(), f.size());
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << joined(faults);
        } else {
            // Looks for the text among all faults, since one damaged byte may cause several.
            EXPECT_NE(joined(faults).find(c.fault), std::string::npos) << joined(faults);
        }
    }
}

TEST(StrictFrames, AnswersKeepTheirRequestsDatagrams)
{
    struct Case {
        const char* what;
        std::function<void(Frame&)> damage;
        const char* fault;
    };
    // The first datagram's address may rise from 0 to 2 because devices count it up, but
    // configured and logical addresses must come back as sent. Fault texts show the register word
    // above the device word, hence 0x00101001. The last datagram has 6 data bytes, which puts its
    // working counter at 10 + 6 = 16.
    const Case cases[] = {
        {"sound", [](Frame&) {}, nullptr},
        {"another index", [&](Frame& a) { a[datagramAt(a, 1) + 1] = 6; }, "datagram 2: index 0x06 answers 0x05"},
        {"another command", [](Frame& a) { a[kFirst] = 2; }, "datagram 1: command 2 answers 1"},
        {"another register", [](Frame& a) { a[kFirst + 4] = 0x34; }, "datagram 1: address"},
        {"configured address changed", [&](Frame& a) { a[datagramAt(a, 1) + 2] = 0x02; }, "datagram 2: address 0x00101002 answers 0x00101001"},
        {"logical address changed", [&](Frame& a) { a[datagramAt(a, 2) + 4] = 0x02; }, "datagram 3: address"},
        {"working counter fell", [&](Frame& a) { ecprotocol::storeLe16(&a[datagramAt(a, 2) + 16], 0); }, "datagram 3: working counter fell from 1 to 0"},
        {"shorter datagram", [](Frame& a) {
             // The logical datagram gains the byte that the second one loses, so the frame stays
             // sound in itself and only the comparison with the request can fail.
             a = buildFrame({{kAprd, 2, 0x0130, {2, 0}, 2, 5}, {kFprd, 0x1001, 0x0010, {1, 0x10, 0}, 1, 5},
                             lrw({1, 2, 3, 4, 9, 9, 0}, 3)});
             a[6] |= 0x02;
         }, "datagram 2: length word 0x8003 answers 0x8004"},
        {"a datagram less", [](Frame& a) {
             a = buildFrame({{kAprd, 2, 0x0130, {2, 0}, 2, 5}, {kFprd, 0x1001, 0x0010, {1, 0x10, 0, 0}, 1, 5}});
         }, "2 datagrams answer 3"},
        {"answer with a fault of its own", [](Frame& a) { a.insert(a.end(), {0, 0, 0}); }, "answer: 3 bytes after the last datagram"},
    };
    const Frame asked = request();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame a = answer();
        c.damage(a);
        const auto faults = answerFaults(asked.data(), asked.size(), a.data(), a.size());
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << joined(faults);
        } else {
            EXPECT_NE(joined(faults).find(c.fault), std::string::npos) << joined(faults);
        }
    }
}

TEST(StrictFrames, CapturePairsAnswersWithTheirRequestsByIndex)
{
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::string path =
        (std::filesystem::path(::testing::TempDir()) / ("strict-" + std::to_string(getpid()) + ".pcap")).string();
    {
        // The inner block destroys the recorder before the file is read back.
        FrameRecorder recorder(path);
        Frame other = buildFrame({{kFprd, 0x1001, 0x0130, {0, 0}, 0, 7}});
        Frame otherAnswer = buildFrame({{kFprd, 0x1001, 0x0130, {2, 0}, 1, 7}});
        otherAnswer[6] |= 0x02;
        Frame wrong = answer();
        wrong[kFirst] = 2;
        // Each call builds its own temporary, which lives until the end of the statement, so the
        // pointer stays valid during record().
        recorder.record(request().data(), request().size());  // 1
        recorder.record(other.data(), other.size());          // 2: in flight with 1
        recorder.record(answer().data(), answer().size());    // 3: answers 1
        recorder.record(otherAnswer.data(), otherAnswer.size());  // 4: answers 2
        recorder.record(request().data(), request().size());  // 5: lost
        recorder.record(request().data(), request().size());  // 6: sent again
        recorder.record(wrong.data(), wrong.size());          // 7: answers 6, wrongly
        recorder.record(answer().data(), answer().size());    // 8: nothing asked
    }
    const auto faults = captureFaults(path);
    std::filesystem::remove(path);
    // Frame 3 follows a request of index 7 yet is matched to frame 1 by its index 5. The lost
    // frame 5 is no fault, and frame 7 uses up the repeated request, leaving none for frame 8.
    ASSERT_EQ(faults.size(), 2u) << joined(faults);
    EXPECT_EQ(faults[0], "frame 7: datagram 1: command 2 answers 1");
    EXPECT_EQ(faults[1], "frame 8: answer without a request of index 0x05");
    // A file that can't be opened is reported as a fault, so a missing capture does not pass for a
    // sound one.
    EXPECT_EQ(captureFaults("/no/such/capture.pcap").size(), 1u);
}

}  // namespace
}  // namespace ecsim::test
