#include "LineBuilder.hpp"
#include "ProcessImage.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
using ethercat::AccessMode;
using ethercat::BusError;
using ethercat::makeBusError;
using ethercat::test::LineBuilder;
using quelto::Duration;
using quelto::TimePoint;
using quelto::process::TimerSchedule;

namespace {

// The master calls of the set-up, scripted: the mapping runs `map` on the
// context and returns its size; every call is logged.
struct Script {
    bool dcFound = true;
    std::uint16_t stateRead = 2;
    std::function<int(ecx_contextt&, std::uint8_t* image)> map = [](ecx_contextt&, std::uint8_t*) { return 0; };
    std::vector<std::string> log;
};
Script* script = nullptr;

const ethercat::MasterCalls kScriptedCalls = [] {
    ethercat::MasterCalls calls = ethercat::libraryMasterCalls;
    calls.readSlaveStates = [](ethercat::MasterContext&) -> std::uint16_t {
        script->log.push_back("read");
        return script->stateRead;
    };
    calls.configDc = [](ecx_contextt*) -> boolean {
        script->log.push_back("configdc");
        return script->dcFound;
    };
    calls.dcSync0 = [](ecx_contextt*, std::uint16_t device, boolean act, std::uint32_t cycleTime, std::int32_t shift) {
        script->log.push_back(fmt::format("sync0 {} {} {} {}", device, act, cycleTime, shift));
    };
    calls.configMapGroup = [](ecx_contextt* context, void* image, std::uint8_t group) -> int {
        script->log.push_back(fmt::format("map {}", group));
        return script->map(*context, static_cast<std::uint8_t*>(image));
    };
    return calls;
}();

class ProcessImage : public ::testing::Test {
protected:
    ProcessImage()
    {
        script = &calls;
        line.bus->masterCalls = &kScriptedCalls;
        line.setState(2);
    }
    ~ProcessImage() override { script = nullptr; }

    bool configure(std::stop_token stop = {}) { return line.bus->configureProcessImage(stop); }
    std::error_code published() const { return line.bus->stateInfo.load()->error; }
    std::uint16_t publishedState() const { return line.bus->stateInfo.load()->state; }
    std::size_t offsetOf(const ethercat::Entry& entry) const
    {
        return static_cast<std::size_t>(entry.dataAddress - line.bus->master.processImage.data());
    }

    Script calls;
    LineBuilder line;
};

// A device at `position` whose sync manager 2 (outputs, 4 bytes) sits at image
// offset 0x10 and sync manager 3 (inputs, 4 bytes) at 0x20, through FMMUs 0 and 1.
void mapTerminal(ecx_contextt& context, std::uint8_t* image, std::uint16_t position)
{
    ec_slavet& d = context.slavelist[position];
    d.SM[2].StartAddr = 0x1100;
    d.SM[3].StartAddr = 0x1180;
    d.FMMU[0].PhysStart = 0x1100;
    d.FMMU[0].LogStart = 0x0001'0010; // only the low 16 bits count
    d.FMMU[1].PhysStart = 0x1180;
    d.FMMU[1].LogStart = 0x0020;
    d.FMMUunused = 2;
    d.outputs = image + 0x10;
    d.Obytes = 4;
    d.inputs = image + 0x20;
    d.Ibytes = 4;
}

constexpr auto kIn = AccessMode::kRead;
constexpr auto kOut = AccessMode::kReadWrite;

TEST_F(ProcessImage, PlacesEntriesInsideTheirDevicesInputsOrOutputs)
{
    const struct {
        const char* dataType;
        std::uint16_t syncManager;
        std::uint16_t byteOffset;
        std::uint16_t bitOffset;
        AccessMode access;
        std::optional<std::size_t> offset; // none: refused
    } cases[] = {
        {"BIT1", 2, 3, 5, kOut, 0x13},
        {"BIT1", 3, 3, 5, kIn, 0x23},
        {"BIT2", 3, 3, 6, kIn, 0x23},
        {"BIT2", 3, 3, 7, kIn, std::nullopt}, // runs into the byte after the inputs
        {"UNSIGNED32", 3, 0, 0, kIn, 0x20},
        {"UNSIGNED32", 3, 1, 0, kIn, std::nullopt},
        {"INTEGER16", 2, 2, 3, kOut, 0x12},
        {"UNSIGNED8", 3, 0, 0, kOut, std::nullopt}, // an output in the inputs
        {"UNSIGNED8", 2, 0, 0, kIn, std::nullopt},  // an input in the outputs
        {"UNSIGNED8", 8, 0, 0, kIn, std::nullopt},  // no sync manager
        {"UNSIGNED8", 4, 0, 0, kIn, std::nullopt},  // a sync manager no FMMU maps
        {"UNSIGNED8", 3, 0xFFFF, 0, kIn, std::nullopt},
    };
    for (const auto& c : cases) {
        LineBuilder line;
        line.bus->masterCalls = &kScriptedCalls;
        line.setState(2);
        auto& device = line.device(1);
        auto& entry = line.entry(device, c.dataType, c.syncManager, c.byteOffset, c.bitOffset, c.access);
        calls.map = [](ecx_contextt& context, std::uint8_t* image) {
            mapTerminal(context, image, 1);
            return 0x24;
        };
        const std::string name = fmt::format("{} on SM {} at {}.{}", c.dataType, c.syncManager, c.byteOffset, c.bitOffset);
        const bool placed = line.bus->configureProcessImage({});
        EXPECT_EQ(placed, c.offset.has_value()) << name;
        if (c.offset) {
            EXPECT_EQ(entry.dataAddress - line.bus->master.processImage.data(), static_cast<std::ptrdiff_t>(*c.offset))
                << name;
        } else {
            EXPECT_EQ(entry.dataAddress, nullptr) << name;
            EXPECT_EQ(line.bus->stateInfo.load()->error, makeBusError(BusError::ConfigurationMismatch)) << name;
            EXPECT_EQ(line.bus->stateInfo.load()->state, 2) << name;
        }
        ASSERT_EQ(device.syncManagerAreas.size(), 8u);
        EXPECT_EQ(device.syncManagerAreas[2], line.bus->master.processImage.data() + 0x10);
        EXPECT_EQ(device.syncManagerAreas[4], nullptr);
    }
}

TEST_F(ProcessImage, EntriesOfModulesAndOfTheDeviceAreAllChecked)
{
    auto& device = line.device(1);
    auto& own = line.entry(device, "UNSIGNED16", 3, 0, 0, kIn);
    auto& inModule = line.entry(line.module(device), "UNSIGNED16", 2, 2, 0, kOut);
    calls.map = [](ecx_contextt& context, std::uint8_t* image) {
        mapTerminal(context, image, 1);
        return 0x24;
    };
    ASSERT_TRUE(configure());
    EXPECT_EQ(offsetOf(own), 0x20u);
    EXPECT_EQ(offsetOf(inModule), 0x12u);

    inModule.byteOffset = 3; // two bytes from the last output byte
    EXPECT_FALSE(configure());
    EXPECT_EQ(published(), makeBusError(BusError::ConfigurationMismatch));
}

TEST_F(ProcessImage, BitSizedDevicesAreCheckedOnTheBytesTheirBitsSpan)
{
    auto& device = line.device(1);
    auto& entry = line.entry(device, "BIT1", 3, 0, 5, kIn);
    calls.map = [](ecx_contextt& context, std::uint8_t* image) {
        mapTerminal(context, image, 1);
        ec_slavet& d = context.slavelist[1];
        d.Ibytes = 0;
        d.Ibits = 2;
        d.Istartbit = 4;
        return 0x24;
    };
    ASSERT_TRUE(configure());
    EXPECT_EQ(offsetOf(entry), 0x20u);
    entry.byteOffset = 1;
    EXPECT_FALSE(configure());
}

TEST_F(ProcessImage, TheImageGrowsWhenTheMappingDoesNotFit)
{
    auto& image = line.bus->master.processImage;
    ASSERT_EQ(image.capacity(), 1096u);
    int size = 1095;
    calls.map = [&](ecx_contextt&, std::uint8_t*) { return size; };
    EXPECT_TRUE(configure());
    EXPECT_EQ(image.size(), 1096u);

    size = 1096;
    EXPECT_FALSE(configure());
    EXPECT_EQ(published(), makeBusError(BusError::MappingFailed));
    EXPECT_EQ(publishedState(), 2);
    EXPECT_EQ(image.capacity(), 1101u);
    EXPECT_EQ(image.size(), 0u);

    EXPECT_TRUE(configure());
    EXPECT_EQ(image.size(), 1097u);
    EXPECT_EQ(image.capacity(), 1101u);
}

TEST_F(ProcessImage, AnEmptyMappingPublishesTheStateRead)
{
    calls.stateRead = 0x12;
    calls.map = [](ecx_contextt&, std::uint8_t*) { return 0; };
    EXPECT_FALSE(configure());
    EXPECT_EQ(calls.log, (std::vector<std::string>{"map 0", "read"}));
    EXPECT_EQ(publishedState(), 0x12);
    EXPECT_EQ(published(), makeBusError(BusError::PreOpState));
}

TEST_F(ProcessImage, OutsidePreOpNothingIsMapped)
{
    const struct {
        std::uint16_t state;
        std::error_code error;
    } cases[] = {
        {0, makeBusError(BusError::NoFrame)},
        {0x11, makeBusError(BusError::InitState)},
        {4, makeBusError(BusError::SafeOpState)},
        {3, makeBusError(BusError::BootState)},
        {8, {}},
    };
    for (const auto& c : cases) {
        line.setState(c.state, makeBusError(BusError::Unknown));
        EXPECT_FALSE(configure()) << c.state;
        EXPECT_EQ(publishedState(), c.state);
        EXPECT_EQ(published(), c.error) << c.state;
    }
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(ProcessImage, AStopRequestEndsTheSetUpWithoutPublishing)
{
    std::stop_source source;
    source.request_stop();
    const auto before = line.bus->stateInfo.load();
    EXPECT_FALSE(configure(source.get_token()));
    EXPECT_EQ(line.bus->stateInfo.load(), before);
    EXPECT_TRUE(calls.log.empty());
}

// 1 ms period, reference time 2.5 ms after the DC epoch.
const TimerSchedule kMillisecond{Duration(10'000), ethercat::Bus::kDcEpoch + Duration(25'000)};

TEST_F(ProcessImage, DcSyncProgramsSync0OfEveryDcDeviceOnEachStartUp)
{
    line.bus->dcSyncMode = ethercat::SynchronizationMode::DcSync;
    line.bus->schedule = kMillisecond;
    line.device(1);
    line.device(2);
    line.device(3);
    calls.map = [](ecx_contextt& context, std::uint8_t*) {
        context.slavelist[1].hasdc = TRUE;
        context.slavelist[3].hasdc = TRUE;
        return 8;
    };
    line.bus->master.context.slavelist[1].hasdc = TRUE;
    line.bus->master.context.slavelist[3].hasdc = TRUE;
    const std::vector<std::string> startUp{
        "configdc", "sync0 1 1 1000000 500000", "sync0 3 1 1000000 500000", "map 0"};
    EXPECT_TRUE(configure());
    EXPECT_EQ(calls.log, startUp);
    calls.log.clear();
    EXPECT_TRUE(configure());
    EXPECT_EQ(calls.log, startUp) << "a second start-up programs each device once more";
    EXPECT_EQ(line.bus->dcDevicePositions, (std::vector<std::uint16_t>{1, 3}));
}

TEST_F(ProcessImage, WithoutSync0TheMappingGoesOn)
{
    line.device(1);
    line.bus->master.context.slavelist[1].hasdc = TRUE;
    calls.map = [](ecx_contextt&, std::uint8_t*) { return 8; };
    const struct {
        const char* what;
        ethercat::SynchronizationMode mode;
        std::optional<TimerSchedule> schedule;
        bool dcFound;
        std::vector<std::string> log;
    } cases[] = {
        {"free run", ethercat::SynchronizationMode::FreeRun, kMillisecond, true, {"map 0"}},
        {"no DC device", ethercat::SynchronizationMode::DcSync, kMillisecond, false, {"configdc", "map 0"}},
        {"no schedule", ethercat::SynchronizationMode::DcSync, std::nullopt, true, {"configdc", "map 0"}},
        {"period 0", ethercat::SynchronizationMode::DcSync, TimerSchedule{Duration(0), ethercat::Bus::kDcEpoch},
            true, {"configdc", "map 0"}},
    };
    for (const auto& c : cases) {
        calls.log.clear();
        calls.dcFound = c.dcFound;
        line.bus->dcSyncMode = c.mode;
        line.bus->schedule = c.schedule;
        EXPECT_TRUE(configure()) << c.what;
        EXPECT_EQ(calls.log, c.log) << c.what;
    }
}

TEST(Sync0Timing, PutsSync0TheDelayOffsetAfterEachRun)
{
    using std::chrono::nanoseconds;
    const TimePoint epoch = ethercat::Bus::kDcEpoch;
    const auto ms = [](double n) { return Duration(static_cast<std::int64_t>(n * 10'000)); };
    const struct {
        Duration period;
        Duration referenceAfterEpoch;
        nanoseconds delayOffset;
        std::optional<std::int32_t> shift; // none: no SYNC0
    } cases[] = {
        {ms(1), ms(2.5), nanoseconds(0), 500'000},
        {ms(1), ms(2.3), nanoseconds(0), 300'000},
        {ms(1), ms(0), nanoseconds(250'000), 250'000},
        {ms(1), ms(0), nanoseconds(-100'000), 900'000},
        {ms(1), ms(-0.3), nanoseconds(0), 700'000},
        {ms(1), ms(7), nanoseconds(0), 0},
        {ms(1), ms(1'000'000'000), nanoseconds(1'500'000), 500'000}, // far from the epoch: no overflow
        {ms(2), ms(0.5), nanoseconds(0), 500'000},
        {ms(4000), ms(0), nanoseconds(3'000'000'000), std::nullopt}, // shift beyond 31 bits
        {ms(4000), ms(0), nanoseconds(2'000'000'000), 2'000'000'000},
        {Duration(42'949'673), ms(0), nanoseconds(0), std::nullopt}, // cycle time beyond 32 bits
        {Duration(42'949'672), ms(0), nanoseconds(0), 0},
        {Duration(0), ms(1), nanoseconds(0), std::nullopt},
        {Duration(-10'000), ms(1), nanoseconds(0), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto timing = ethercat::sync0Timing(TimerSchedule{c.period, epoch + c.referenceAfterEpoch},
            c.delayOffset, epoch);
        const std::string name = fmt::format("period {} ticks, reference {} ticks, offset {} ns", c.period.count(),
            c.referenceAfterEpoch.count(), c.delayOffset.count());
        ASSERT_EQ(timing.has_value(), c.shift.has_value()) << name;
        if (timing) {
            EXPECT_EQ(timing->syncShift, *c.shift) << name;
            EXPECT_EQ(timing->cycleTime, static_cast<std::uint32_t>(c.period.count() * 100)) << name;
        }
    }
    EXPECT_FALSE(ethercat::sync0Timing(std::nullopt, nanoseconds(0), epoch));
}

} // namespace
