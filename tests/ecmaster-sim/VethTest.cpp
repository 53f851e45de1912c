// The master library against the simulator program over a veth pair: a short
// mixed line brought to Op with cyclic exchange, SDO transfers and a fault
// schedule.
// The body runs in a process of its own, so it reports faults on stderr and
// in its exit code.

#include "BringUp.hpp"

#include "ecmaster/coe.h"
#include "ecmaster/errors.h"
#include "ecsim/testing/NetworkNamespace.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace ecmaster_sim {
namespace {

const char kLine[] = "tests/ecmaster-sim/veth-line.json";
// Each datagram's wait: the kernel path has rare delays of several
// milliseconds on a loaded machine.
constexpr int kVethTimeout = 100000;

struct Faults {
    int count = 0;
    void operator()(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        if (ok) return;
        ++count;
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }
};

// Runs `body` with a context opened on the veth end; its faults make the test fail.
void onVeth(const std::function<void(ecx_contextt*, Faults&)>& body, const char* line = kLine)
{
    ecsim::testing::VethRun run;
    run.segmentFile = line;
    const auto result = ecsim::testing::runOnVeth(run, [&](const std::string& interface) {
        auto context = std::make_unique<ecx_contextt>();
        if (ecx_init(context.get(), interface.c_str()) != 1) {
            std::fprintf(stderr, "ecx_init(%s) failed\n", interface.c_str());
            return 1;
        }
        Faults faults;
        body(context.get(), faults);
        if (faults.count > 0) {
            while (ecx_iserror(context.get())) std::fputs(ecx_elist2string(context.get()), stderr);
        }
        ecx_close(context.get());
        return faults.count == 0 ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(SimOnVeth, LineToOpWithLoopback)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    onVeth([](ecx_contextt* context, Faults& check) {
        static std::uint8_t iomap[1024];
        const char* failed = "";
        if (!bringUpToOp(context, iomap, sizeof iomap, kVethTimeout, &failed)) return check(false, "bring-up failed at %s", failed);
        check(context->slavecount == 6, "%d devices", context->slavecount);
        check(std::strcmp(context->slavelist[4].name, "Servo drive") == 0, "device 4 is \"%s\"", context->slavelist[4].name);
        check(context->grouplist[0].Obytes == 15 && context->grouplist[0].Ibytes == 25, "image of %u and %u bytes",
              context->grouplist[0].Obytes, context->grouplist[0].Ibytes);
        for (int n : {4, 5}) {
            const ec_slavet& d = context->slavelist[n];
            for (std::uint32_t i = 0; i < d.Obytes; ++i) d.outputs[i] = static_cast<std::uint8_t>(0x10 * n + i);
        }
        // A frame the kernel path holds up past its wait costs a cycle: look
        // for a cycle with the full count whose inputs echo the outputs.
        auto echoed = [&] {
            for (int n : {4, 5}) {
                const ec_slavet& d = context->slavelist[n];
                if (std::memcmp(d.inputs, d.outputs, d.Obytes) != 0) return false;
            }
            return true;
        };
        int wkc = 0;
        bool echo = false;
        for (int i = 0; i < 20 && !echo; ++i) {
            wkc = cycle(context, kVethTimeout);
            echo = i > 0 && wkc == expectedWkc(context) && echoed();
        }
        check(wkc == expectedWkc(context), "working counter %d, expected %d", wkc, expectedWkc(context));
        check(echo, "the loopback devices do not echo their outputs");
    });
}

TEST(SimOnVeth, SdoUploadAndAbort)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    onVeth([](ecx_contextt* context, Faults& check) {
        const int count = ecx_config_init(context);
        if (count != 6) return check(false, "%d devices", count);
        check(ecx_statecheck(context, 0, EC_STATE_PRE_OP, EC_TIMEOUTSTATE) == EC_STATE_PRE_OP, "not in Pre-Op");
        ecx_readstate(context);
        char name[64] = {};
        int size = sizeof name - 1;
        const int wkc = ecx_SDOread(context, 4, 0x1008, 0, FALSE, &size, name, EC_TIMEOUTRXM);
        check(wkc > 0 && size == 11 && std::strcmp(name, "Servo drive") == 0, "name upload %d: \"%s\"", wkc, name);
        std::uint32_t value = 0;
        size = sizeof value;
        check(ecx_SDOread(context, 4, 0x2FFF, 0, FALSE, &size, &value, EC_TIMEOUTRXM) <= 0, "missing object read");
        ec_errort error{};
        check(ecx_poperror(context, &error) && error.Etype == EC_ERR_TYPE_SDO_ERROR &&
                  error.AbortCode == static_cast<std::int32_t>(0x06020000),
              "abort %d/0x%08x", static_cast<int>(error.Etype), static_cast<unsigned>(error.AbortCode));
    });
}

// The program runs the description's fault schedule: the drive and those
// behind it are unplugged.
TEST(SimOnVeth, ProgramRunsTheFaultSchedule)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    onVeth(
        [](ecx_contextt* context, Faults& check) {
            const int count = ecx_config_init(context);
            check(count == 3, "%d devices", count);
        },
        "tests/ecmaster-sim/veth-faulty-line.json");
}

}  // namespace
}  // namespace ecmaster_sim
