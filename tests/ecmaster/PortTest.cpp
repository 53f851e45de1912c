/*
 * Tests the port layer of the master library on a scripted link in place of a network card. A
 * responder turns each sent frame into an answer or into nothing, and the link records what was
 * sent, so a test can check the bytes on the wire, the returned count and the caller's buffer
 * together. A link has to be offered through the hook before the port is initialised, since
 * opening takes the offered link. The later tests need no traffic: they cover failed opens, record
 * layout, status texts and the adapter list.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "ScriptedLink.hpp"
#include "ecmaster/ecmaster.h"
#include "ecprotocol/Protocol.hpp"

namespace ecmaster::test {
namespace {

namespace ep = ecprotocol;

// Answers every datagram as one device would: reads get 0xA0, 0xA1, ... and
// every datagram counts one.
std::optional<Frame> oneDevice(const Frame& sent)
{
    // The answer starts as a copy of the sent frame because the port matches it by buffer index,
    // command, register and length. Only data and counter are changed.
    Frame answer = sent;
    forEachDatagram(answer, [](Datagram& d) {
        // LRW is not among the pure writes, so its data is overwritten like that of a read.
        if (d.command != EC_CMD_BWR && d.command != EC_CMD_APWR && d.command != EC_CMD_FPWR &&
            d.command != EC_CMD_LWR) {
            for (int i = 0; i < d.length; ++i) d.data[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        d.wkc = 1;
    });
    return answer;
}

// Owns the context and the hook, and keeps a plain pointer to the link for looking at its traffic.
// The fixture does not delete the link.
class EcMasterPortTest : public ::testing::Test {
protected:
    // Must run before a test uses port() or link_. A failed assertion here ends only this
    // function, not the test, and leaves opened_ false so that TearDown does not close the port.
    void open(ScriptedLink::Responder responder)
    {
        link_ = new ScriptedLink(std::move(responder));
        LinkHook::offer(link_);
        ASSERT_EQ(ecx_init(context_.get(), "scripted"), 1);
        opened_ = true;
    }

    void TearDown() override
    {
        if (opened_) ecx_close(context_.get());
    }

    ecx_portt* port() { return &context_->port; }

    // Declared before the context, so the hook is in place first and is destroyed after it.
    LinkHook hook_;
    std::unique_ptr<ecx_contextt> context_ = std::make_unique<ecx_contextt>();
    ScriptedLink* link_ = nullptr;
    bool opened_ = false;
};

// One primitive with the header fields expected on the wire. A logical address fills adp with its
// low word and ado with its high word: 0x00012345 gives 0x2345 and 0x0001.
struct DatagramCase {
    const char* name;
    std::function<int(ecx_portt*, std::uint8_t*)> call;
    std::uint8_t command;
    std::uint16_t adp;
    std::uint16_t ado;
    std::uint16_t length;
    bool carries;  // sends the caller's bytes (else zeros)
    bool reads;    // copies the answer back
};

TEST_F(EcMasterPortTest, EachPrimitiveSendsOneDatagramAndCopiesReadsBack)
{
    open(oneDevice);
    constexpr int t = EC_TIMEOUTRET;
    const DatagramCase cases[] = {
        {"BRD", [](ecx_portt* p, std::uint8_t* b) { return ecx_BRD(p, 0, 0x0130, 2, b, t); }, 7, 0, 0x0130, 2, false, true},
        {"BWR", [](ecx_portt* p, std::uint8_t* b) { return ecx_BWR(p, 0, 0x0120, 2, b, t); }, 8, 0, 0x0120, 2, true, false},
        {"APRD", [](ecx_portt* p, std::uint8_t* b) { return ecx_APRD(p, 0xFFFF, 0x0010, 2, b, t); }, 1, 0xFFFF,
         0x0010, 2, false, true},
        {"APWR", [](ecx_portt* p, std::uint8_t* b) { return ecx_APWR(p, 0xFFFE, 0x0010, 2, b, t); }, 2, 0xFFFE,
         0x0010, 2, true, false},
        {"FPRD", [](ecx_portt* p, std::uint8_t* b) { return ecx_FPRD(p, 0x1001, 0x0130, 6, b, t); }, 4, 0x1001,
         0x0130, 6, false, true},
        {"FPWR", [](ecx_portt* p, std::uint8_t* b) { return ecx_FPWR(p, 0x1002, 0x0120, 2, b, t); }, 5, 0x1002,
         0x0120, 2, true, false},
        {"LRW", [](ecx_portt* p, std::uint8_t* b) { return ecx_LRW(p, 0x00012345, 4, b, t); }, 12, 0x2345, 0x0001,
         4, true, true},
        {"LRD", [](ecx_portt* p, std::uint8_t* b) { return ecx_LRD(p, 0x00010000, 3, b, t); }, 10, 0x0000, 0x0001,
         3, false, true},
        {"LWR", [](ecx_portt* p, std::uint8_t* b) { return ecx_LWR(p, 0x00000010, 5, b, t); }, 11, 0x0010, 0x0000,
         5, true, false},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight distinct bytes, longer than the longest case of 6, so there is always a byte
        // behind the data to check for overruns.
        std::array<std::uint8_t, 8> buffer{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        const auto before = buffer;
        std::size_t framesBefore = link_->sentFrames().size();
        EXPECT_EQ(c.call(port(), buffer.data()), 1);

        std::vector<Frame> sent = link_->sentFrames();
        ASSERT_EQ(sent.size(), framesBefore + 1);
        const Frame& f = sent.back();
        // 14 bytes of Ethernet header, 2 of frame length, 10 of datagram header, the data and 2 of
        // working counter. A 2-byte read is 30 bytes, so the port hands over short frames without
        // padding.
        ASSERT_EQ(f.size(), 14u + 2 + 10 + c.length + 2);
        // Broadcast destination, the primary port's source address and the EtherCAT ethertype
        // 0x88A4.
        EXPECT_EQ(Frame(f.begin(), f.begin() + 14),
                  (Frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x88, 0xA4}));
        // The top four bits hold type 1. The length counts the datagram header, data and counter
        // but not itself: 6 data bytes give 0x1000 + 18 = 0x1012.
        EXPECT_EQ(ep::loadLe16(&f[14]), 0x1000 + 12 + c.length);
        EXPECT_EQ(f[16], c.command);
        // The datagram index is the number of the transmit buffer, which is how the answer finds
        // its way back.
        EXPECT_LT(f[17], EC_MAXBUF);
        EXPECT_EQ(ep::loadLe16(&f[18]), c.adp);
        EXPECT_EQ(ep::loadLe16(&f[20]), c.ado);
        // Comparing the whole word also proves that the circulated and more-follows bits above the
        // length are clear.
        EXPECT_EQ(ep::loadLe16(&f[22]), c.length);
        for (int i = 0; i < c.length; ++i) {
                        // Data starts at 14 + 2 + 10 = 26. A plain read sends zeros, not whatever
                        // the caller's buffer held; LRW both sends the caller's bytes and replaces
                        // them.
                        EXPECT_EQ(f[26 + i], c.carries ? before[i] : 0) << "sent byte " << i;
            EXPECT_EQ(buffer[i], c.reads ? 0xA0 + i : before[i]) << "caller byte " << i;
        }
        EXPECT_EQ(buffer[c.length], before[c.length]) << "nothing written past the length";
    }
}

TEST_F(EcMasterPortTest, ZeroLengthDatagramsNeedNoBuffer)
{
    open(oneDevice);
    constexpr int t = EC_TIMEOUTRET;
    // Only the process data may be null. The clock datagram of LRWDC still needs a place for its
    // time.
    int64 dcTime = 0x0102030405060708;
    const std::pair<const char*, std::function<int(ecx_portt*)>> cases[] = {
        {"BRD", [](ecx_portt* p) { return ecx_BRD(p, 0, 0x0130, 0, nullptr, t); }},
        {"APRD", [](ecx_portt* p) { return ecx_APRD(p, 0, 0x0130, 0, nullptr, t); }},
        {"FPRD", [](ecx_portt* p) { return ecx_FPRD(p, 0x1001, 0x0130, 0, nullptr, t); }},
        {"FPWR", [](ecx_portt* p) { return ecx_FPWR(p, 0x1001, 0x0120, 0, nullptr, t); }},
        {"LRW", [](ecx_portt* p) { return ecx_LRW(p, 0, 0, nullptr, t); }},
        {"LRD", [](ecx_portt* p) { return ecx_LRD(p, 0, 0, nullptr, t); }},
        {"LRWDC", [&](ecx_portt* p) { return ecx_LRWDC(p, 0, 0, nullptr, 0x1001, &dcTime, t); }},
    };
    for (const auto& [name, call] : cases) EXPECT_EQ(call(port()), 1) << name;
    // Seven calls make seven frames, so LRWDC puts its clock read into the same frame as the data.
    EXPECT_EQ(link_->frames(), 7);
}

TEST_F(EcMasterPortTest, WordVariantsCarryLittleEndianWords)
{
    open(oneDevice);
    // The responder's first byte 0xA0 is the low byte, the second 0xA1 the high one.
    EXPECT_EQ(ecx_APRDw(port(), 0, 0x0010, EC_TIMEOUTRET), 0xA1A0);
    EXPECT_EQ(ecx_FPRDw(port(), 0x1001, 0x0010, EC_TIMEOUTRET), 0xA1A0);
    EXPECT_EQ(ecx_APWRw(port(), 0, 0x0010, 0x1234, EC_TIMEOUTRET), 1);
    EXPECT_EQ(ecx_FPWRw(port(), 0x1001, 0x0120, 0x0011, EC_TIMEOUTRET), 1);
    std::vector<Frame> sent = link_->sentFrames();
    ASSERT_EQ(sent.size(), 4u);
    // The two reads are frames 0 and 1, so the writes are 2 and 3. The value 0x1234 leaves as
    // 0x34, 0x12.
    EXPECT_EQ(sent[2][26], 0x34);
    EXPECT_EQ(sent[2][27], 0x12);
    EXPECT_EQ(sent[3][26], 0x11);
    EXPECT_EQ(sent[3][27], 0x00);
}

TEST_F(EcMasterPortTest, LostFrameGivesNoFrameAndLeavesDataAlone)
{
    // An empty optional means that no answer comes back, so the calls below wait out their whole
    // time-out, which is kept short for that reason.
    open([](const Frame&) { return std::optional<Frame>{}; });
    std::uint8_t data[2] = {7, 9};
    EXPECT_EQ(ecx_BRD(port(), 0, 0x0130, 2, data, 500), EC_NOFRAME);
    // The word variant returns the value instead of a counter, so a lost frame looks the same as a
    // register that reads 0.
    EXPECT_EQ(ecx_APRDw(port(), 0, 0x0010, 500), 0);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[1], 9);
}

TEST_F(EcMasterPortTest, DatagramLongerThanAFrameIsRefused)
{
    open(oneDevice);
    std::vector<std::uint8_t> data(EC_BUFSIZE);
    // Headers and counter take 14 + 2 + 10 + 2 = 28 bytes, so EC_BUFSIZE - 28 is the longest data
    // that fits. One byte more is refused before anything is sent.
    EXPECT_EQ(ecx_LWR(port(), 0, static_cast<uint16>(EC_BUFSIZE - 27), data.data(), EC_TIMEOUTRET), EC_ERROR);
    EXPECT_EQ(link_->frames(), 0);
    EXPECT_EQ(ecx_LWR(port(), 0, static_cast<uint16>(EC_BUFSIZE - 28), data.data(), EC_TIMEOUTRET), 1);
}

// One way to alter a correct answer, and whether the port must still take it.
struct BadAnswer {
    const char* name;
    std::function<void(Frame&)> spoil;
    bool accepted;
};

TEST_F(EcMasterPortTest, AnswersFromTheWireAreCheckedBeforeUse)
{
    // The responder holds this by reference, so the loop changes the damage without opening the
    // port again. It must be set before the first read, as calling an empty std::function throws.
    std::function<void(Frame&)> spoil;
    open([&](const Frame& sent) {
        auto answer = oneDevice(sent);
        spoil(*answer);
        return answer;
    });
    // Byte 23 is the high byte of the datagram's length word: 0x80 announces another datagram,
    // 0x40 marks a circulated frame. Index 0x80 names no buffer, while the index moved on by 5
    // modulo 16 names a real one that awaits nothing. Extra bytes behind the announced length, a
    // changed station address and the circulated bit are accepted; a different command, register
    // or length is not.
    const BadAnswer cases[] = {
        {"as sent", [](Frame&) {}, true},
        {"padded to the Ethernet minimum and beyond", [](Frame& f) { f.resize(f.size() + 40, 0xEE); }, true},
        {"empty", [](Frame& f) { f.clear(); }, false},
        {"shorter than an Ethernet header", [](Frame& f) { f.resize(10); }, false},
        {"header only", [](Frame& f) { f.resize(16); }, false},
        {"cut by one byte", [](Frame& f) { f.pop_back(); }, false},
        {"other ethertype", [](Frame& f) { f[12] = 0x08, f[13] = 0x00; }, false},
        {"not a datagram frame", [](Frame& f) { f[15] = (f[15] & 0x0F) | 0x40; }, false},
        {"frame length beyond the frame", [](Frame& f) { ep::storeLe16(&f[14], 0x1000 | 0x7FF); }, false},
        {"frame length shorter than sent", [](Frame& f) { ep::storeLe16(&f[14], ep::loadLe16(&f[14]) - 2); }, false},
        {"index of no buffer", [](Frame& f) { f[17] = 0x80; }, false},
        {"index of a buffer not in flight", [](Frame& f) { f[17] = static_cast<std::uint8_t>((f[17] + 5) % 16); },
         false},
        {"datagram longer than the frame", [](Frame& f) { ep::storeLe16(&f[22], 0x0700); }, false},
        {"more datagrams announced than there are", [](Frame& f) { f[23] |= 0x80; }, false},
        {"answer to another command", [](Frame& f) { f[16] = EC_CMD_APRD; }, false},
        {"answer for another register", [](Frame& f) { ep::storeLe16(&f[20], 0x0134); }, false},
        {"station address changed on the way", [](Frame& f) { ep::storeLe16(&f[18], 0x1005); }, true},
        {"circulated bit set", [](Frame& f) { f[23] |= 0x40; }, true},
    };
    for (const BadAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        spoil = c.spoil;
        std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
        // A rejected answer is dropped and the wait goes on, so the caller sees the time-out of a
        // lost frame and its data stays untouched.
        int wkc = ecx_FPRD(port(), 0x1001, 0x0130, sizeof data, data, 300);
        if (c.accepted) {
            EXPECT_EQ(wkc, 1);
            EXPECT_EQ(data[0], 0xA0);
        } else {
            EXPECT_EQ(wkc, EC_NOFRAME);
            EXPECT_EQ(data[0], 1);
        }
    }
}

TEST_F(EcMasterPortTest, FprdMultiReadsEachDeviceInOneFrame)
{
    open([](const Frame& sent) {
        Frame answer = sent;
        forEachDatagram(answer, [](Datagram& d) {
            // Leaves this datagram as it was sent, counter included, as if no device had that
            // address.
            if (d.adp == 0x1002) return;  // silent
            std::uint16_t status = d.adp == 0x1001 ? 0x0008 : 0x0014;
            std::uint16_t code = d.adp == 0x1001 ? 0x0000 : 0x001B;
            // Status goes to bytes 0 and 1 and its code to bytes 4 and 5 of the 6 read from
            // 0x0130. 0x0014 is Safe-Op (4) with the error bit (0x10).
            ep::storeLe16(d.data, status);
            ep::storeLe16(d.data + 4, code);
            d.wkc = 1;
        });
        return std::optional<Frame>(answer);
    });
    std::uint16_t addresses[3] = {0x1001, 0x1002, 0x1003};
    ec_alstatust status[3];
    // The fill makes the zeros expected for the silent device proof that the call cleared its
    // record.
    std::memset(status, 0x5A, sizeof status);
    // The result is not a sum over the devices: two of the three answer here and it is still 1.
    EXPECT_EQ(ecx_FPRD_multi(context_.get(), 3, addresses, status, EC_TIMEOUTRET3), 1);
    EXPECT_EQ(status[0].alstatus, 0x0008);
    EXPECT_EQ(status[0].alstatuscode, 0);
    EXPECT_EQ(status[1].alstatus, 0);
    EXPECT_EQ(status[1].alstatuscode, 0);
    EXPECT_EQ(status[2].alstatus, 0x0014);
    EXPECT_EQ(status[2].alstatuscode, 0x001B);

    ASSERT_EQ(link_->frames(), 1);
    Frame sent = link_->sentFrames().front();
    int n = 0;
    // Walks the datagrams in wire order, so it also checks that they follow the order of the
    // address list.
    forEachDatagram(sent, [&](Datagram& d) {
        EXPECT_EQ(d.command, EC_CMD_FPRD);
        EXPECT_EQ(d.adp, addresses[n]);
        EXPECT_EQ(d.ado, 0x0130);
        EXPECT_EQ(d.length, 6);
        ++n;
    });
    EXPECT_EQ(n, 3) << "the more-follows bits chain all datagrams";
}

// Both refusals happen before sending. The full 64 fit in one frame: 64 datagrams of 10 + 6 + 2
// bytes are 1152, plus 16 bytes of headers. The arrays hold 65 entries so that the refused count
// matches real storage.
TEST_F(EcMasterPortTest, FprdMultiTakesOneToSixtyFourDevices)
{
    open(oneDevice);
    std::uint16_t addresses[65] = {};
    ec_alstatust status[65] = {};
    EXPECT_EQ(ecx_FPRD_multi(context_.get(), 0, addresses, status, EC_TIMEOUTRET3), EC_ERROR);
    EXPECT_EQ(ecx_FPRD_multi(context_.get(), 65, addresses, status, EC_TIMEOUTRET3), EC_ERROR);
    EXPECT_EQ(link_->frames(), 0);
    EXPECT_EQ(ecx_FPRD_multi(context_.get(), 64, addresses, status, EC_TIMEOUTRET3), 1);
    EXPECT_EQ(link_->frames(), 1);
    EXPECT_EQ(link_->datagrams(), 64);
}

TEST_F(EcMasterPortTest, TwoThreadsShareThePortWhileAnswersComeOutOfOrder)
{
    // Each read answers with its own address, so a frame filed into the
    // wrong buffer shows at once.
    open([](const Frame& sent) {
        Frame answer = sent;
        forEachDatagram(answer, [](Datagram& d) {
            // Writes the datagram's adp into every word. For LRW that is the low word of the
            // logical address, so the cyclic thread expects 0x0100 and the other one 0x1001.
            for (int i = 0; i + 1 < d.length; i += 2) ep::storeLe16(d.data + i, d.adp);
            d.wkc = d.command == EC_CMD_LRW ? 3 : 1;
        });
        return std::optional<Frame>(answer);
    });
    link_->setSwapPairs(true);
    constexpr int kRounds = 200;
    constexpr int kPatient = 500000;
    // Each thread counts failures in an integer of its own, which is read only after the join, so
    // the counters need no lock.
    auto worker = [&](std::uint16_t address, bool logical, int* failures) {
        for (int i = 0; i < kRounds; ++i) {
            std::uint8_t data[8] = {};
            // Generous time-outs: a loaded machine must not turn a late thread into a lost frame.
            int wkc = logical ? ecx_LRW(port(), address, sizeof data, data, kPatient)
                              : ecx_FPRD(port(), address, 0x0130, sizeof data, data, kPatient);
            // LRW must count 3 and FPRD 1, so a swapped counter shows too. The first and last
            // words of the 8 bytes are compared to catch a partly copied answer.
            if (wkc != (logical ? 3 : 1) || ep::loadLe16(data) != address || ep::loadLe16(data + 6) != address) {
                ++*failures;
            }
        }
    };
    int cycleFailures = 0;
    int workerFailures = 0;
    std::thread cycle(worker, 0x0100, true, &cycleFailures);
    std::thread other(worker, 0x1001, false, &workerFailures);
    cycle.join();
    other.join();
    EXPECT_EQ(cycleFailures, 0);
    EXPECT_EQ(workerFailures, 0);
    // A lower bound: 200 rounds in each of two threads make at least 400 frames.
    EXPECT_GE(link_->frames(), 2 * kRounds);
}

TEST(EcMasterPortSetup, RedundantPortOpensThroughTheHookAndTakesAnswersFromEitherLink)
{
    LinkHook hook;
    // The primary swallows everything and only the secondary answers, so the read below succeeds
    // only if the answer from the second link is used.
    auto* primary = new ScriptedLink([](const Frame&) { return std::optional<Frame>{}; });
    auto* secondary = new ScriptedLink(oneDevice);
    // The order of the offers decides the roles: the first link becomes the primary, the next the
    // secondary.
    LinkHook::offer(primary);
    LinkHook::offer(secondary);
    auto context = std::make_unique<ecx_contextt>();
    auto redport = std::make_unique<ecx_redportt>();
    char second[] = "second";
    ASSERT_EQ(ecx_init_redundant(context.get(), redport.get(), "first", second), 1);
    std::uint8_t data[2] = {};
    EXPECT_EQ(ecx_BRD(&context->port, 0, 0x0130, 2, data, EC_TIMEOUTRET3), 1);
    EXPECT_EQ(data[0], 0xA0);
    EXPECT_GE(primary->frames(), 1);
    Frame sent = secondary->sentFrames().at(0);
    // Byte 6 is the first of the source address; frames of the primary port have 0x01 there.
    EXPECT_EQ(sent[6], 0x04) << "the secondary port sends with its own source address";

    // A buffer that holds no frame yet is not sent on either link.
    uint8 idx = ecx_getindex(&context->port);
    // Taking an index reserves the buffer, and length 0 stands for one that was never filled.
    context->port.txbuflength[idx] = 0;
    const int sentBefore = secondary->frames();
    EXPECT_EQ(ecx_outframe(&context->port, idx, 1), -1);
    EXPECT_EQ(ecx_outframe_red(&context->port, idx), -1);
    EXPECT_EQ(secondary->frames(), sentBefore);
    // Gives the buffer back by hand, since no receive call does it for a frame that was not sent.
    ecx_setbufstat(&context->port, idx, EC_BUF_EMPTY);
    ecx_close(context.get());
}

TEST(EcMasterPortSetup, FailedCaptureOpenFailsInitWithTheText)
{
    LinkHook hook;  // nothing offered
    auto context = std::make_unique<ecx_contextt>();
    // Success is 1 and failure 0 here, and the reason stays readable in the port's errbuf after
    // the failed call.
    EXPECT_EQ(ecx_init(context.get(), "scripted"), 0);
    EXPECT_STREQ(context->port.errbuf, "no link offered");
}

TEST(EcMasterPortSetup, UnopenedPortSendsNothing)
{
    // The context is zeroed but never initialised. Sending then reports a missing frame rather
    // than EC_ERROR, and closing such a context is allowed.
    auto context = std::make_unique<ecx_contextt>();
    std::uint8_t data[2] = {};
    std::uint16_t address = 0x1001;
    ec_alstatust status{};
    EXPECT_EQ(ecx_BRD(&context->port, 0, 0x0130, 2, data, EC_TIMEOUTRET), EC_NOFRAME);
    EXPECT_EQ(ecx_FPRD_multi(context.get(), 1, &address, &status, EC_TIMEOUTRET), EC_NOFRAME);
    ecx_close(context.get());
}

TEST(EcMasterPortSetup, OpenRoutineReportsUnknownDevicesAndSegments)
{
    char errbuf[256];
    for (const char* name : {"sim:no-such-segment-here", "no-such-interface0"}) {
        SCOPED_TRACE(name);
        // Filled without a terminator: if the routine wrote nothing, strnlen would return the full
        // 256 and the upper check would fail.
        std::memset(errbuf, 'x', sizeof errbuf);
        EXPECT_EQ(ecx_opencapture(name, errbuf), nullptr);
        std::size_t length = strnlen(errbuf, sizeof errbuf);
        EXPECT_GT(length, 0u);
        EXPECT_LT(length, sizeof errbuf);
    }
}

#if defined(__x86_64__)
TEST(EcMasterRecords, SizesAndPlacesOfTheRecords)
{
    // The port is this library's own; what follows it has the common layout.
    constexpr std::size_t devices = offsetof(ecx_contextt, slavelist);
    struct Size {
        const char* name;
        std::size_t actual;
        std::size_t expected;
    };
    // The numbers depend on each other: 200 devices of 464 bytes put slavecount at 92800, and two
    // groups of 1456 bytes from 92808 end at 95720, 8 bytes before DCtime. A field added to a
    // device record therefore shifts every offset behind the list.
    const Size cases[] = {
        {"ec_slavet", sizeof(ec_slavet), 464},
        {"ec_groupt", sizeof(ec_groupt), 1456},
        {"ec_adaptert", sizeof(ec_adaptert), 264},
        {"ec_smt", sizeof(ec_smt), 8},
        {"ec_fmmut", sizeof(ec_fmmut), 16},
        {"ec_alstatust", sizeof(ec_alstatust), 6},
        {"ec_comt", sizeof(ec_comt), 12},
        {"ec_etherheadert", sizeof(ec_etherheadert), 14},
        {"slavecount", offsetof(ecx_contextt, slavecount) - devices, 92800},
        {"grouplist", offsetof(ecx_contextt, grouplist) - devices, 92808},
        {"DCtime", offsetof(ecx_contextt, DCtime) - devices, 95728},
        {"end of the context", sizeof(ecx_contextt) - devices, 152552},
    };
    for (const Size& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}
#endif

TEST(EcMasterAlStatusText, CodesGiveTheirTexts)
{
    // Two codes may share a text, as 0x0015 and 0x0016 do. Codes without an entry give "Unknown",
    // whether they lie between known ones like 0x002F or at the end of the range.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0000, "No error"},
        {0x0011, "Invalid requested state change"},
        {0x0015, "Invalid mailbox configuration"},
        {0x0016, "Invalid mailbox configuration"},
        {0x001C, "Invalid sync Manager types"},
        {0x0028, "Synchronisation not supported"},
        {0x002D, "No sync error"},
        {0x0007, "Firmware update not successful. Old firmware still running"},
        {0x00F0, "Application controller available"},
        {0x0005, "Unknown"},
        {0x002F, "Unknown"},
        {0xFFFF, "Unknown"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(ec_ALstatuscode2string(code), text) << code;
}

TEST(EcMasterAdapters, ListHasTerminatedNamesAndFreesWhole)
{
    ec_adaptert* adapters = ec_find_adapters();
    // The list may be empty on a machine without adapters, and then the loop checks nothing.
    for (ec_adaptert* a = adapters; a != nullptr; a = a->next) {
        // strnlen stops at the field's size, so a result equal to that size means the terminator
        // is missing. This comes before strlen, which relies on it.
        EXPECT_LT(strnlen(a->name, EC_MAXLEN_ADAPTERNAME), static_cast<std::size_t>(EC_MAXLEN_ADAPTERNAME));
        EXPECT_LT(strnlen(a->desc, EC_MAXLEN_ADAPTERNAME), static_cast<std::size_t>(EC_MAXLEN_ADAPTERNAME));
        EXPECT_GT(std::strlen(a->name), 0u);
    }
    // Takes the head and frees the nodes behind it too, so no entry may be used afterwards. A null
    // list is accepted.
    ec_free_adapters(adapters);
    ec_free_adapters(nullptr);
}

}  // namespace
}  // namespace ecmaster::test
