// Feeds arbitrary bytes to the port as the answer to a datagram: whatever
// comes in, nothing is read or written outside the port's buffers.

#include <cstring>
#include <memory>

#include "ScriptedLink.hpp"
#include "ecmaster/ecmaster.h"

namespace {

using ecmaster::test::Frame;

Frame current;

struct Port {
    Port()
    {
        auto* link = new ecmaster::test::ScriptedLink([](const Frame& sent) {
            // Answer under the index of the request, so that the checks behind the index are reached.
            Frame answer = current;
            if (answer.size() > 17) answer[17] = sent[17];
            return std::optional<Frame>(answer);
        });
        link->setRecording(false);
        ecmaster::test::LinkHook::offer(link);
        ecx_init(context.get(), "fuzz");
    }
    ~Port() { ecx_close(context.get()); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ecmaster::test::LinkHook hook;
    std::unique_ptr<ecx_contextt> context = std::make_unique<ecx_contextt>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Port port;
    if (size < 1) return 0;
    // The first byte picks the request, the rest is the answer.
    current.assign(data + 1, data + size);
    std::uint8_t buffer[64] = {};
    std::uint16_t addresses[4] = {0x1001, 0x1002, 0x1003, 0x1004};
    ec_alstatust status[4];
    switch (data[0] % 3) {
    case 0:
        ecx_FPRD(&port.context->port, 0x1001, 0x0130, data[0] % sizeof buffer, buffer, 0);
        break;
    case 1:
        ecx_LRW(&port.context->port, 0, sizeof buffer, buffer, 0);
        break;
    default:
        ecx_FPRD_multi(port.context.get(), 1 + data[0] % 4, addresses, status, 0);
        break;
    }
    return 0;
}
