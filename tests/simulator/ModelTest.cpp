// Catalogue devices: SII categories, process data through FMMUs, the CoE
// server behind the mailbox and the distributed clock, all through frames.

#include "Frames.hpp"

#include "ecsim/Catalogue.hpp"
#include "ecsim/Coe.hpp"
#include "ecsim/Description.hpp"
#include "ecsim/Segment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

namespace ecsim::test {
namespace {

using ecprotocol::Command;
using ecprotocol::loadLe16;
using ecprotocol::loadLe32;
using ecprotocol::storeLe16;
using ecprotocol::storeLe32;
using Bytes = std::vector<std::uint8_t>;
// Datagram and logical() get the command as a plain byte, and an enum class does not convert to
// one by itself.
constexpr auto cmd = [](Command c) { return static_cast<std::uint8_t>(c); };

// Sums p.bits() over a PDO list; an empty list gives 0. The start value 0u also fixes the
// accumulator's type, so the sum stays unsigned.
unsigned bits(const std::vector<SiiPdo>& pdos)
{
    return std::accumulate(pdos.begin(), pdos.end(), 0u, [](unsigned n, const SiiPdo& p) { return n + p.bits(); });
}

// Each row builds a catalogue device, parses its SII image again and compares the result with the
// table. The bit totals are those the process data tests rely on: the drive's 144 input and 96
// output bits are the 18 and 12 bytes that ProcessLine maps.
TEST(Catalogue, SiiCategoriesReadBack)
{
    struct Case {
        const char* model;
        const char* name;
        std::size_t syncManagers;
        std::size_t fmmus;
        unsigned inputBits;
        unsigned outputBits;
        // Mailbox protocol bits as the SII holds them; 0x0004 is CoE. The number of sync managers
        // does not imply a mailbox: line-inputs has four and no protocol.
        std::uint16_t protocols;
    };
    const Case cases[] = {
        {"coupler", "Coupler", 0, 0, 0, 0, 0},
        {"digital-input-8", "Digital inputs 8", 1, 1, 8, 0, 0},
        {"digital-input-4", "Digital inputs 4", 1, 1, 4, 0, 0},
        {"digital-output-2", "Digital outputs 2", 1, 1, 0, 2, 0},
        {"analog-input-2", "Analog inputs 2", 4, 3, 64, 0, 0x0004},
        {"drive", "Servo drive", 4, 3, 144, 96, 0x0004},
        {"io-module", "IO module", 4, 2, 16, 16, 0x0002},
        {"two-input-sms", "Two input areas", 5, 3, 48, 16, 0x0004},
        {"no-name", "", 1, 1, 2, 0, 0},
        {"line-inputs", "Inputs", 4, 1, 24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const DeviceSpec spec = catalogueDevice(c.model);
        const SiiFields f = parseSiiImage(spec.sii);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.identity.product, spec.identity.product);
        EXPECT_EQ(f.syncManagers.size(), c.syncManagers);
        EXPECT_EQ(f.fmmus.size(), c.fmmus);
        EXPECT_EQ(bits(f.txPdos), c.inputBits);
        EXPECT_EQ(bits(f.rxPdos), c.outputBits);
        EXPECT_EQ(f.mailboxProtocols, c.protocols);
        // The checksum is in word 7 of the image and SII addresses count 16-bit words, so its low
        // byte is at offset 14.
        EXPECT_EQ(spec.sii[2 * 7], siiHeaderChecksum(spec.sii.data()));
        // A CoE server must exist exactly where the CoE bit is set. The io-module row has another
        // protocol bit, 0x0002, and must therefore give a null pointer.
        EXPECT_EQ(Device(spec).coe() != nullptr, c.protocols == 0x0004);
    }
    EXPECT_THROW(catalogueDevice("no-such-model"), std::invalid_argument);
}

TEST(Catalogue, DescriptionsNameModels)
{
    // The path is relative, so the tests have to run from the directory that holds examples/ and
    // tests/.
    const std::vector<DeviceSpec> all = loadDescription("examples/segments/catalogue.json");
    ASSERT_EQ(all.size(), catalogueNames().size() - 2);
    // Position 6 follows the order of devices in the JSON file; inserting a device before the
    // drive there breaks the checks below.
    const DeviceSpec& drive = all.at(6);
    EXPECT_EQ(drive.name, "Servo drive");
    EXPECT_EQ(drive.identity.product, 0x00040001u);
    EXPECT_EQ(drive.identity.serial, 3007u);
    // The serial number has to be in the image as well as in the spec, since a master reads it
    // from the EEPROM. Both must say 3007.
    EXPECT_EQ(siiIdentity(drive.sii).serial, 3007u);
    EXPECT_EQ(drive.behaviour.process, ProcessBehaviour::Loopback);

    const std::string line = loadDescription("examples/segments/simulated-line.json").at(1).name;
    EXPECT_EQ(line, "Inputs");
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {R"({"devices": [{"model": "toaster"}]})", "devices[0].model: unknown device model"},
        {R"({"devices": [{"model": 3}]})", "devices[0].model: unknown device model"},
        {R"({"devices": [{"model": "drive", "behaviour": {"process": "dance"}}]})", "devices[0].behaviour.process:"},
    };
    for (const Bad& b : bad) {
        // The call has to throw: reaching ADD_FAILURE means that the bad text was accepted. The
        // message is searched as a substring, so the path to the faulty value, such as
        // devices[0].model, is tested without fixing the whole wording.
        try {
            parseDescription(b.text, ".");
            ADD_FAILURE() << b.text;
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

TEST(Catalogue, EntriesKeepTheirNamesTypesAndGaps)
{
    const SiiFields f = parseSiiImage(catalogueDevice("analog-input-2").sii);
    // This has to stop the test on failure, because the next line binds a reference to element 1.
    ASSERT_EQ(f.txPdos.size(), 2u);
    const SiiPdo& pdo = f.txPdos[1];
    EXPECT_EQ(pdo.index, 0x1A01);
    EXPECT_EQ(pdo.syncManager, 3);
    EXPECT_EQ(pdo.name, "AI Channel 2");
    ASSERT_EQ(pdo.entries.size(), 4u);
    // A gap stays in the list as an entry with index 0 and its own bit length. If the parser
    // dropped it, the value behind it would move from position 3 to 2 and its bit offset in the
    // process data would be lost.
    EXPECT_EQ(pdo.entries[2].index, 0);  // the gap
    EXPECT_EQ(pdo.entries[2].bits, 14);
    EXPECT_EQ(pdo.entries[3].index, 0x6010);
    EXPECT_EQ(pdo.entries[3].subIndex, 0x11);
    // 0x03 is INTEGER16 in the CoE numbering of data types.
    EXPECT_EQ(pdo.entries[3].dataType, 0x03);
    EXPECT_EQ(pdo.entries[3].name, "Value");
}

TEST(Catalogue, RealAndDamagedImagesParseWithinBounds)
{
    std::ifstream in("tests/fixtures/sii/servo-drive.bin", std::ios::binary);
    const Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(image.size(), 128u);
    const SiiFields real = parseSiiImage(image);
    EXPECT_FALSE(real.name.empty());
    EXPECT_GE(real.syncManagers.size(), 4u);
    EXPECT_FALSE(real.txPdos.empty());
    EXPECT_GT(real.receive.size, 0);
    // Cut anywhere, or with a category claiming more than there is.
    for (std::size_t size : {0, 127, 128, 133, 200, 301}) {
        // The sizes fall on different parts of the layout: nothing at all, one byte short of the
        // 128-byte header, the header alone, one byte past the first category's 4-byte head, then
        // two cuts further on. The min keeps the end iterator inside images shorter than the
        // wanted size.
        EXPECT_NO_THROW(parseSiiImage(Bytes(image.begin(), image.begin() + static_cast<long>(std::min(size, image.size())))));
    }
    Bytes lying = image;
    // Categories start at byte 128 with a 16-bit type, followed at byte 130 by the length in
    // words. 0x7FFF words claim 65534 bytes, so a parser that trusted the length would run past
    // the image.
    storeLe16(&lying[130], 0x7FFF);
    EXPECT_NO_THROW(parseSiiImage(lying));
}

// A line of catalogue devices at station addresses 0x1001...
struct Line {
    // Adds the devices in the order of the models, then gives them their addresses. Position i
    // gets 0x1001 + i, so in a line of three the last device is 0x1003.
    explicit Line(const std::vector<std::string>& models)
    {
        for (const std::string& m : models) segment.addDevice(catalogueDevice(m));
        for (std::size_t i = 0; i < models.size(); ++i) {
            // The station address register is poked directly instead of written by a frame, since
            // the Fpwr and Fprd helpers below can reach a device only once it has its address.
            segment.withDevice(i, [i](Device& d) { d.poke16(0x0010, static_cast<std::uint16_t>(0x1001 + i)); });
        }
    }
    // Sends the datagrams in one frame and returns them as they came back. If the segment gives no
    // answer the result is empty, and the at(0) in one() then throws instead of reading a missing
    // element.
    std::vector<Datagram> exchange(const std::vector<Datagram>& datagrams)
    {
        const auto frame = buildFrame(datagrams);
        const auto answer = segment.process(frame.data(), frame.size());
        return answer ? parseFrame(*answer) : std::vector<Datagram>{};
    }
    Datagram one(Datagram d) { return exchange({std::move(d)}).at(0); }
    // Returns the working counter: 1 when the addressed device took the write, 0 when it was
    // refused or nobody has that address. Setup code ignores it.
    std::uint16_t write(std::uint16_t station, std::uint16_t ado, Bytes data)
    {
        return one({cmd(Command::Fpwr), station, ado, std::move(data)}).wkc;
    }
    // Drops the working counter, so a refused read cannot be told from its data. Tests that care
    // about the counter go through one().
    Bytes read(std::uint16_t station, std::uint16_t ado, std::size_t length)
    {
        return one({cmd(Command::Fprd), station, ado, Bytes(length, 0)}).data;
    }
    // Fills one 8-byte sync manager block and writes it in a single datagram: start, length,
    // control, and the enable bit in byte 6. Manager n is at 0x0800 + 8 * n, so manager 3 is at
    // 0x0818. In the control byte the low two bits choose buffered (0) or mailbox (2) mode, and
    // bit 2 set means that the master writes the area.
    void syncManager(std::uint16_t station, unsigned n, std::uint16_t start, std::uint16_t length, std::uint8_t control)
    {
        Bytes sm(8, 0);
        storeLe16(&sm[0], start);
        storeLe16(&sm[2], length);
        sm[4] = control;
        sm[6] = 1;
        write(station, static_cast<std::uint16_t>(0x0800 + 8 * n), sm);
    }
    // Fills one 16-byte FMMU block, where type 1 maps for reading and type 2 for writing. FMMU n
    // is at 0x0600 + 16 * n.
    void fmmu(std::uint16_t station, unsigned n, std::uint32_t logical, std::uint16_t length, std::uint16_t physical,
              std::uint8_t type)
    {
        Bytes f(16, 0);
        storeLe32(&f[0], logical);
        storeLe16(&f[4], length);
        // Start bit 0 and end bit 7 map whole bytes, also for devices whose channels fill only
        // part of a byte.
        f[7] = 7;
        storeLe16(&f[8], physical);
        f[11] = type;
        f[12] = 1;
        write(station, static_cast<std::uint16_t>(0x0600 + 16 * n), f);
    }
    Segment segment;
};

// Digital outputs at logical byte 0, the drive's 12 output bytes at 1..12
// and its 18 input bytes at 13..30, the encoder's count at 31..34.
struct ProcessLine : Line {
    // The ranges join without a hole: 1 + 12 = 13, 13 + 18 = 31 and 31 + 4 = 35, hence the 35-byte
    // images in the tests. An FMMU's physical start and length must agree with the sync manager of
    // the same data, so change the two calls together.
    ProcessLine() : Line({"digital-output-8", "drive", "encoder"})
    {
        syncManager(0x1001, 0, 0x0F00, 1, 0x44);
        fmmu(0x1001, 0, 0, 1, 0x0F00, 2);
        syncManager(0x1002, 2, 0x1100, 12, 0x64);
        syncManager(0x1002, 3, 0x1180, 18, 0x20);
        fmmu(0x1002, 0, 1, 12, 0x1100, 2);
        fmmu(0x1002, 1, 13, 18, 0x1180, 1);
        syncManager(0x1003, 0, 0x1000, 4, 0x20);
        fmmu(0x1003, 0, 31, 4, 0x1000, 1);
    }
};

// Bit 0 of 0x0500 hands the EEPROM to the device's own controller and bit 1 takes it back by
// force. With 0x03 both are set and the force wins, so the access flag in 0x0501 reads 0 and the
// master can read.
TEST(Eeprom, OwnershipDecidesWhoReads)
{
    struct Case {
        std::uint8_t config;  // 0x0500
        std::uint8_t pdiAccess;
        bool masterReads;
    };
    const Case cases[] = {{0x00, 0, true}, {0x01, 1, false}, {0x03, 0, true}, {0x02, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.config));
        // A new line for each case, so that neither ownership nor data left in the EEPROM
        // registers carries over.
        Line line({"drive"});
        line.write(0x1001, 0x0500, {c.config});
        EXPECT_EQ(line.read(0x1001, 0x0501, 1)[0], c.pdiAccess);
        // One write covers control and address: 0x0100 is the read command, and 0x0000000A the
        // word address of the product code. The result is fetched from 0x0508. When the master
        // does not own the EEPROM, that register just must not show the product code.
        line.write(0x1001, 0x0502, {0x00, 0x01, 0x0A, 0x00, 0x00, 0x00});  // read the product code
        EXPECT_EQ(loadLe32(line.read(0x1001, 0x0508, 4).data()) == 0x00040001u, c.masterReads);
    }
}

// A device adds to the counter once per direction, however many bytes it maps. The 35-byte Lrw
// gives 2 for the digital outputs, 1 + 2 for the drive and 1 for the encoder, 6 together, while
// Lwr and Lrd count one per device.
TEST(ProcessData, WorkingCountersOfLogicalCommands)
{
    struct Case {
        Command command;
        std::uint32_t address;
        std::size_t length;
        std::uint16_t wkc;
    };
    const Case cases[] = {
        {Command::Lwr, 0, 35, 2},   // two devices with outputs
        {Command::Lrd, 0, 35, 2},   // drive and encoder inputs
        {Command::Lrw, 0, 35, 6},   // reads count one, writes two
        {Command::Lrw, 0, 1, 2},    // only the digital outputs
        {Command::Lrw, 13, 18, 1},  // only the drive's inputs
        {Command::Lrd, 0, 13, 0},   // outputs only: nothing to read
        {Command::Lrw, 100, 8, 0},  // nobody there
    };
    ProcessLine line;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        EXPECT_EQ(line.one(logical(cmd(c.command), c.address, Bytes(c.length, 0x5A))).wkc, c.wkc);
    }
}

TEST(ProcessData, LoopbackEchoesOutputsAndCounterMoves)
{
    // The echo is looked for in the answer to the second frame, because the inputs in the first
    // answer may date from before its outputs arrived. Outputs 1..12 must come back at 13..24; the
    // last six of the drive's 18 input bytes have no output to echo and are not compared.
    ProcessLine line;
    Bytes image(35, 0);
    image[0] = 0xA5;
    for (std::size_t i = 1; i <= 12; ++i) image[i] = static_cast<std::uint8_t>(0x10 + i);
    line.one(logical(cmd(Command::Lrw), 0, image));
    EXPECT_EQ(line.read(0x1001, 0x0F00, 1), Bytes{0xA5});  // the digital outputs hold what came
    const Bytes second = line.one(logical(cmd(Command::Lrw), 0, image)).data;
    EXPECT_EQ(Bytes(second.begin() + 13, second.begin() + 25), Bytes(image.begin() + 1, image.begin() + 13));
    const Bytes third = line.one(logical(cmd(Command::Lrd), 0, Bytes(35, 0))).data;
    // The third frame is a plain Lrd, so the count must move without any output being written.
    EXPECT_GT(loadLe32(&third[31]), loadLe32(&second[31]));
}

// The loopback runs on every frame that reaches its device, addressed to it
// or not, and follows sync managers programmed again.
TEST(ProcessData, LoopbackFollowsPhysicalWritesAndMovedSyncManagers)
{
    ProcessLine line;
    // Peeks into the drive's memory (position 1, station 0x1002) instead of sending a read. A
    // frame would run the loopback again and could hide that the earlier frame had not done so.
    auto inputs = [&line](std::uint16_t at, std::size_t length) {
        return line.segment.withDevice(1, [at, length](Device& d) {
            Bytes b(length);
            for (std::size_t i = 0; i < length; ++i) b[i] = d.peek(static_cast<std::uint16_t>(at + i));
            return b;
        });
    };
    const Bytes first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(line.write(0x1002, 0x1100, first), 1);
    line.read(0x1001, 0x0F00, 1);  // a frame for another device only
    EXPECT_EQ(inputs(0x1180, 12), first);

    // Moves the input sync manager alone. The FMMU still maps 0x1180, which does no harm here
    // since the results are peeked at physical addresses.
    line.syncManager(0x1002, 3, 0x1200, 18, 0x20);
    const Bytes second{21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    EXPECT_EQ(line.write(0x1002, 0x1100, second), 1);
    line.read(0x1003, 0x1000, 4);
    EXPECT_EQ(inputs(0x1200, 12), second);
    EXPECT_EQ(inputs(0x1180, 12), first);  // the old inputs are left as they were

    // Outputs switched off: nothing moves any more.
    line.write(0x1002, 0x0800 + 8 * 2 + 6, {0x00});
    // The write still counts 1: without an active sync manager the area is ordinary memory. The
    // output bytes thus change to the first pattern while the inputs must keep the second.
    EXPECT_EQ(line.write(0x1002, 0x1100, first), 1);
    line.read(0x1001, 0x0F00, 1);
    EXPECT_EQ(inputs(0x1200, 12), second);
}

// The count follows its sync manager when the master moves it.
TEST(ProcessData, CounterFollowsAMovedSyncManager)
{
    ProcessLine line;
    // Each call sends a frame, so it may move the count as well as read it. The vector that data()
    // points into is a temporary, which lives until the whole return expression is evaluated.
    auto count = [&line] { return loadLe32(line.one(logical(cmd(Command::Lrd), 31, Bytes(4, 0))).data.data()); };
    // This answer is thrown away, as it can still carry the memory from before the device first
    // put its count there. The same is done after the move below.
    count();
    const std::uint32_t before = count();
    EXPECT_GT(before, 0u);
    line.syncManager(0x1003, 0, 0x1400, 4, 0x20);
    // Both have to move. With the sync manager alone, logical address 31 would still show the old
    // place at 0x1000.
    line.fmmu(0x1003, 0, 31, 4, 0x1400, 1);
    count();
    const std::uint32_t moved = count();
    EXPECT_GT(moved, before);
    const Bytes old = line.read(0x1003, 0x1000, 4);
    // One more frame, in which a device still counting at 0x1000 would change the value just saved
    // in old.
    count();
    EXPECT_EQ(line.read(0x1003, 0x1000, 4), old);  // the old place stays as it was
    EXPECT_GT(loadLe32(line.read(0x1003, 0x1400, 4).data()), moved);
}

TEST(ProcessData, MappedObjectsReadTheirProcessData)
{
    ProcessLine line;
    // ProcessLine sets up process data only, so the two mailbox areas have to be configured before
    // the SDO uploads.
    line.syncManager(0x1002, 0, 0x1000, 128, 0x26);
    line.syncManager(0x1002, 1, 0x1080, 128, 0x22);
    Bytes image(35, 0);
    // The drive's outputs start at logical byte 1, so image byte 3 is offset 2 in its output area.
    storeLe32(&image[3], 0x12345678);  // the drive's target position
    line.one(logical(cmd(Command::Lrw), 0, image));
    // Sent twice so that the input object is read after the loopback has had a frame to run with
    // the new outputs.
    line.one(logical(cmd(Command::Lrw), 0, image));
    // Builds an expedited SDO upload by hand: length 10, mail type 3 (CoE) with counter 1, service
    // 2, command 0x40, index, and sub-index 0 from the zero fill. The value of the answer starts
    // at byte 12.
    auto upload = [&](std::uint16_t index) {
        Bytes m(128, 0);
        m[0] = 10;
        m[5] = 0x13;
        storeLe16(&m[6], 0x2000);
        m[8] = 0x40;
        storeLe16(&m[9], index);
        // The full 128 bytes are written because a mailbox is handed to the device when its last
        // byte is written; a shorter write would leave the mail waiting.
        line.write(0x1002, 0x1000, m);
        return loadLe32(&line.read(0x1002, 0x1080, 16)[12]);
    };
    EXPECT_EQ(upload(0x607A), 0x12345678u);  // an output as written
    EXPECT_EQ(upload(0x6064), 0x12345678u);  // the input it came back as
}

TEST(ProcessData, BitSizedInputsShowTheCount)
{
    Line line({"digital-input-4"});
    line.syncManager(0x1001, 0, 0x1000, 1, 0x00);
    line.fmmu(0x1001, 0, 0, 1, 0x1000, 1);
    std::uint8_t seen = 0;
    // Ors the answers together: a channel that was never on leaves its bit clear in seen, and a
    // bit set above the fourth channel stays visible to the end.
    for (int cycle = 0; cycle < 20; ++cycle) seen |= line.one(logical(cmd(Command::Lrd), 0, Bytes(1, 0))).data[0];
    EXPECT_EQ(seen, 0x0F);  // every channel moved, none beyond the four
}

// Mails through the drive's mailbox sync managers.
struct MailLine : Line {
    // Sync manager 0 is the mailbox the master writes and 1 the one it reads. Their sizes, 128
    // bytes each, are repeated as constants in mail() and fetch().
    MailLine() : Line({"drive"})
    {
        syncManager(0x1001, 0, 0x1000, 128, 0x26);
        syncManager(0x1001, 1, 0x1080, 128, 0x22);
    }
    // Sends one mail and returns the answer box. The length field counts the 2-byte CoE header
    // plus the body, but not the 6-byte mailbox header: an 8-byte SDO body gives length 10 and 16
    // bytes in use. The body must fit in the 120 bytes behind both headers.
    Bytes mail(std::uint16_t service, const Bytes& body, std::uint8_t type = 3)
    {
        Bytes m(128, 0);
        storeLe16(&m[0], static_cast<std::uint16_t>(2 + body.size()));
        // The low four bits hold the mail type and the bits above them the counter, which is 1 in
        // each mail sent here.
        m[5] = static_cast<std::uint8_t>(type | 0x10);
        storeLe16(&m[6], static_cast<std::uint16_t>(service << 12));
        std::copy(body.begin(), body.end(), m.begin() + 8);
        EXPECT_EQ(write(0x1001, 0x1000, m), 1);
        return fetch();
    }
    Bytes fetch()
    {
        // 0x080D is the status byte of sync manager 1, and bit 3 says that a mail is waiting. An
        // empty box returns an empty vector, which callers can tell from an answer.
        if ((read(0x1001, 0x080D, 1)[0] & 0x08) == 0) return {};
        // Reads to the last byte, since that frees the mailbox for the next answer. The result is
        // 128 bytes long whatever the mail's length, so the true end is 6 plus the length in its
        // first two bytes.
        return read(0x1001, 0x1080, 128);
    }
    // Puts command, index (low byte first) and sub-index before the data. The default of four zero
    // bytes gives the fixed 8-byte SDO form; longer data is used for a normal download.
    Bytes sdo(std::uint8_t command, std::uint16_t index, std::uint8_t sub, Bytes data = Bytes(4, 0))
    {
        Bytes body{command, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub};
        body.insert(body.end(), data.begin(), data.end());
        return mail(2, body);
    }
};

// Real images whose first string is not the device name: the amplifier's
// string 1 is a bitmap, the others name the device in string 4.
TEST(Catalogue, DeviceNameIsTheStringOfTheGeneralCategory)
{
    const std::pair<const char*, const char*> cases[] = {
        {"tests/fixtures/sii/measuring-amplifier.bin", "ClipX"},
        {"tests/fixtures/sii/servo-drive.bin", "AKD EtherCAT Drive (CoE)"},
        {"tests/fixtures/sii/coupler.bin", "EK1100 EtherCAT-Koppler (2A E-Bus)"},
        {"tests/fixtures/sii/servo-drive-empty-strings.bin", ""},  // no general category
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        const Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(image.size(), 128u);
        const SiiFields fields = parseSiiImage(image);
        EXPECT_EQ(fields.name, name);
        const ObjectDictionary dictionary = dictionaryFromSii(fields);
        // The name must also reach object 0x1008. An image without a name still gets the object,
        // with an empty value, and the value holds no terminating zero.
        const ObjectEntry* deviceName = dictionary.find(0x1008, 0);
        ASSERT_NE(deviceName, nullptr);
        EXPECT_EQ(std::string(deviceName->value.begin(), deviceName->value.end()), name);
    }
}

// The rows share one server and their order matters. The refused downloads must leave 0x1C12 as it
// was, then the accepted one sets its count to 1, which the two rows after it read back.
TEST(CoeServer, UploadsDownloadsAndAborts)
{
    struct Case {
        const char* what;
        std::uint8_t command;
        std::uint16_t index;
        std::uint8_t sub;
        Bytes data;
        std::uint8_t answer;
        std::uint32_t value;  // expedited value, normal size or abort code
    };
    // Sizes in the table follow from the drive: 11 is the length of "Servo drive", and complete
    // access to 0x1C13 gives 2 bytes for sub-index 0 plus 3 assignments of 2 bytes, so 8. After
    // the count is set to 1, 0x1C12 fits in an expedited answer: bytes 01 00 00 16, read as
    // 0x16000001.
    const Case cases[] = {
        {"expedited upload", 0x40, 0x1018, 2, Bytes(4, 0), 0x43, 0x00040001},
        {"one-byte upload", 0x40, 0x1C12, 0, Bytes(4, 0), 0x4F, 2},
        {"normal upload", 0x40, 0x1008, 0, Bytes(4, 0), 0x41, 11},
        {"complete access", 0x50, 0x1C13, 0, Bytes(4, 0), 0x51, 8},
        {"no object", 0x40, 0x5555, 0, Bytes(4, 0), 0x80, 0x06020000},
        {"no sub-index", 0x40, 0x1018, 9, Bytes(4, 0), 0x80, 0x06090011},
        {"read-only", 0x23, 0x1018, 1, Bytes(4, 0), 0x80, 0x06010002},
        {"wrong length", 0x2F, 0x1C12, 1, Bytes(4, 0), 0x80, 0x06070010},
        {"too many", 0x2F, 0x1C12, 0, {9, 0, 0, 0}, 0x80, 0x06090031},
        {"expedited download", 0x2F, 0x1C12, 0, {1, 0, 0, 0}, 0x60, 0},
        {"read back", 0x40, 0x1C12, 0, Bytes(4, 0), 0x4F, 1},
        {"short complete access", 0x50, 0x1C12, 0, Bytes(4, 0), 0x53, 0x16000001},
        {"segment without transfer", 0x60, 0, 0, Bytes(4, 0), 0x80, 0x05040001},
    };
    MailLine line;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes answer = line.sdo(c.command, c.index, c.sub, c.data);
        // Also ends the test when no answer came, since sdo() then returns an empty vector and the
        // reads below need 16 bytes.
        ASSERT_GE(answer.size(), 16u);
        EXPECT_EQ(answer[5] & 0x0F, 3);
        // An abort is an SDO request (service 2), every other answer a response (3).
        EXPECT_EQ(loadLe16(&answer[6]) >> 12, c.answer == 0x80 ? 2 : 3);
        EXPECT_EQ(answer[8], c.answer);
        EXPECT_EQ(loadLe16(&answer[9]), c.index);
        // The confirmation of a download carries no value, so there is nothing to compare.
        if (c.answer != 0x60) {
            EXPECT_EQ(loadLe32(&answer[12]), c.value);
        }
    }
    EXPECT_EQ(line.fetch(), Bytes{});  // every answer was taken
}

// Requests recorded from a real drive, answered by a device built from the
// same drive's SII image. Its dictionary comes from the SII's PDO categories,
// which list fewer and other PDOs than the drive's own dictionary holds, so
// objects the SII does not list are passed over and only the form of each
// answer is compared: length, type, service, command, index and sub-index.
TEST(CoeServer, AnswersLikeTheRealDrive)
{
    DeviceSpec spec;
    std::ifstream sii("tests/fixtures/sii/servo-drive.bin", std::ios::binary);
    spec.sii.assign(std::istreambuf_iterator<char>(sii), std::istreambuf_iterator<char>());
    spec.identity = siiIdentity(spec.sii);
    Segment segment({spec});
    const SiiFields fields = parseSiiImage(spec.sii);
    segment.withDevice(0, [&](Device& d) {
        ASSERT_NE(d.coe(), nullptr);
        // Both mailbox sync managers in one block: bytes 0..7 set the receive box, 8..15 the send
        // box. Places and sizes come from the image, not from the constants MailLine uses.
        Bytes sm(16, 0);
        storeLe16(&sm[0], fields.receive.offset);
        storeLe16(&sm[2], fields.receive.size);
        sm[4] = 0x26;
        sm[6] = 1;
        storeLe16(&sm[8], fields.send.offset);
        storeLe16(&sm[10], fields.send.size);
        sm[12] = 0x22;
        sm[14] = 1;
        d.masterWrite(0x0800, sm.data(), sm.size());
    });
    // Two digits make one byte; the i + 1 test leaves out an odd last digit.
    auto hex = [](const std::string& text) {
        Bytes out;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return out;
    };
    std::ifstream recorded("tests/fixtures/coe/drive-pdo-mapping.txt");
    std::string request;
    std::string answer;
    int exchanges = 0;
    while (recorded >> request >> answer) {
        SCOPED_TRACE(request);
        const Bytes expected = hex(answer);
        segment.withDevice(0, [&](Device& d) {
            Bytes mail = hex(request);
            // Padded to the full receive size, because the mail is passed on when the last byte of
            // the box is written.
            mail.resize(fields.receive.size, 0);
            d.masterWrite(fields.receive.offset, mail.data(), mail.size());
            // The answer must be there as soon as the write returns. A failed ASSERT here leaves
            // only the lambda, and the loop goes on with the next request.
            ASSERT_NE(d.peek(0x080D) & 0x08, 0);
            Bytes got(fields.send.size);
            d.masterRead(fields.send.offset, got.data(), got.size());
            ASSERT_GE(expected.size(), 12u);
            const std::uint32_t code = loadLe32(&got[12]);
            // Leaves the lambda before the exchange is counted. An abort with another code is not
            // passed over and has to match the recording.
            if (got[8] == 0x80 && (code == abort::kNoObject || code == abort::kNoSubIndex)) return;
            // Twelve bytes are the 6-byte mailbox header, 2 bytes of CoE header, the command, the
            // index and the sub-index.
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), Bytes(expected.begin(), expected.begin() + 12));
            ++exchanges;
        });
    }
    // Keeps the test from passing on nothing: a recording that cannot be opened, or requests that
    // were nearly all passed over, would otherwise go unnoticed.
    EXPECT_GE(exchanges, 8);
}

TEST(CoeServer, SegmentedTransfersBothWays)
{
    MailLine line;
    // 300 bytes are more than a 128-byte mailbox holds, so the upload needs segments. The
    // repeating alphabet makes a lost or doubled segment show in the comparison.
    Bytes text(300);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
    line.segment.withDevice(0, [&](Device& d) {
        d.coe()->dictionary().variable(0x2100, "Long text", 0x0009, static_cast<std::uint16_t>(8 * text.size()), text, access::kReadWrite);
    });
    // Reads the object through the initiate answer and then segments. The initiate answer has the
    // total size at byte 12 and the first data from byte 16 to the end of the mail. If the boxes
    // are filled, the 300 bytes arrive as 112 + 119 + 69.
    auto uploadAll = [&] {
        Bytes answer = line.sdo(0x40, 0x2100, 0);
        EXPECT_EQ(answer[8], 0x41);
        const std::size_t total = loadLe32(&answer[12]);
        Bytes got(answer.begin() + 16, answer.begin() + 6 + loadLe16(&answer[0]));
        // The toggle bit starts at 0 after an initiate and flips with each segment; the server
        // must return the one it was asked with.
        for (std::uint8_t toggle = 0; got.size() < total; toggle ^= 0x10) {
            answer = line.sdo(static_cast<std::uint8_t>(0x60 | toggle), 0, 0);
            EXPECT_EQ(answer[8] & 0xF0, toggle);
            // The length covers 2 bytes of CoE header and the command byte; the rest is data.
            std::size_t n = loadLe16(&answer[0]) - 3;
            // A segment has at least 7 data bytes, and bits 1 to 3 of the command tell how many of
            // these are unused. With 3 bytes left, the length is 10, n is 7 and the field says 4,
            // which leaves 3.
            if (n == 7) n -= (answer[8] >> 1) & 7;
            got.insert(got.end(), answer.begin() + 9, answer.begin() + 9 + static_cast<long>(n));
            if ((answer[8] & 1) != 0) break;
        }
        return got;
    };
    EXPECT_EQ(uploadAll(), text);
    // A repeated toggle aborts.
    line.sdo(0x40, 0x2100, 0);
    // The first segment must ask with toggle 0, but 0x70 has the bit set. The next upload starts
    // with an initiate again, so the aborted transfer does not matter to it.
    EXPECT_EQ(line.sdo(0x70, 0, 0)[8], 0x80);

    // Download in segments of a new text, then read it back.
    Bytes next(150, 'z');
    // A normal download begins with the complete size, 150, then as much data as is sent at once:
    // 100 bytes here.
    Bytes first{0x00, 0x00, 0x00, 0x00};
    storeLe32(first.data(), static_cast<std::uint32_t>(next.size()));
    first.insert(first.end(), next.begin(), next.begin() + 100);
    EXPECT_EQ(line.sdo(0x21, 0x2100, 0, first)[8], 0x60);
    // Command 0x01 is a download segment with toggle 0 and the last-segment bit. It has no index
    // or sub-index, so the 50 bytes follow at once and mail() is used in place of sdo().
    Bytes rest{0x01};
    rest.insert(rest.end(), next.begin() + 100, next.end());
    const Bytes done = line.mail(2, rest);
    EXPECT_EQ(done[8], 0x20);
    // The new text is shorter than the old one, so this also shows that the object's size shrank
    // from 300 to 150 with no old bytes left behind.
    EXPECT_EQ(uploadAll(), next);
}

TEST(CoeServer, SdoInformation)
{
    MailLine line;
    // Service 8 is SDO information. The body is the opcode, a reserved byte, the number of
    // fragments left, then the arguments; a response has the opcode of its request plus one.
    Bytes list = line.mail(8, {0x01, 0, 0, 0, 0x01, 0x00});
    EXPECT_EQ(list[8], 0x02);
    EXPECT_EQ(loadLe16(&list[12]), 1);  // the list type comes back first
    std::vector<std::uint16_t> indexes;
    // The indexes start at byte 14, behind 6 bytes of mailbox header, 2 of CoE header, 4 of
    // information header and the 2-byte list type.
    for (std::size_t at = 14; at + 1 < 6u + loadLe16(&list[0]); at += 2) indexes.push_back(loadLe16(&list[at]));
    for (std::uint16_t index : {0x1000, 0x1018, 0x1600, 0x1A02, 0x1C00, 0x1C12, 0x1C13, 0x6064, 0x606C, 0x2000}) {
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), index), indexes.end()) << std::hex << index;
    }

    const Bytes od = line.mail(8, {0x03, 0, 0, 0, 0x18, 0x10});
    EXPECT_EQ(od[8], 0x04);
    EXPECT_EQ(od[16], 4);  // highest sub-index
    EXPECT_EQ(od[17], 9);  // a record
    // Names are sent without a terminator, so where this one ends follows from the mail length.
    EXPECT_EQ(std::string(od.begin() + 18, od.begin() + 6 + loadLe16(&od[0])), "Identity");

    const Bytes oe = line.mail(8, {0x05, 0, 0, 0, 0x6C, 0x60, 0x00, 0x07});
    EXPECT_EQ(oe[8], 0x06);
    EXPECT_EQ(loadLe16(&oe[16]), 0x0008);  // REAL32
    EXPECT_EQ(loadLe16(&oe[18]), 32);
    EXPECT_NE(loadLe16(&oe[20]) & access::kTxMappable, 0);
    EXPECT_EQ(std::string(oe.begin() + 22, oe.begin() + 6 + loadLe16(&oe[0])), "Velocity actual value");

    // Entries of mapping and assignment objects are named by their own sub-index.
    for (std::uint16_t index : {0x1600, 0x1C12}) {
        const Bytes sub1 = line.mail(8, {0x05, 0, 0, 0, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0x01, 0x07});
        ASSERT_EQ(sub1[8], 0x06) << std::hex << index;
        EXPECT_EQ(std::string(sub1.begin() + 22, sub1.begin() + 6 + loadLe16(&sub1[0])), "SubIndex 1") << std::hex << index;
    }

    for (const Bytes& missing : {Bytes{0x03, 0, 0, 0, 0x55, 0x55}, Bytes{0x05, 0, 0, 0, 0x18, 0x10, 0x09, 0x07}}) {
        const Bytes error = line.mail(8, missing);
        EXPECT_EQ(error[8], 0x07);
        // Only the upper half of the abort code is compared: a missing sub-index, 0x06090011,
        // becomes 0x06090000 under the mask, and a missing object 0x06020000.
        EXPECT_EQ(loadLe32(&error[12]) & 0xFFFF0000u, missing[0] == 0x05 ? 0x06090000u : 0x06020000u);
    }
}

TEST(CoeServer, FragmentedObjectList)
{
    ObjectDictionary dictionary;
    for (std::uint16_t i = 0; i < 100; ++i) dictionary.variable(static_cast<std::uint16_t>(0x2000 + i), "x", 5, 8, {0});
    // With 64-byte mails and 12 bytes of headers a fragment has room for 26 words. The list type
    // and 100 indexes are 101 words, so at least four fragments are needed.
    CoeServer server(std::move(dictionary), 64);
    Bytes request{8, 0, 0, 0, 0, 0x13, 0x00, 0x80, 0x01, 0, 0, 0, 0x01, 0x00};
    const auto answers = server.handle(request.data(), request.size());
    ASSERT_GT(answers.size(), 3u);
    std::size_t indexes = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Bytes& a = answers[i];
        EXPECT_LE(a.size(), 64u);
        // The fragments-left field counts down to 0 in the last answer, and bit 7 of the opcode,
        // checked next, is set in all but that one.
        EXPECT_EQ(loadLe16(&a[10]), static_cast<std::uint16_t>(answers.size() - 1 - i));
        EXPECT_EQ((a[8] & 0x80) != 0, i + 1 < answers.size());
        // Takes the 2-byte CoE header and the 4-byte information header off the length, and counts
        // what remains in 16-bit words.
        indexes += (loadLe16(&a[0]) - 6) / 2;
    }
    EXPECT_EQ(indexes, 101u);  // the list type and every index
}

// The output length must equal the size of the PDOs now assigned, not the one in the SII. Two PDOs
// make 12 bytes and one makes 6, so 12 is right before the assignment is changed and wrong after
// it. Status 0x12 is PreOp with the error bit set: the device stays where it was and gives the
// reason in 0x0134.
TEST(ProcessData, SafeOpOnlyWithSyncManagersThatFitThePdos)
{
    struct Case {
        const char* what;
        std::uint16_t outputLength;
        std::uint16_t assigned;  // PDOs in 0x1C12, written over CoE
        std::uint16_t status;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"as the SII says", 12, 2, 0x04, 0},
        {"too short", 11, 2, 0x12, 0x001D},
        {"one PDO unassigned", 6, 1, 0x04, 0},
        {"the SII length after unassigning", 12, 1, 0x12, 0x001D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailLine line;
        // The order follows a master's start-up: PreOp, assignment over the mailbox, process data
        // sync managers, then the request for SafeOp, which is when the lengths are judged.
        line.write(0x1001, 0x0120, {0x02, 0});
        line.sdo(static_cast<std::uint8_t>(0x2F), 0x1C12, 0, {static_cast<std::uint8_t>(c.assigned), 0, 0, 0});
        line.syncManager(0x1001, 2, 0x1100, c.outputLength, 0x64);
        line.syncManager(0x1001, 3, 0x1180, 18, 0x20);
        line.write(0x1001, 0x0120, {0x04, 0});
        EXPECT_EQ(line.read(0x1001, 0x0130, 2)[0], c.status);
        EXPECT_EQ(loadLe16(line.read(0x1001, 0x0134, 2).data()), c.code);
    }
}

TEST(Mailbox, EmptyOrFullMailboxesAreNotCounted)
{
    MailLine line;
    struct Case {
        Command command;
        std::uint16_t ado;
        std::uint16_t wkc;
    };
    const Case empty[] = {
        {Command::Fprd, 0x1080, 0},  // nothing to read yet
        {Command::Fpwr, 0x1080, 0},  // the master never writes its read mailbox
        {Command::Fprd, 0x1000, 0},  // nor reads what it writes
        {Command::Fprd, 0x1100, 1},  // process memory is always there
    };
    for (const Case& c : empty) {
        SCOPED_TRACE(c.ado);
        EXPECT_EQ(line.one({cmd(c.command), 0x1001, c.ado, Bytes(8, 0)}).wkc, c.wkc);
    }
    // sdo() also fetches its answer. The second round shows that the box can be filled again after
    // being read, and the last read finds it empty.
    line.sdo(0x40, 0x1018, 1);  // read once: empty again
    line.sdo(0x40, 0x1018, 1);
    EXPECT_EQ(line.one({cmd(Command::Fprd), 0x1001, 0x1080, Bytes(128, 0)}).wkc, 0);
}

// Random and mutated mails, each answered within the mailbox and without
// reading past the mail (the sanitizer builds check the latter).
TEST(CoeServer, AnyMailGetsABoundedAnswer)
{
    CoeServer server(dictionaryFromSii(parseSiiImage(catalogueDevice("drive").sii)), 128);
    // A fixed seed gives the same mails in each run, so a failing round can be repeated. The
    // multiplication wraps around in 32 bits, which is well defined for unsigned values.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // Valid requests to start from: an SDO upload, a download announcing 0xFFFF bytes, a download
    // segment, an object list and an entry description. The server is kept over the rounds, so a
    // segment can meet a transfer that an earlier mail left open.
    const Bytes seeds[] = {
        {10, 0, 0, 0, 0, 0x13, 0x00, 0x20, 0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0},
        {10, 0, 0, 0, 0, 0x13, 0x00, 0x20, 0x21, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0, 0},
        {10, 0, 0, 0, 0, 0x13, 0x00, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 0},
        {8, 0, 0, 0, 0, 0x13, 0x00, 0x80, 0x01, 0, 0, 0, 0x01, 0x00},
        {10, 0, 0, 0, 0, 0x13, 0x00, 0x80, 0x05, 0, 0, 0, 0x00, 0x16, 0x01, 0x07},
    };
    for (int round = 0; round < 4000; ++round) {
        Bytes mail = seeds[next() % std::size(seeds)];
        const unsigned flips = next() % 4;
        for (unsigned i = 0; i < flips; ++i) mail[next() % mail.size()] = static_cast<std::uint8_t>(next());
        // Half of the mails keep their size and the rest are cut to anything from nothing to full
        // length. It comes after the byte changes, which divide by the size and need a mail that
        // is not empty.
        mail.resize(next() % 2 == 0 ? mail.size() : next() % (mail.size() + 1));
        // No answer at all is accepted too. Where there is one, its length field plus the 6-byte
        // header must give its size exactly.
        for (const Bytes& answer : server.handle(mail.data(), mail.size())) {
            ASSERT_GE(answer.size(), 6u);
            EXPECT_LE(answer.size(), 128u);
            EXPECT_EQ(loadLe16(answer.data()) + 6u, answer.size());
        }
    }
}

TEST(Mailbox, RepeatAndErrors)
{
    MailLine line;
    const Bytes first = line.sdo(0x40, 0x1018, 1);
    EXPECT_EQ(line.fetch(), Bytes{});
    // Toggle the repeat request: the last answer comes again and the acknowledge follows.
    line.write(0x1001, 0x080E, {0x03});
    // The device confirms a repeat by copying the request bit of 0x080E into bit 1 of 0x080F.
    EXPECT_EQ(line.read(0x1001, 0x080F, 1)[0] & 0x02, 0x02);
    EXPECT_EQ(line.fetch(), first);

    const Bytes error = line.mail(0, {0, 0, 0, 0}, 0x05);  // not CoE
    // Mail type 0 is a mailbox error, and its detail code is at byte 8.
    EXPECT_EQ(error[5] & 0x0F, 0);
    EXPECT_EQ(loadLe16(&error[8]), 0x0002);

    // Short or lying lengths get an error mail, never a read past the mail.
    for (const Bytes& bad : {Bytes{1, 0, 0, 0, 0, 3}, Bytes{0xFF, 0x7F, 0, 0, 0, 3, 0, 0x20}, Bytes{4, 0, 0, 0, 0, 3, 0, 0x20}}) {
        // A new server for each mail, so no earlier one can influence the answer. The mails claim
        // 1 byte with none present, 32767 with two present, and 4 with two present.
        CoeServer server(ObjectDictionary{}, 128);
        const auto answers = server.handle(bad.data(), bad.size());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0][5] & 0x0F, 0);
    }
    // Disabling the read mailbox drops what waits there.
    line.sdo(0x40, 0x1018, 1);
    line.write(0x1001, 0x080E, {0x00});
    EXPECT_EQ(line.read(0x1001, 0x080D, 1)[0] & 0x08, 0);
}

// Reads 64 bits from offset at; the vector must hold at least at + 8 bytes.
std::uint64_t load64(const Bytes& b, std::size_t at = 0) { return ecprotocol::loadLe64(&b[at]); }

TEST(DistributedClocks, ReceiveTimesSystemTimeAndSync0)
{
    Line line({"coupler", "encoder", "drive"});
    // A write to 0x0900 makes the devices with a clock latch the time the frame reached each port.
    // Being a broadcast, one frame sets the times for the whole line.
    line.one({cmd(Command::Bwr), 0, 0x0900, Bytes(4, 0)});
    const Bytes coupler = line.read(0x1001, 0x0900, 16);
    const Bytes drive = line.read(0x1003, 0x0900, 16);
    EXPECT_GT(loadLe32(&coupler[4]), loadLe32(&coupler[0]));  // the frame came back to port 1 later
    EXPECT_EQ(loadLe32(&drive[4]), 0u);                         // nothing behind the last device
    EXPECT_EQ(line.read(0x1002, 0x0900, 16), Bytes(16, 0));     // no clock in the encoder
    // 0x0918 holds the same moment as port 0, in 64 bits; the lower half must match the 32-bit
    // port time.
    EXPECT_EQ(static_cast<std::uint32_t>(load64(line.read(0x1001, 0x0918, 8))), loadLe32(&coupler[0]));

    // The offset moves the system time; a write reports the difference and pulls the clock.
    const std::uint64_t before = load64(line.read(0x1003, 0x0910, 8));
    Bytes offset(8, 0);
    ecprotocol::storeLe64(offset.data(), 1'000'000'000'000ULL);
    line.write(0x1003, 0x0920, offset);
    const std::uint64_t after = load64(line.read(0x1003, 0x0910, 8));
    // The offset is 1000 s in nanoseconds. The difference may be larger, because time goes on
    // between the two reads, but not smaller.
    EXPECT_GE(after - before, 1'000'000'000'000ULL);
    Bytes ahead(8, 0);
    ecprotocol::storeLe64(ahead.data(), after + 5'000'000'000ULL);
    line.write(0x1003, 0x0910, ahead);
    // The difference register holds a sign in bit 31 and the amount below it, not a two's
    // complement number. Bit 31 is clear for a time 5 s ahead and set for the write of 0 further
    // down.
    EXPECT_EQ(line.read(0x1003, 0x092C, 4)[3] & 0x80, 0);  // the master's time is ahead
    EXPECT_GT(loadLe32(&line.read(0x1003, 0x092C, 4)[0]) & 0x7FFFFFFFu, 0u);
    Bytes behind(8, 0);
    line.write(0x1003, 0x0910, behind);
    EXPECT_EQ(line.read(0x1003, 0x092C, 4)[3] & 0x80, 0x80);

    // SYNC0: the start time shows the next pulse, on the cycle grid.
    Bytes cycle(4, 0);
    storeLe32(cycle.data(), 1'000'000);
    // Cycle time and start time are written before 0x0981 switches on the cyclic unit and SYNC0.
    // The cycle is 1 ms and the start time 0, so the pulses fall on multiples of 1,000,000 ns and
    // the next one must be later than the time read before.
    line.write(0x1003, 0x09A0, cycle);
    line.write(0x1003, 0x0990, Bytes(8, 0));
    line.write(0x1003, 0x0981, {0x03});
    const std::uint64_t start = load64(line.read(0x1003, 0x0990, 8));
    EXPECT_EQ(start % 1'000'000, 0u);
    EXPECT_GT(start, after);
}

}  // namespace
}  // namespace ecsim::test
