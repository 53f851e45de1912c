// Mailbox and CoE against a fake drive: SDO transfers, malformed answers,
// SDO information and the PDO mapping read over CoE.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <string>

#include "CoeServer.hpp"
#include "FakeSegment.hpp"
#include "ecmaster/coe.h"
#include "ecmaster/config.h"
#include "ecmaster/errors.h"
#include "ecmaster/mailbox.h"
#include "ecmaster/state.h"

using namespace bustest;

namespace {

// Time-out passed to nearly all transfers here; the few calls that must run out of time or return
// at once pass 1000 or 0 instead.
constexpr int kTimeout = 100000;

// Successive bytes differ by 7 modulo 256, so the sequence repeats only after 256 bytes. A segment
// that is lost, swapped or copied to the wrong offset therefore shows up in a comparison unless it
// is shifted by a multiple of 256.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// One drive (real SII image, 1024-byte mailboxes) in Pre-Op.
struct Drive {
    // The master is built on a reference to the segment, so the segment is declared first and
    // destroyed last.
    FakeSegment segment;
    Dictionary dictionary;
    std::unique_ptr<Master> master;

    // The device is in the segment and has its mailbox handler before the master enumerates it.
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow; a failed start is reported and the test body still runs.
    Drive()
    {
        FakeDevice device;
        device.sii = readFile("tests/fixtures/sii/servo-drive.bin");
        device.ports = 0x01;
        segment.devices.push_back(std::move(device));
        // Must agree with the mailbox size in the SII image: the dictionary derives from it how
        // much it puts in one answer, 1024 - 16 = 1008 bytes at first and 1024 - 9 = 1015 per
        // segment.
        dictionary.mailboxSize = 0x400;
        serve([this](const Bytes& request) { return dictionary(request); });
        master = std::make_unique<Master>(segment);
        EXPECT_EQ(ecx_config_init(context()), 1);
        EXPECT_EQ(ecx_statecheck(context(), 1, EC_STATE_PRE_OP, EC_TIMEOUTSTATE), EC_STATE_PRE_OP);
    }
    ecx_contextt* context() { return master->context; }
    FakeDevice& device() { return segment.devices[0]; }
    // Replaces the handler for later requests. Handlers that capture by reference must not outlive
    // what they refer to, so the tests keep those objects in the same or an outer scope.
    void serve(std::function<std::vector<Bytes>(const Bytes&)> f) { segment.devices[0].mailbox = std::move(f); }

    // The errors pushed since the last call.
    std::vector<ec_errort> errors()
    {
        // Popping empties the list, so a test that calls this twice sees only the newer errors the
        // second time.
        std::vector<ec_errort> out;
        ec_errort e;
        while (ecx_poperror(context(), &e)) out.push_back(e);
        return out;
    }
};

// Answers every request with the same mail (the request's counter applied).
std::function<std::vector<Bytes>(const Bytes&)> always(Bytes body)
{
    // The body is captured by value because the handler runs long after the argument of always()
    // is gone.
    return [body](const Bytes& request) { return std::vector<Bytes>{mail(request, body)}; };
}

}  // namespace

TEST(SdoRead, Uploads)
{
    // 1008 bytes fit the first answer of a 1024-byte mailbox; segments carry 1015.
    const std::size_t sizes[] = {1, 2, 4, 5, 1008, 1009, 1008 + 1015 + 3, 5000};
    Drive drive;
    // Sizes up to 4 come back expedited and 5 is the first with a size field. 1008 fills the first
    // answer exactly, 1009 leaves one byte for a padded segment, 2026 needs a full segment and one
    // of 3 bytes, and 5000 needs four segments, which makes the toggle bit alternate.
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes value = pattern(size);
        drive.dictionary.set(0x2000, 1, value);
        Bytes buffer(size + 16, 0xEE);
        // On entry the room in the buffer, on return the number of bytes read. It is the exact
        // size, so the 16 spare bytes filled with 0xEE are unknown to the master.
        int psize = static_cast<int>(size);
        EXPECT_GT(ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, buffer.data(), kTimeout), 0);
        EXPECT_EQ(psize, static_cast<int>(size));
        EXPECT_TRUE(std::equal(value.begin(), value.end(), buffer.begin()));
        EXPECT_EQ(buffer[size], 0xEE) << "nothing written past the value";
    }
    EXPECT_TRUE(drive.errors().empty());
}

TEST(SdoRead, RefusesWhatDoesNotFit)
{
    Drive drive;
    drive.dictionary.set(0x2000, 0, pattern(4));
    drive.dictionary.set(0x2001, 0, pattern(100));
    // Three bytes of room against two forms of answer: the 4-byte object comes back expedited, the
    // 100-byte one with its total announced. Both must end in the same packet error.
    for (std::uint16_t index : {0x2000, 0x2001}) {
        std::uint8_t buffer[3];
        int psize = sizeof buffer;
        EXPECT_EQ(ecx_SDOread(drive.context(), 1, index, 0, FALSE, &psize, buffer, kTimeout), 0);
        const auto errors = drive.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Etype, EC_ERR_TYPE_PACKET_ERROR);
        EXPECT_EQ(errors[0].ErrorCode, 3);
    }
}

// Aborts as devices send them: an SDO request (service 2) with command 0x80,
// the object and the code; some devices answer with service 3 instead. Either
// way the code reaches the error list, also in the middle of a segmented
// transfer; an abort that names no code is no abort.
TEST(SdoAbort, CodeAndTextFromEitherService)
{
    enum Transfer { kUpload, kDownload, kSegmentedUpload, kSegmentedDownload };
    // One abort to provoke. With service 0 the object is left undefined and the dictionary aborts
    // by itself; otherwise the handler below builds the abort from service and code.
    struct Case {
        const char* what;
        Transfer transfer;
        std::uint8_t service;  // of the abort; 0: the scripted drive's own
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"scripted drive, missing object", kUpload, 0, 0x06020000, "The object does not exist in the object directory"},
        {"upload of a missing object", kUpload, 2, 0x06020000, "The object does not exist in the object directory"},
        {"upload of a missing sub-index", kUpload, 3, 0x06090011, "Subindex does not exist"},
        {"download to a read-only object", kDownload, 2, 0x06010002, "Attempt to write to a read only object"},
        {"download, response form", kDownload, 3, 0x06010002, "Attempt to write to a read only object"},
        {"upload aborted in a segment", kSegmentedUpload, 2, 0x05030000, "Toggle bit not changed"},
        {"download aborted in a segment", kSegmentedDownload, 2, 0x06070012,
         "Data type does not match, length of service parameter too high"},
    };
    const Bytes big = pattern(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive drive;
        // A segmented upload can only start if the object exists and exceeds the first answer;
        // 3000 bytes leave 1992 for segments.
        if (c.service != 0) drive.dictionary.set(0x2000, 1, big);
        drive.serve([&](const Bytes& request) {
            // The SDO command follows 6 bytes of mailbox header and 2 of CoE header; its top three
            // bits tell the requests apart. 0x60 asks for an upload segment and 0x00 carries a
            // download segment, while 0x40 and 0x20 start a transfer.
            const std::uint8_t specifier = request[8] & 0xE0;
            const bool segment = specifier == 0x60 || specifier == 0x00;
            const bool segmented = c.transfer == kSegmentedUpload || c.transfer == kSegmentedDownload;
            // In the segmented cases the dictionary answers the opening request, so the abort
            // meets a transfer already under way. In the others the opening request itself is
            // aborted.
            if (c.service == 0 || (segmented && !segment)) return drive.dictionary(request);
            Bytes body{0x00, static_cast<std::uint8_t>(c.service << 4), 0x80, 0x00, 0x20, 0x01};
            // Low byte first: 0x06090011 goes out as 11 00 09 06.
            for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(c.code >> (8 * i)));
            return std::vector<Bytes>{mail(request, body)};
        });
        Bytes buffer(big.size());
        int psize = static_cast<int>(buffer.size());
        // The plain download sends 2 bytes, which fit one request; the segmented one sends all
        // 3000, which do not fit a 1024-byte mailbox.
        const int wkc = c.transfer == kUpload || c.transfer == kSegmentedUpload
                            ? ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, buffer.data(), kTimeout)
                            : ecx_SDOwrite(drive.context(), 1, 0x2000, 1, FALSE,
                                           c.transfer == kDownload ? 2 : psize, big.data(), kTimeout);
        EXPECT_EQ(wkc, 0);
        const auto errors = drive.errors();
        // Exactly one entry: the abort must not be reported a second time as a packet error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Etype, EC_ERR_TYPE_SDO_ERROR);
        EXPECT_EQ(static_cast<std::uint32_t>(errors[0].AbortCode), c.code);
        EXPECT_EQ(errors[0].Slave, 1);
        EXPECT_EQ(errors[0].Index, 0x2000);
        EXPECT_EQ(errors[0].SubIdx, 1);
        EXPECT_STREQ(ec_sdoerror2string(c.code), c.text);
        char line[32];
        // The text takes 29 characters and the terminator, so 32 bytes are enough. It is searched
        // for within the message, which leaves room for whatever comes before it.
        std::snprintf(line, sizeof line, "index:2000.01 error:%08x ", c.code);
        EXPECT_NE(std::string(ecx_err2string(errors[0])).find(std::string(line) + c.text + "\n"), std::string::npos)
            << ecx_err2string(errors[0]);
    }

    // An abort cut short of its code is an unexpected answer.
    Drive drive;
    drive.serve(always({0x00, 0x20, 0x80, 0x00, 0x20, 0x01, 0x00}));
    std::uint32_t value = 0;
    int psize = sizeof value;
    EXPECT_EQ(ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, &value, kTimeout), 0);
    const auto errors = drive.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Etype, EC_ERR_TYPE_PACKET_ERROR);
    // Code 1 stands for an unexpected answer, unlike the 3 expected where data does not fit.
    EXPECT_EQ(errors[0].ErrorCode, 1);
}

TEST(SdoRead, MalformedAnswersAreRefused)
{
    struct Case {
        const char* what;
        Bytes body;  // from the CoE header on
        std::uint16_t claimedLength;  // mailbox length field; 0: the body's size
    };
    // Each body has one defect, so a refusal can be traced to one check. 0x4F is a valid expedited
    // answer with one byte, which leaves index, sub-index or service as the only fault. The
    // oversized total is 0x1000, 4096 bytes against 8 of room.
    const Case cases[] = {
        {"length beyond the mailbox", {0x00, 0x30, 0x41, 0x00, 0x20, 0x01, 0x08, 0x00, 0x00, 0x00}, 0x0400},
        {"truncated SDO header", {0x00, 0x30, 0x4F, 0x00}, 0},
        {"wrong index", {0x00, 0x30, 0x4F, 0x01, 0x20, 0x01, 0x05, 0x00, 0x00, 0x00}, 0},
        {"wrong subindex", {0x00, 0x30, 0x4F, 0x00, 0x20, 0x02, 0x05, 0x00, 0x00, 0x00}, 0},
        {"not an SDO response", {0x00, 0x20, 0x4F, 0x00, 0x20, 0x01, 0x05, 0x00, 0x00, 0x00}, 0},
        {"total larger than the buffer", {0x00, 0x30, 0x41, 0x00, 0x20, 0x01, 0x00, 0x10, 0x00, 0x00}, 0},
        {"unknown command", {0x00, 0x30, 0x20, 0x00, 0x20, 0x01, 0x05, 0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive drive;
        drive.serve([&c](const Bytes& request) {
            Bytes m = mail(request, c.body);
            // mail() has written the true size; overwriting it, low byte first, claims 1024 bytes
            // after the header, more than a 1024-byte mailbox can hold.
            if (c.claimedLength) {
                m[0] = static_cast<std::uint8_t>(c.claimedLength);
                m[1] = static_cast<std::uint8_t>(c.claimedLength >> 8);
            }
            return std::vector<Bytes>{m};
        });
        Bytes buffer(64, 0xEE);
        // Only 8 of the 64 bytes are offered. The other 56 must keep 0xEE, and the size must stay
        // as passed in, since a refused answer delivers no length.
        int psize = 8;
        EXPECT_EQ(ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, buffer.data(), kTimeout), 0);
        EXPECT_EQ(psize, 8);
        EXPECT_TRUE(std::all_of(buffer.begin() + 8, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
        EXPECT_FALSE(drive.errors().empty());
    }
}

TEST(SdoRead, SegmentBeyondTheAnnouncedSizeIsRefused)
{
    Drive drive;
    drive.serve([](const Bytes& request) {
        // The start of the upload gets an acceptable first answer; any later request gets the
        // segment that is too long.
        if ((request[8] & 0xE0) == 0x40) {
            Bytes body{0x00, 0x30, 0x41, 0x00, 0x20, 0x01, 0xF4, 0x03, 0x00, 0x00};  // 1012 bytes announced
            // Ten bytes of headers and size, then 1008 of data. Of the announced 1012 bytes 4 are
            // still due, but the segment brings 20.
            body.resize(10 + 1008, 0x11);
            return std::vector<Bytes>{mail(request, body)};
        }
        Bytes body{0x00, 0x30, 0x01};  // last segment, 20 bytes
        body.resize(3 + 20, 0x22);
        return std::vector<Bytes>{mail(request, body)};
    });
    Bytes buffer(2000, 0xEE);
    // The announced size fits the stated room exactly, so the refusal can only come from the
    // segment. The buffer is really larger, so an overrun would hit byte 1012 and be seen rather
    // than corrupt memory.
    int psize = 1012;
    EXPECT_EQ(ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, buffer.data(), kTimeout), 0);
    EXPECT_EQ(buffer[1012], 0xEE);
    const auto errors = drive.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ErrorCode, 3);
}

TEST(SdoRead, MailboxHandshakes)
{
    Drive drive;
    drive.dictionary.set(0x2000, 1, {0x34, 0x12});
    // Returns 0 for a failed transfer, which cannot be mistaken for the stored 0x1234.
    auto read = [&drive] {
        std::uint16_t value = 0;
        int psize = sizeof value;
        int wkc = ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, &value, kTimeout);
        return wkc > 0 ? value : 0;
    };
    // An answer lost on its way back is asked for again.
    drive.device().dropMailReads = 1;
    EXPECT_EQ(read(), 0x1234);

    // An emergency and a mailbox error before the answer go to the error list.
    drive.serve([&drive](const Bytes& request) {
        std::vector<Bytes> out;
        // CoE service 1 is an emergency: error code 0x8210 low byte first, the error register,
        // then five bytes of data.
        out.push_back(mail(request, {0x00, 0x10, 0x10, 0x82, 0x11, 1, 2, 3, 4, 5}));
        Bytes error = mail(request, {0x01, 0x00, 0x06, 0x00});
        // mail() marks its result as CoE, type 3. Clearing the byte makes it type 0, a mailbox
        // error, whose detail code 6 is in the body; the counter in the same byte is cleared too.
        error[5] = 0x00;
        out.push_back(error);
        for (Bytes& b : drive.dictionary(request)) out.push_back(b);
        return out;
    });
    EXPECT_EQ(read(), 0x1234);
    const auto errors = drive.errors();
    // Both are logged in order of arrival, and the transfer still goes on to the real answer
    // behind them.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Etype, EC_ERR_TYPE_EMERGENCY);
    EXPECT_EQ(errors[0].ErrorCode, 0x8210);
    EXPECT_EQ(errors[1].Etype, EC_ERR_TYPE_MBX_ERROR);
    EXPECT_EQ(errors[1].ErrorCode, 6);

    // No answer at all: a time-out, passed through.
    drive.serve([](const Bytes&) { return std::vector<Bytes>{}; });
    std::uint16_t value = 0;
    int psize = sizeof value;
    EXPECT_EQ(ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, &value, 1000), EC_TIMEOUT);

    // Below Pre-Op nothing is sent.
    drive.context()->slavelist[1].state = EC_STATE_INIT;
    // The handler still answers nothing, so a request that had been sent would end in EC_TIMEOUT;
    // 0 shows that the master stopped earlier. Only its own record of the state was changed, not
    // the device's.
    EXPECT_EQ(ecx_SDOread(drive.context(), 1, 0x2000, 1, FALSE, &psize, &value, 1000), 0);
}

// Given no buffer, the mail lands in one of the pool, handed to the caller.
TEST(Mailbox, ReceivesIntoAPoolBufferWhenGivenNone)
{
    Drive drive;
    drive.dictionary.set(0x2000, 1, {0x34, 0x12});
    ec_mbxbuft request{};
    const Bytes upload{0x0A, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x20, 0x40, 0x00, 0x20, 0x01, 0, 0, 0, 0};
    std::copy(upload.begin(), upload.end(), request);
    // The request is a hand-built upload of 0x2000:01: 10 bytes after the header, counter 1 and
    // type CoE in 0x13.
    ASSERT_GT(ecx_mbxsend(drive.context(), 1, &request, kTimeout), 0);
    // Counted after sending, so that the difference seen below comes from the receive alone.
    const int free = drive.context()->mbxpool.listcount;
    ec_mbxbuft* in = nullptr;
    EXPECT_GT(ecx_mbxreceive(drive.context(), 1, &in, kTimeout), 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(drive.context()->mbxpool.listcount, free - 1);
    // 0x43 with the two unused bytes in bits 2 and 3: 0x43 | 2 << 2 = 0x4B. The data starts at
    // offset 12.
    EXPECT_EQ((*in)[8], 0x4B);  // expedited upload of two bytes
    EXPECT_EQ((*in)[12], 0x34);
    // The caller owns the buffer until it is dropped; without this the pool would stay one short.
    EXPECT_EQ(ecx_dropmbx(drive.context(), in), 1);
    EXPECT_EQ(drive.context()->mbxpool.listcount, free);
    EXPECT_EQ(ecx_mbxreceive(drive.context(), 1, nullptr, 0), 0);
}

TEST(SdoWrite, Downloads)
{
    const std::size_t sizes[] = {1, 4, 5, 1008, 1009, 1008 + 1015 + 3, 5000};
    Drive drive;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes value = pattern(size);
        EXPECT_GT(ecx_SDOwrite(drive.context(), 1, 0x2100, 3, FALSE, static_cast<int>(size), value.data(), kTimeout), 0);
        // The dictionary rebuilds the value from the requests, so this compares what went over the
        // wire. The extra parentheses keep the comma in the braces from splitting the macro
        // argument.
        EXPECT_EQ((drive.dictionary.entries[{0x2100, 3}].value), value);
    }
    const std::uint16_t missing = 0;
    // An abort for 0x2100:00 with its code low byte first, 0x06010002.
    drive.serve(always({0x00, 0x20, 0x80, 0x00, 0x21, 0x00, 0x02, 0x00, 0x01, 0x06}));
    EXPECT_EQ(ecx_SDOwrite(drive.context(), 1, 0x2100, 0, FALSE, 2, &missing, kTimeout), 0);
    const auto errors = drive.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(errors[0].AbortCode), 0x06010002u);
}

TEST(SdoInfo, ObjectListDescriptionsAndEntries)
{
    Drive drive;
    // Five objects at two per fragment make three answers, so the master has to join fragments.
    // 0x1018 has three entries but must be listed once.
    drive.dictionary.indexesPerFragment = 2;
    const std::string longName(60, 'n');
    for (std::uint16_t index : {0x1000, 0x1018, 0x6040, 0x6041, 0x607A}) drive.dictionary.set(index, 0, pattern(2));
    drive.dictionary.set(0x1018, 1, pattern(4), "Vendor ID");
    drive.dictionary.set(0x1018, 2, pattern(4), longName);
    drive.dictionary.objectNames[0x1018] = "Identity";

    ec_ODlistt od{};
    EXPECT_GT(ecx_readODlist(drive.context(), 1, &od), 0);
    // ASSERT, because the loop below reads five indexes.
    ASSERT_EQ(od.Entries, 5);
    const std::uint16_t indexes[] = {0x1000, 0x1018, 0x6040, 0x6041, 0x607A};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(od.Index[i], indexes[i]);

    EXPECT_GT(ecx_readODdescription(drive.context(), 1, &od), 0);
    EXPECT_STREQ(od.Name[1], "Identity");
    // Sub-indexes 0 to 2 are defined. The dictionary reports object code 0x09 as soon as there is
    // one above 0.
    EXPECT_EQ(od.MaxSub[1], 2);
    EXPECT_EQ(od.ObjectCode[1], 0x09);

    ec_OElistt oe{};
    // The 1 here is the position in the object list, thus 0x1018, not the device number; 2 is the
    // sub-index. The list must have been read first.
    EXPECT_GT(ecx_readOEsingle(drive.context(), 1, 2, &od, &oe), 0);
    EXPECT_EQ(oe.Entries, 1);
    EXPECT_EQ(oe.BitLength[2], 32);
    EXPECT_EQ(oe.DataType[2], 0x0007);
    // The 60-character name must come back cut to EC_MAXNAME.
    EXPECT_EQ(std::string(oe.Name[2]), longName.substr(0, EC_MAXNAME));
    EXPECT_GT(ecx_readOE(drive.context(), 1, &od, &oe), 0);
    // Sub-indexes 0, 1 and 2, as many as the MaxSub of 2 read with the description calls for.
    EXPECT_EQ(oe.Entries, 3);
    EXPECT_STREQ(oe.Name[1], "Vendor ID");

    // An entry the device does not know: an information error.
    EXPECT_EQ(ecx_readOEsingle(drive.context(), 1, 7, &od, &oe), 0);
    const auto errors = drive.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Etype, EC_ERR_TYPE_SDOINFO_ERROR);

    // An answer for another object is refused.
    od.Index[0] = 0x1001;
    // The master asks for 0x1001, but the dictionary sees 0x1000, which exists. The answer is
    // therefore well formed and differs only in the object it names.
    drive.serve([&drive](const Bytes& request) {
        Bytes wrong = request;
        wrong[12] = 0x00;
        wrong[13] = 0x10;
        return drive.dictionary(wrong);
    });
    EXPECT_EQ(ecx_readODdescription(drive.context(), 0, &od), 0);
}

TEST(CoeMapping, RecordedDrive)
{
    Drive drive;
    Replay replay("tests/fixtures/coe/drive-pdo-mapping.txt");
    // A fixture that cannot be opened gives an empty replay, which would otherwise show up only as
    // unanswered requests.
    ASSERT_EQ(replay.exchanges.size(), 35u);
    drive.serve(replay);
    std::uint8_t image[64];
    std::memset(image, 0xA5, sizeof image);
    // 17 bytes of outputs and 17 of inputs, 136 bits each. Mapping hands out pointers into the
    // image and must leave its contents alone, hence the 0xA5 fill.
    EXPECT_EQ(ecx_config_map_group(drive.context(), image, 0), 34);
    EXPECT_TRUE(std::all_of(image, image + sizeof image, [](std::uint8_t b) { return b == 0xA5; }));
    const ec_slavet& device = drive.context()->slavelist[1];
    EXPECT_EQ(device.Obits, 136);
    EXPECT_EQ(device.Ibits, 136);
    EXPECT_EQ(device.Obytes, 17u);
    EXPECT_EQ(device.Ibytes, 17u);
    // The unary plus passes a temporary: the macro takes references, which cannot bind to fields
    // of a packed structure.
    EXPECT_EQ(+device.SM[2].SMlength, 17);
    EXPECT_EQ(+device.SM[3].SMlength, 17);
    EXPECT_EQ(device.outputs, image);
    // Inputs follow the outputs directly in the image.
    EXPECT_EQ(device.inputs, image + 17);
    EXPECT_EQ(+device.FMMU[0].PhysStart, 0x1100);
    EXPECT_EQ(+device.FMMU[1].PhysStart, 0x1140);
    EXPECT_EQ(drive.context()->grouplist[0].outputsWKC, 1);
    EXPECT_EQ(drive.context()->grouplist[0].inputsWKC, 1);
    EXPECT_EQ(drive.device().al, EC_STATE_SAFE_OP);
}

TEST(CoeMapping, RecordedBoardWithCompleteAccess)
{
    Drive drive;
    // The flag decides whether the master reads whole objects at once, as in this recording. It is
    // set after enumeration, which fills the slave list.
    drive.context()->slavelist[1].CoEdetails |= ECT_COEDET_SDOCA;
    drive.serve(Replay("tests/fixtures/coe/board-pdo-mapping-complete-access.txt"));
    std::uint8_t image[64];
    // 16 bits of outputs and 48 of inputs, 2 + 6 bytes.
    EXPECT_EQ(ecx_config_map_group(drive.context(), image, 0), 8);
    EXPECT_EQ(drive.context()->slavelist[1].Obits, 16);
    EXPECT_EQ(drive.context()->slavelist[1].Ibits, 48);
}

TEST(CoeMapping, SyncManagerTypeWorkarounds)
{
    struct Case {
        const char* what;
        Bytes types;  // 0x1C00:1..4
    };
    const Case cases[] = {
        {"regular", {1, 2, 3, 4}},
        {"counted from 0", {0, 1, 2, 3}},
        {"process-data types unset", {1, 2, 0, 0}},
    };
    // Each variant of 0x1C00 must lead to the same result: sync manager 2 carries outputs (3) and
    // sync manager 3 inputs (4).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive drive;
        drive.dictionary.set(0x1C00, 0, {4});
        for (std::uint8_t i = 0; i < 4; ++i) drive.dictionary.set(0x1C00, static_cast<std::uint8_t>(i + 1), {c.types[i]});
        drive.dictionary.set(0x1C12, 0, {1});
        drive.dictionary.set(0x1C12, 1, {0x00, 0x16});
        drive.dictionary.set(0x1600, 0, {2});
        // A mapping entry is 32 bits, low byte first: 0x60400010 is object 0x6040, sub-index 0, 16
        // bits long.
        drive.dictionary.set(0x1600, 1, {0x10, 0x00, 0x40, 0x60});
        drive.dictionary.set(0x1600, 2, {0x03, 0x00, 0x00, 0x00});  // 3-bit gap
        drive.dictionary.set(0x1C13, 0, {1});
        drive.dictionary.set(0x1C13, 1, {0x00, 0x1A});
        drive.dictionary.set(0x1A00, 0, {1});
        drive.dictionary.set(0x1A00, 1, {0x20, 0x00, 0x64, 0x60});
        std::uint8_t image[16];
        // 16 + 3 = 19 output bits round up to 3 bytes; the 32 input bits take 4.
        EXPECT_EQ(ecx_config_map_group(drive.context(), image, 0), 3 + 4);
        const ec_slavet& device = drive.context()->slavelist[1];
        EXPECT_EQ(device.SMtype[2], 3);
        EXPECT_EQ(device.SMtype[3], 4);
        EXPECT_EQ(device.Obits, 19);
        EXPECT_EQ(device.Ibits, 32);
        EXPECT_EQ(+device.SM[2].SMlength, 3);
        // Sync manager registers take 8 bytes each from 0x0800; the activation byte of number 2 is
        // at 0x0800 + 16 + 6 = 0x0816.
        EXPECT_EQ(drive.device().memory[0x0812 + 4], 1) << "SM2 enabled";
    }
}
