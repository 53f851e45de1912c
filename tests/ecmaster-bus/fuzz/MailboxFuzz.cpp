// Any mailbox answer a device gives to SDO and SDO-information requests:
// the master must refuse it or accept it within its buffers, never crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FakeSegment.hpp"
#include "ecmaster/coe.h"
#include "ecmaster/errors.h"

using namespace bustest;

namespace {

struct Setup {
    FakeSegment segment;
    std::vector<Bytes> answers;
    std::unique_ptr<Master> master;

    Setup()
    {
        master = mailboxLine(segment, [this](const Bytes&) { return answers; });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    // Up to three answers, each a length byte and its bytes, then one the
    // master refuses at once (so that no read waits for its time-out).
    setup.answers.clear();
    setup.segment.sent.clear();
    setup.segment.devices[0].outbox.clear();
    std::size_t at = 1;
    while (at < size && setup.answers.size() < 3) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        setup.answers.emplace_back(data + at + 1, data + at + 1 + n);
        at += 1 + n;
    }
    setup.answers.push_back({0x0A, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x30, 0x4F, 0xFF, 0xFF, 0x00, 0, 0, 0, 0});
    ecx_contextt* context = setup.master->context;
    static ec_ODlistt od;
    static ec_OElistt oe;
    std::uint8_t buffer[64];
    int psize = data[0] & 0x3F;
    switch (data[0] >> 6) {
    case 0:
        ecx_SDOread(context, 1, 0x2000, 1, (data[0] & 0x20) != 0, &psize, buffer, 1000);
        break;
    case 1:
        ecx_readODlist(context, 1, &od);
        break;
    case 2:
        od.Slave = 1;
        od.Index[0] = 0x2000;
        ecx_readODdescription(context, 0, &od);
        break;
    default:
        od.Slave = 1;
        od.Index[0] = 0x2000;
        ecx_readOEsingle(context, 0, data[0] & 0x3F, &od, &oe);
        break;
    }
    ec_errort error;
    while (ecx_poperror(context, &error)) {
    }
    return 0;
}
