// The master library against the simulated segment: in process behind the
// "sim:" interface names, and over a veth pair with the simulator program.
// Each run is recorded on the simulator's side and on the master's (what its
// port sent and received); tshark decodes each capture as an independent
// check, and the strict frame check reads each.

#include "MasterSequence.hpp"

#include "ecsim/Description.hpp"
#include "ecsim/Link.hpp"
#include "ecsim/Recorder.hpp"
#include "ecsim/testing/NetworkNamespace.hpp"
#include "ecsim/testing/StrictFrames.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace ecsim::test {
namespace {

const char kLine[] = "examples/segments/real-devices.json";
// Each datagram's wait over veth: the kernel path has rare delays of several
// milliseconds on a loaded machine.
constexpr int kVethTimeout = 100000;

std::vector<std::uint32_t> vendorsOf(const std::string& description)
{
    std::vector<std::uint32_t> vendors;
    for (const DeviceSpec& d : loadDescription(description)) vendors.push_back(d.identity.vendor);
    return vendors;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// tshark's full decode of a capture, or nothing when tshark is missing.
std::optional<std::string> decode(const std::string& capture)
{
    if (std::system("tshark -v >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string command = fmt::format("tshark -r '{}' -V 2>&1", capture);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
    return text;
}

void expectWellFormed(const std::string& capture, std::size_t minimumDatagrams)
{
    const auto text = decode(capture);
    if (!text) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    std::size_t datagrams = 0;
    for (std::size_t at = 0; (at = text->find("EtherCAT datagram:", at)) != std::string::npos; ++at) ++datagrams;
    EXPECT_GE(datagrams, minimumDatagrams) << *text;
    // Warnings are not faults: every master source address (01:01:01:01:01:01)
    // is a group address, as in captures of real masters.
    for (const char* fault : {"Malformed", "[Expert Info (Error"}) {
        EXPECT_EQ(text->find(fault), std::string::npos) << fault << " in\n" << *text;
    }
}

void expectStrictlySound(const std::string& capture)
{
    const auto faults = ecsim::testing::captureFaults(capture);
    EXPECT_TRUE(faults.empty()) << capture << ":\n" << join(faults);
}

// Records on the master's side: every frame its port sends and receives.
class RecordingLink final : public ecprotocol::FrameLink {
public:
    RecordingLink(ecprotocol::FrameLink* inner, FrameRecorder& recorder) : inner_(inner), recorder_(recorder) {}
    ~RecordingLink() override { ecx_closecapture(inner_); }

    int send(const std::uint8_t* frame, std::size_t length) override
    {
        // Before it goes: its answer may be read on another thread at once.
        recorder_.record(frame, length);
        return inner_->send(frame, length);
    }
    int receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs) override
    {
        const int n = inner_->receive(buffer, capacity, timeoutUs);
        if (n > 0) recorder_.record(buffer, static_cast<std::size_t>(n));
        return n;
    }

private:
    ecprotocol::FrameLink* inner_;
    FrameRecorder& recorder_;
};

// While it lives, ports opened record into a capture file of their own.
class MasterSideRecording {
public:
    explicit MasterSideRecording(const std::string& path) : recorder_(path)
    {
        current = &recorder_;
        previous_ = ecx_setcapturehook(&open);
    }
    ~MasterSideRecording()
    {
        ecx_setcapturehook(previous_);
        current = nullptr;
    }
    MasterSideRecording(const MasterSideRecording&) = delete;
    MasterSideRecording& operator=(const MasterSideRecording&) = delete;

private:
    static ec_linkt* open(const char* ifname, char* errbuf)
    {
        ec_linkt* link = ecx_opencapture(ifname, errbuf);
        return link != nullptr ? new RecordingLink(link, *current) : nullptr;
    }
    static inline FrameRecorder* current = nullptr;
    FrameRecorder recorder_;
    ec_captureopen_hook previous_ = nullptr;
};

std::string capturePath(const char* name)
{
    return (std::filesystem::path(::testing::TempDir()) / fmt::format("{}-{}.pcap", name, getpid())).string();
}

TEST(MasterInProcess, EnumerationOnTheSimulatedLineDecodesCleanly)
{
    const auto vendors = vendorsOf(kLine);
    auto segment = std::make_shared<Segment>(loadDescription(kLine));
    const std::string capture = capturePath("in-process");
    const std::string masterCapture = capturePath("in-process-master");
    {
        FrameRecorder recorder(capture);
        MasterSideRecording masterSide(masterCapture);
        segment->setObserver(recorder.observer());
        ScopedSegment registered("master-test-line", segment);
        auto context = std::make_unique<ecx_contextt>();
        ASSERT_EQ(ecx_init(context.get(), "sim:master-test-line"), 1);
        const auto faults = runEnumeration(context.get(), vendors);
        ecx_close(context.get());
        segment->setObserver(nullptr);
        EXPECT_TRUE(faults.empty()) << join(faults);
        // The multi read of all states is one frame.
        EXPECT_EQ(segment->counters().framesMalformed, 0u);
    }
    for (const std::string& c : {capture, masterCapture}) {
        expectWellFormed(c, 20);
        expectStrictlySound(c);
    }
    std::filesystem::remove(capture);
    std::filesystem::remove(masterCapture);
}

TEST(MasterOnVeth, EnumerationThroughTheSimulatorProgram)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    const auto vendors = vendorsOf(kLine);
    testing::VethRun run;
    run.segmentFile = kLine;
    run.recordFile = capturePath("veth");
    const std::string masterCapture = capturePath("veth-master");
    const auto result = testing::runOnVeth(run, [&](const std::string& interface) {
        MasterSideRecording masterSide(masterCapture);
        auto context = std::make_unique<ecx_contextt>();
        if (ecx_init(context.get(), interface.c_str()) != 1) {
            std::fprintf(stderr, "ecx_init(%s) failed\n", interface.c_str());
            return 1;
        }
        const auto faults = runEnumeration(context.get(), vendors, kVethTimeout);
        ecx_close(context.get());
        std::fputs(join(faults).c_str(), stderr);
        return faults.empty() ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const std::string& c : {run.recordFile, masterCapture}) {
        expectWellFormed(c, 20);
        expectStrictlySound(c);
    }
    std::filesystem::remove(run.recordFile);
    std::filesystem::remove(masterCapture);
}

TEST(MasterOnVeth, HarnessReportsAFailingOrCrashingBody)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    testing::VethRun run;
    run.segmentFile = kLine;
    EXPECT_EQ(testing::runOnVeth(run, [](const std::string&) { return 3; }).exitCode, 3);
    const auto crashed = testing::runOnVeth(run, [](const std::string&) -> int { std::abort(); });
    EXPECT_EQ(crashed.exitCode, 128 + SIGABRT);
    run.segmentFile = "no/such/segment.json";
    const auto broken = testing::runOnVeth(run, [](const std::string&) { return 0; });
    EXPECT_NE(broken.exitCode, 0);
    EXPECT_NE(broken.output.find("no/such/segment.json"), std::string::npos) << broken.output;
}

}  // namespace
}  // namespace ecsim::test
