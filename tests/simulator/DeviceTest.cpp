/*
 * Drives simulated devices directly, with no frames in between, and checks what a master would
 * read back. Requests go in through masterWrite at register addresses, and results are compared
 * through masterRead as well as through the device's own accessors, so both views have to agree.
 * Apart from the test on stored images, devices are built from spec(), with behaviour fields
 * changed before construction where a test needs it. The groups cover the AL state machine, the
 * EEPROM registers, memory words and access hooks.
 */
#include "ecsim/Description.hpp"
#include "ecsim/Device.hpp"
#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ecsim {
namespace {

namespace al = ecprotocol::al;
using ecprotocol::storeLe16;
using ecprotocol::storeLe32;

DeviceSpec spec(bool eeprom8Byte = true)
{
    DeviceSpec s;
    s.identity = {0x0E1A, 0x00020008, 0x00010000, 42};
    SiiFields fields;
    fields.identity = s.identity;
    fields.name = "Outputs";
    fields.alias = 0x0123;
    s.sii = buildSiiImage(fields);
    s.esc.eeprom8Byte = eeprom8Byte;
    return s;
}

void writeWord(Device& d, std::uint16_t address, std::uint16_t value)
{
    std::uint8_t bytes[2];
    storeLe16(bytes, value);
    d.masterWrite(address, bytes, 2);
}

std::uint16_t readWord(Device& d, std::uint16_t address)
{
    std::uint8_t bytes[2];
    d.masterRead(address, bytes, 2);
    return ecprotocol::loadLe16(bytes);
}

TEST(AlStateMachine, TransitionsAsDevicesAcceptThem)
{
    // shown is the state expected after the request, and code is the AL status code, 0 when
    // accepted. A refused request leaves the device where it was: Init asked for Safe-Op stays in
    // Init.
    struct Case {
        std::uint16_t from, requested, shown, code;
    };
    const std::uint16_t bad = al::kCodeInvalidStateChange;
    const Case cases[] = {
        {al::kInit, al::kPreOp, al::kPreOp, 0},        {al::kInit, al::kBoot, al::kBoot, 0},
        {al::kInit, al::kSafeOp, al::kInit, bad},      {al::kInit, al::kOp, al::kInit, bad},
        {al::kPreOp, al::kSafeOp, al::kSafeOp, 0},     {al::kPreOp, al::kOp, al::kPreOp, bad},
        {al::kPreOp, al::kBoot, al::kPreOp, bad},      {al::kPreOp, al::kInit, al::kInit, 0},
        {al::kSafeOp, al::kOp, al::kOp, 0},            {al::kSafeOp, al::kPreOp, al::kPreOp, 0},
        {al::kSafeOp, al::kBoot, al::kSafeOp, bad},    {al::kOp, al::kSafeOp, al::kSafeOp, 0},
        {al::kOp, al::kInit, al::kInit, 0},            {al::kOp, al::kOp, al::kOp, 0},
        {al::kBoot, al::kPreOp, al::kBoot, bad},       {al::kBoot, al::kInit, al::kInit, 0},
        {al::kInit, 0x05, al::kInit, al::kCodeUnknownState},
        {al::kPreOp, 0x0F, al::kPreOp, al::kCodeUnknownState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " to " << c.requested);
        // A fresh device for each case, since an error left by one refusal would still show after
        // the next valid request.
        Device d(spec());
        d.setAlStatus(c.from, false, 0);
        writeWord(d, 0x0120, c.requested);
        EXPECT_EQ(d.alState(), c.shown);
        EXPECT_EQ(d.alError(), c.code != 0);
        EXPECT_EQ(readWord(d, 0x0130), c.shown | (c.code != 0 ? al::kError : 0));
        EXPECT_EQ(readWord(d, 0x0134), c.code);
    }
}

TEST(AlStateMachine, ErrorStaysUntilAcknowledged)
{
    Device d(spec());
    writeWord(d, 0x0120, al::kOp);
    ASSERT_TRUE(d.alError());
    writeWord(d, 0x0120, al::kPreOp);  // valid, but no acknowledge
    // The state moves on while the error flag and the old code stay; the request with the
    // acknowledge bit then clears both.
    EXPECT_EQ(readWord(d, 0x0130), al::kPreOp | al::kError);
    EXPECT_EQ(d.alStatusCode(), al::kCodeInvalidStateChange);
    writeWord(d, 0x0120, al::kPreOp | al::kAcknowledge);
    EXPECT_EQ(readWord(d, 0x0130), al::kPreOp);
    EXPECT_EQ(d.alStatusCode(), 0);
}

TEST(AlStateMachine, RefusalsAndBootstrap)
{
    Device d(spec());
    // Refuses one request for Pre-Op with code 0x001D. The second request needs the acknowledge
    // bit, or the register would still show the error flag beside Pre-Op.
    d.refuse(al::kPreOp, 0x001D, 1);
    writeWord(d, 0x0120, al::kPreOp);
    EXPECT_EQ(readWord(d, 0x0130), al::kInit | al::kError);
    EXPECT_EQ(readWord(d, 0x0134), 0x001D);
    writeWord(d, 0x0120, al::kPreOp | al::kAcknowledge);  // refused once only
    EXPECT_EQ(readWord(d, 0x0130), al::kPreOp);

    DeviceSpec noBoot = spec();
    noBoot.behaviour.bootstrap = false;
    Device e(noBoot);
    writeWord(e, 0x0120, al::kBoot);
    EXPECT_EQ(e.alState(), al::kInit);
    EXPECT_EQ(e.alStatusCode(), al::kCodeBootstrapNotSupported);

    Device f(spec());
    f.addTransitionGuard([](Device&, std::uint16_t, std::uint16_t to) -> std::uint16_t {
        return to == al::kSafeOp ? 0x001E : 0;
    });
    // Safe-Op is a valid step from Pre-Op, so the refusal can come from the guard alone. A guard
    // returns 0 to let a transition pass, or the status code to refuse it with.
    f.setAlStatus(al::kPreOp, false, 0);
    writeWord(f, 0x0120, al::kSafeOp);
    EXPECT_EQ(f.alStatusCode(), 0x001E);
}

TEST(AlStateMachine, DelayedStateShowsAfterFrames)
{
    DeviceSpec s = spec();
    // With a delay of 2 the old state is still shown after the first frameStart() and the new one
    // after the second.
    s.behaviour.stateDelayFrames = 2;
    Device d(s);
    int frames = 0;
    d.addFrameHook([&frames](Device&) { ++frames; });
    writeWord(d, 0x0120, al::kPreOp);
    EXPECT_EQ(d.alState(), al::kInit);
    d.frameStart();
    EXPECT_EQ(d.alState(), al::kInit);
    d.frameStart();
    EXPECT_EQ(d.alState(), al::kPreOp);
    EXPECT_EQ(frames, 2);

    // A delay in time holds the state for all the frames that come sooner.
    s.behaviour.stateDelayFrames = 0;
    s.behaviour.stateDelay = std::chrono::hours(1);
    Device slow(s);
    writeWord(slow, 0x0120, al::kPreOp);
    for (int i = 0; i < 10; ++i) slow.frameStart();
    EXPECT_EQ(slow.alState(), al::kInit);
}

TEST(AlStateMachine, PowerOnLoadsFromSii)
{
    Device d(spec());
    EXPECT_EQ(d.alias(), 0x0123);
    EXPECT_EQ(readWord(d, 0x0140), 0x0005);
    EXPECT_EQ(readWord(d, 0x0130), al::kInit);
}

// Issues an EEPROM command as a master does: control, address in one write.
void eepromCommand(Device& d, std::uint16_t command, std::uint32_t word)
{
    // Bytes 0 and 1 are the control word at 0x0502, bytes 2 to 5 the word address at 0x0504.
    // Addresses count 16-bit units: word 0x0020 is byte 0x40 of the image.
    std::uint8_t bytes[6] = {};
    storeLe16(bytes, command);
    storeLe32(bytes + 2, word);
    d.masterWrite(0x0502, bytes, 6);
}

TEST(Eeprom, ReadsServeTheImageInFourOrEightBytes)
{
    for (const bool eight : {false, true}) {
        SCOPED_TRACE(eight ? "8 bytes" : "4 bytes");
        Device d(spec(eight));
        EXPECT_EQ(readWord(d, 0x0502) & ecprotocol::eeprom::kStatusRead64, eight ? 0x0040 : 0);
        eepromCommand(d, ecprotocol::eeprom::kCommandRead, ecprotocol::sii::kVendorId);
        std::uint8_t data[8];
        d.masterRead(0x0508, data, 8);
        EXPECT_EQ(ecprotocol::loadLe32(data), 0x0E1Au);
        // An eight-byte read also brings the product code that follows the vendor in the image;
        // after a four-byte read the upper half of the data reads 0.
        EXPECT_EQ(ecprotocol::loadLe32(data + 4), eight ? 0x00020008u : 0u);
        EXPECT_EQ(readWord(d, 0x0502) & 0xF700, 0);  // done, no error
        // Past the image the EEPROM reads blank.
        eepromCommand(d, ecprotocol::eeprom::kCommandRead, 0x7FFFFFFF);
        // The word address just asked for, doubled to a byte offset, is 0xFFFFFFFE. Four more
        // bytes in 32-bit arithmetic would wrap to 2 and seem to lie inside the image.
        d.masterRead(0x0508, data, 4);
        EXPECT_EQ(ecprotocol::loadLe32(data), 0xFFFFFFFFu);
    }
}

TEST(Eeprom, WritesNeedTheEnableBitAndBusyShowsOnRequest)
{
    DeviceSpec s = spec();
    s.behaviour.eepromBusyReads = 2;
    Device d(s);
    // The data goes in before the command, as the write command takes its word from this register.
    writeWord(d, 0x0508, 0xBEEF);
    eepromCommand(d, 0x0200, 0x0020);  // no write enable
    EXPECT_NE(readWord(d, 0x0502) & ecprotocol::eeprom::kStatusNack, 0);
    EXPECT_EQ(ecprotocol::loadLe16(&d.sii()[0x40]), 0x0000);
    eepromCommand(d, ecprotocol::eeprom::kCommandWrite, 0x0020);
    EXPECT_EQ(ecprotocol::loadLe16(&d.sii()[0x40]), 0xBEEF);
    // Each read of the status word uses up one of the two busy reads, so the third shows the
    // command as done. An extra status read in between would shift the sequence.
    EXPECT_NE(readWord(d, 0x0502) & ecprotocol::eeprom::kStatusBusy, 0);
    EXPECT_NE(readWord(d, 0x0502) & ecprotocol::eeprom::kStatusBusy, 0);
    EXPECT_EQ(readWord(d, 0x0502) & ecprotocol::eeprom::kStatusBusy, 0);
}

TEST(Eeprom, RealImagesReadBackWordForWord)
{
    for (const auto& entry : std::filesystem::directory_iterator("tests/fixtures/sii")) {
        SCOPED_TRACE(entry.path().string());
        const auto specs = parseDescription(
            "{\"devices\": [{\"sii\": {\"file\": \"" + entry.path().filename().string() +
                "\"}, \"esc\": {\"eeprom8Byte\": false}}]}",
            "tests/fixtures/sii");
        Device d(specs.at(0));
        const std::vector<std::uint8_t> image = d.sii();
        ASSERT_EQ(image.size(), std::filesystem::file_size(entry.path()));
        std::vector<std::uint8_t> read;
        // Each command yields four bytes, so the word address goes up by two. An image of 130
        // bytes takes 33 reads and gives 132 bytes, the last two from past its end.
        for (std::uint32_t word = 0; read.size() < image.size(); word += 2) {
            eepromCommand(d, ecprotocol::eeprom::kCommandRead, word);
            std::uint8_t data[4];
            d.masterRead(0x0508, data, 4);
            read.insert(read.end(), data, data + 4);
        }
        // An image of an odd number of words reads blank after its end.
        EXPECT_TRUE(std::all_of(read.begin() + static_cast<long>(image.size()), read.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        read.resize(image.size());
        EXPECT_EQ(read, image);
        // The description gives no identity or alias, so both have to come out of the image: the
        // vendor from word 8, the alias from word 4.
        EXPECT_EQ(d.identity().vendor, ecprotocol::loadLe32(&image[0x10]));
        EXPECT_EQ(d.alias(), ecprotocol::loadLe16(&image[8]));
    }
}

TEST(Memory, WordsAreTheirBytesAndWrapAtTheEnd)
{
    Device d(spec());
    // From 0xFFFA the eight bytes fill the memory up to 0xFFFF and go on at 0x0000 and 0x0001. The
    // casts make the test's own addresses wrap the same way.
    for (const std::uint16_t at : {std::uint16_t{0x4000}, std::uint16_t{0xFFFA}, std::uint16_t{0xFFFE}, std::uint16_t{0xFFFF}}) {
        d.poke64(at, 0x0807060504030201ull);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d.peek(static_cast<std::uint16_t>(at + i)), i + 1) << std::hex << at << " + " << i;
        EXPECT_EQ(d.peek64(at), 0x0807060504030201ull);
        EXPECT_EQ(d.peek32(static_cast<std::uint16_t>(at + 1)), 0x05040302u);
        EXPECT_EQ(d.peek16(static_cast<std::uint16_t>(at + 6)), 0x0807u);
        d.poke32(static_cast<std::uint16_t>(at + 2), 0xDDCCBBAAu);
        d.poke16(static_cast<std::uint16_t>(at + 6), 0xFFEEu);
        EXPECT_EQ(d.peek64(at), 0xFFEEDDCCBBAA0201ull);
    }
    // Words that reach into the FMMU registers count as mapping writes, those beside them not.
    auto counts = [&d](auto poke) {
        const std::uint64_t before = d.mappingWrites();
        poke();
        return d.mappingWrites() != before;
    };
    // The counted range starts at 0x0600: four bytes from 0x05FD end on it, four from 0x05FC just
    // short of it. The byte landing there is 0, so the count goes by address and not by value.
    EXPECT_TRUE(counts([&] { d.poke32(0x05FD, 1); }));
    EXPECT_FALSE(counts([&] { d.poke32(0x05FC, 1); }));
    EXPECT_TRUE(counts([&] { d.poke64(0x08F9, 1); }));
    EXPECT_FALSE(counts([&] { d.poke64(0x0900, 1); }));
    EXPECT_TRUE(counts([&] { d.poke16(0x05FF, 1); }));
}

TEST(Hooks, RunForEveryAccessThatReachesTheirRangeInTheOrderAdded)
{
    Device d(spec());
    std::vector<std::string> calls;
    auto note = [&calls](std::string what) {
        return [&calls, what](Device&, std::uint16_t address, std::size_t length) {
            calls.push_back(what + " " + std::to_string(address) + "+" + std::to_string(length));
        };
    };
    // Across a 256-byte boundary, one inside it, one with its ends the wrong way round.
    d.addHook({0x22F0, 0x2310, note("before"), note("write"), note("after")});
    d.addHook({0x2300, 0x2300, note("inner"), nullptr});
    d.addHook({0x2410, 0x2400, note("inverted"), nullptr});
    std::uint8_t bytes[0x40] = {};
    auto read = [&](std::uint16_t address, std::size_t length) {
        calls.clear();
        d.masterRead(address, bytes, length);
        return calls;
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(read(0x22E0, 0x10), Calls{});
    // One byte more than the read above reaches 0x22F0. A hook is told the whole access, address
    // 0x22E0 and length 17, not the part that overlaps its range.
    EXPECT_EQ(read(0x22E0, 0x11), (Calls{"before 8928+17", "after 8928+17"}));
    EXPECT_EQ(read(0x2300, 1), (Calls{"before 8960+1", "inner 8960+1", "after 8960+1"}));
    EXPECT_EQ(read(0x2310, 4), (Calls{"before 8976+4", "after 8976+4"}));
    EXPECT_EQ(read(0x2311, 4), Calls{});
    // As before: a range the wrong way round runs for accesses from its last to its first byte.
    EXPECT_EQ(read(0x2400, 0x11), (Calls{"inverted 9216+17"}));
    // A hook runs when the access starts at or before its last byte and ends at or after its
    // first. This read does reach 0x2410, but it starts past the last byte, 0x2400.
    EXPECT_EQ(read(0x2401, 0x10), Calls{});
    calls.clear();
    d.masterWrite(0x2200, bytes, 0x40);
    EXPECT_EQ(calls, Calls{});
    d.masterWrite(0x2308, bytes, 0x40);
    EXPECT_EQ(calls, Calls{"write 8968+64"});
    // Reads and writes of other registers and process data run none of these.
    calls.clear();
    d.masterRead(0x1000, bytes, 0x40);
    d.masterWrite(0x0F00, bytes, 0x40);
    EXPECT_EQ(calls, Calls{});
}

}  // namespace
}  // namespace ecsim
