// Replays what a master sent to a real servo drive during enumeration against
// a simulated device built from that drive's SII image, and compares answers.

#include "Frames.hpp"

#include "ecsim/Description.hpp"
#include "ecsim/Segment.hpp"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <fmt/format.h>

namespace ecsim::test {
namespace {

struct Exchange {
    std::size_t frameNumber;  // of the request in the capture, from 1
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer;
};

// Requests paired with the answers that follow them (an answer carries the
// processed mark in its source address).
std::vector<Exchange> readCapture(const std::string& path)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* capture = pcap_open_offline(path.c_str(), error);
    if (capture == nullptr) throw std::runtime_error(error);
    std::vector<Exchange> exchanges;
    pcap_pkthdr* header;
    const u_char* data;
    std::size_t number = 0;
    while (pcap_next_ex(capture, &header, &data) == 1) {
        ++number;
        if (header->caplen < 16 || data[12] != 0x88 || data[13] != 0xA4) continue;
        std::vector<std::uint8_t> frame(data, data + header->caplen);
        if ((frame[6] & 0x02) == 0) {
            exchanges.push_back({number, std::move(frame), {}});
        } else if (!exchanges.empty() && exchanges.back().answer.empty()) {
            exchanges.back().answer = std::move(frame);
        }
    }
    pcap_close(capture);
    return exchanges;
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) text += fmt::format("{:02x}", b);
    return text;
}

TEST(Replay, DriveEnumerationMatchesTheRecordedAnswers)
{
    // The description gives the ESC what the real drive reported about itself
    // (type, revision, build, features, EEPROM status flags) and the four
    // frames it took to show Pre-Op. Everything else the enumeration reads
    // (station address, alias, DL status, AL status, every SII word through the
    // EEPROM interface) and every working counter comes from the simulation
    // and the real SII image. Not compared: the data of the PDI control
    // register, which the drive's own PDI set up unlike its SII word 0, and the
    // working counter of the second AL control write, which the drive did not
    // count while its PDI still handled the first.
    const auto exchanges = readCapture("tests/fixtures/captures/drive-enumeration.pcapng");
    ASSERT_GT(exchanges.size(), 100u);
    Segment segment(parseDescription(R"({"devices": [{"sii": {"file": "servo-drive.bin"},
        "esc": {"type": 4, "revision": 2, "build": 1, "features": "0x0184",
        "eeprom8Byte": false, "eepromStatusFlags": "0x0020", "ramKiB": 8},
        "behaviour": {"stateDelayFrames": 4}}]})",
                                     "tests/fixtures/sii"));

    std::size_t compared = 0;
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(fmt::format("frame {}", e.frameNumber));
        ASSERT_FALSE(e.answer.empty());
        const auto answer = segment.process(e.request.data(), e.request.size());
        ASSERT_TRUE(answer);
        const auto recorded = parseFrame(e.answer);
        const auto simulated = parseFrame(*answer);
        ASSERT_EQ(simulated.size(), recorded.size());
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const Datagram& r = recorded[i];
            const Datagram& s = simulated[i];
            SCOPED_TRACE(fmt::format("command {} ado {:#06x}", r.command, r.ado));
            EXPECT_EQ(s.adp, r.adp);
            if (r.ado != 0x0140) {
                EXPECT_EQ(hex(s.data), hex(r.data));
            }
            if (e.frameNumber != 5) {
                EXPECT_EQ(s.wkc, r.wkc);
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, exchanges.size());
}

}  // namespace
}  // namespace ecsim::test
