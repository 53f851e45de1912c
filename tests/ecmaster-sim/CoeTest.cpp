// SDO transfers with the CoE server of a simulated drive: expedited, normal
// and segmented uploads, downloads, aborts and answers that do not add up.

#include "Line.hpp"

#include "ecmaster/coe.h"
#include "ecmaster/errors.h"
#include "ecsim/Coe.hpp"

#include <ecprotocol/Protocol.hpp>

#include <array>
#include <cstdio>
#include <cstring>

namespace ecmaster_sim {
namespace {

constexpr std::uint16_t kVisibleString = 0x0009;
constexpr std::uint16_t kUnsigned32 = 0x0007;
constexpr std::size_t kLongObject = 600;  // several mailboxes of 128 bytes

std::vector<std::uint8_t> longText()
{
    // The repeating alphabet makes a missing or doubled segment visible as a shift, unless its
    // length is a multiple of 26.
    std::vector<std::uint8_t> text(kLongObject);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
    return text;
}

// A drive in Pre-Op with a long read-only string 0x2100 and a writable
// UNSIGNED32 0x2101 in its dictionary.
struct Drive : Line {
    Drive() : Line({"coupler", "drive"})
    {
        // The segment counts devices from 0 and the master from 1, so index 1 here is the drive
        // that the tests address as 2.
        segment->withDevice(1, [](ecsim::Device& d) {
            ecsim::ObjectDictionary& od = d.coe()->dictionary();
            // The dictionary takes the length in bits, 4800 for the 600 bytes.
            od.variable(0x2100, "Long text", kVisibleString, 8 * kLongObject, longText());
            od.variable(0x2101, "Setting", kUnsigned32, 32, {1, 2, 3, 4}, ecsim::access::kReadWrite);
        });
        // The steps stop at the first failure, so nothing is enumerated on a link that did not
        // open. Tests have to check configured before they use the drive.
        configured = opened && ecx_config_init(get()) == 2 &&
                     ecx_statecheck(get(), 0, EC_STATE_PRE_OP, EC_TIMEOUTSTATE) == EC_STATE_PRE_OP &&
                     ecx_readstate(get()) == EC_STATE_PRE_OP;
    }
    bool configured = false;
};

// One upload and its outcome. Empty data marks a refusal, and only then are error and abort
// compared.
struct Upload {
    const char* what;
    std::uint16_t index;
    std::uint8_t sub;
    int capacity;
    std::vector<std::uint8_t> data;  // expected; empty: refused
    ec_err_type error = EC_ERR_TYPE_SDO_ERROR;
    std::int32_t abort = 0;          // expected abort code when refused by the device
};

// The error line names the object, the code and the code's text.
void expectAbortText(const ec_errort& error)
{
    char expected[160];
    // AbortCode is signed; the cast lets codes with the top bit set print as plain eight-digit
    // hex.
    const auto code = static_cast<std::uint32_t>(error.AbortCode);
    std::snprintf(expected, sizeof expected, " SDO slave:%d index:%4.4x.%2.2x error:%8.8x %s\n", error.Slave,
                  error.Index, error.SubIdx, code, ec_sdoerror2string(code));
    // An unlisted code would give "Unknown" both here and in the library's line and so still
    // match, hence the separate check.
    EXPECT_STRNE(ec_sdoerror2string(code), "Unknown");
    EXPECT_NE(std::string(ecx_err2string(error)).find(expected), std::string::npos) << ecx_err2string(error);
}

TEST(SimSdo, Uploads)
{
    Drive drive;
    ASSERT_TRUE(drive.configured);
    const std::string name = "Servo drive";
    // The buffer sizes sit on the boundary: 600 bytes just hold the long text and 599 are one too
    // few. Refusals by the device carry an abort code, while a buffer that is too small is found
    // by the master and gives a packet error.
    const Upload cases[] = {
        {"expedited", 0x1018, 2, 4, {0x01, 0x00, 0x04, 0x00}},
        {"normal", 0x1008, 0, 64, {name.begin(), name.end()}},
        {"segmented", 0x2100, 0, 1024, longText()},
        {"segmented, exact buffer", 0x2100, 0, static_cast<int>(kLongObject), longText()},
        {"missing object", 0x2FFF, 0, 16, {}, EC_ERR_TYPE_SDO_ERROR, static_cast<std::int32_t>(ecsim::abort::kNoObject)},
        {"missing sub-index", 0x1018, 9, 16, {}, EC_ERR_TYPE_SDO_ERROR, static_cast<std::int32_t>(ecsim::abort::kNoSubIndex)},
        {"normal, buffer too small", 0x1008, 0, 4, {}, EC_ERR_TYPE_PACKET_ERROR},
        {"segmented, buffer too small", 0x2100, 0, static_cast<int>(kLongObject) - 1, {}, EC_ERR_TYPE_PACKET_ERROR},
    };
    for (const Upload& c : cases) {
        SCOPED_TRACE(c.what);
        // 16 guard bytes of 0xEE follow the capacity announced to the library, so a write past the
        // end changes one of them.
        std::vector<std::uint8_t> buffer(c.capacity + 16, 0xEE);
        // Goes in as the capacity and comes back as the number of bytes received.
        int size = c.capacity;
        const int wkc = ecx_SDOread(drive.get(), 2, c.index, c.sub, FALSE, &size, buffer.data(), EC_TIMEOUTRXM);
        // Nothing is written beyond the buffer given.
        for (int i = c.capacity; i < c.capacity + 16; ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        if (!c.data.empty()) {
            EXPECT_GT(wkc, 0);
            ASSERT_EQ(size, static_cast<int>(c.data.size()));
            EXPECT_EQ(std::memcmp(buffer.data(), c.data.data(), c.data.size()), 0);
            EXPECT_FALSE(ecx_iserror(drive.get()));
            continue;
        }
        EXPECT_LE(wkc, 0);
        ec_errort error{};
        ASSERT_TRUE(ecx_poperror(drive.get(), &error));
        EXPECT_EQ(error.Etype, c.error);
        EXPECT_EQ(error.Slave, 2);
        // Only an abort from the device is tied to an object and a code; a packet error is checked
        // by type and device alone.
        if (c.error == EC_ERR_TYPE_SDO_ERROR) {
            EXPECT_EQ(error.Index, c.index);
            EXPECT_EQ(error.SubIdx, c.sub);
            EXPECT_EQ(error.AbortCode, c.abort);
            expectAbortText(error);
        }
        // Empties the error list, as a leftover entry would make the next case fail or be taken
        // for its error.
        while (ecx_poperror(drive.get(), &error)) {
        }
        // The mailbox still works after a refusal.
        std::uint32_t type = 0;
        int typeSize = sizeof type;
        EXPECT_GT(ecx_SDOread(drive.get(), 2, 0x1000, 0, FALSE, &typeSize, &type, EC_TIMEOUTRXM), 0);
        EXPECT_EQ(type, 0x00001389u);
    }
}

TEST(SimSdo, Downloads)
{
    Drive drive;
    ASSERT_TRUE(drive.configured);
    // Differs from the initial bytes 1, 2, 3, 4, so reading it back proves that the download
    // changed the object.
    const std::uint32_t value = 0xCAFE0042;
    EXPECT_GT(ecx_SDOwrite(drive.get(), 2, 0x2101, 0, FALSE, sizeof value, &value, EC_TIMEOUTRXM), 0);
    std::uint32_t back = 0;
    int size = sizeof back;
    EXPECT_GT(ecx_SDOread(drive.get(), 2, 0x2101, 0, FALSE, &size, &back, EC_TIMEOUTRXM), 0);
    EXPECT_EQ(back, value);

    struct Refused {
        const char* what;
        std::uint16_t index;
        std::uint32_t abort;
    };
    // Both refusals come from the device, one for an object that exists but is read-only and one
    // for an object that does not exist.
    for (const Refused& r : {Refused{"read-only", 0x1000, ecsim::abort::kReadOnly},
                             Refused{"missing", 0x2FFF, ecsim::abort::kNoObject}}) {
        SCOPED_TRACE(r.what);
        EXPECT_LE(ecx_SDOwrite(drive.get(), 2, r.index, 0, FALSE, sizeof value, &value, EC_TIMEOUTRXM), 0);
        ec_errort error{};
        ASSERT_TRUE(ecx_poperror(drive.get(), &error));
        EXPECT_EQ(error.Etype, EC_ERR_TYPE_SDO_ERROR);
        EXPECT_EQ(static_cast<std::uint32_t>(error.AbortCode), r.abort);
        expectAbortText(error);
    }
}

// Rewrites bytes of the next answer in the drive's send mailbox before the
// master reads it.
void corruptNextAnswer(Drive& drive, std::uint16_t offset, std::vector<std::uint8_t> bytes)
{
    drive.segment->withDevice(1, [&](ecsim::Device& d) {
        // SM1's registers follow SM0's block, and the first of them is the start address of the
        // drive's send mailbox.
        const std::uint16_t start = d.peek16(ecprotocol::reg::kSm0 + ecprotocol::reg::kSmSize);
        // The hook runs after this function has returned, so it captures by value. The flag sits
        // behind a shared pointer so that all copies of the hook see it cleared and the fault
        // strikes once.
        auto pending = std::make_shared<bool>(true);
        d.addHook({start, static_cast<std::uint16_t>(start + 127),
                   [=](ecsim::Device& dev, std::uint16_t, std::size_t) {
                       // Reads of a still empty mailbox pass by without using up the fault.
                       if (!*pending || (dev.peek(ecprotocol::reg::kSm1Status) & ecprotocol::sm::kStatusMailboxFull) == 0) return;
                       *pending = false;
                       // The offset counts from the start of the mail, header included; offset 0
                       // is the mail's own length field.
                       for (std::size_t i = 0; i < bytes.size(); ++i) dev.poke(static_cast<std::uint16_t>(start + offset + i), bytes[i]);
                   },
                   nullptr});
    });
}

TEST(SimSdo, MalformedAnswersAreRefusedWithoutOverrun)
{
    struct Fault {
        const char* what;
        std::uint16_t index;
        std::uint16_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // The first fault sets the length field to 65535, far beyond the 128-byte mailbox. A length
    // taken from the mail must never decide alone how much is copied.
    const Fault faults[] = {
        {"mail longer than the mailbox", 0x1008, 0, {0xFF, 0xFF}},
        {"normal upload larger than the mail", 0x1008, 10, {0x00, 0x01, 0x00, 0x00}},
        {"normal upload size beyond the buffer", 0x1008, 10, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"first segment claims a huge total", 0x2100, 10, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        // A fresh line for each fault, so that no hook, mail or error left by one reaches the
        // next.
        Drive drive;
        ASSERT_TRUE(drive.configured);
        // Installed after configuration, so that mail exchanged during start-up cannot trigger it.
        corruptNextAnswer(drive, f.offset, f.bytes);
        std::vector<std::uint8_t> buffer(64 + 16, 0xEE);
        int size = 64;
        EXPECT_LE(ecx_SDOread(drive.get(), 2, f.index, 0, FALSE, &size, buffer.data(), EC_TIMEOUTRXM), 0);
        for (std::size_t i = 64; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        // A failed return value is not enough; the fault must also be in the error list.
        EXPECT_TRUE(ecx_iserror(drive.get()));
    }
}

TEST(SimSdo, ObjectListAndDescriptions)
{
    Drive drive;
    ASSERT_TRUE(drive.configured);
    auto list = std::make_unique<ec_ODlistt>();
    auto entries = std::make_unique<ec_OElistt>();
    ASSERT_GT(ecx_readODlist(drive.get(), 2, list.get()), 0);
    // Stays -1 when the object is not listed, and the assertion below stops the test before it is
    // used as an array index.
    int text = -1;
    for (int i = 0; i < list->Entries; ++i) {
        if (list->Index[i] == 0x2100) text = i;
    }
    ASSERT_GE(text, 0);
    // The library calls take the position in the list, not the object index 0x2100, so the list
    // has to be read first. The description fills the same position.
    ASSERT_GT(ecx_readODdescription(drive.get(), static_cast<std::uint16_t>(text), list.get()), 0);
    EXPECT_STREQ(list->Name[text], "Long text");
    EXPECT_EQ(list->DataType[text], kVisibleString);
    EXPECT_EQ(list->ObjectCode[text], ecsim::Object::kVariable);
    ASSERT_GT(ecx_readOEsingle(drive.get(), static_cast<std::uint16_t>(text), 0, list.get(), entries.get()), 0);
    // In bits again: 600 bytes are 4800.
    EXPECT_EQ(entries->BitLength[0], 8 * kLongObject);
    EXPECT_EQ(entries->Entries, 1);
}

}  // namespace
}  // namespace ecmaster_sim
