/*
 * Builds small bus configurations in memory, publishes hand-made state snapshots to them and
 * compares the committed records with what was put in. The fixture gives its entries addresses in
 * a byte array, so a test plays the process image by writing bytes. publishState() takes its
 * snapshot as an argument and leaves the input values alone, while publishStateWithInputs() works
 * from the snapshot held in the bus's stateInfo and reads the inputs as well. Records are found
 * through handles laid out by realize(), so a line has to be realised before anything is published
 * or read.
 */
#include "LineBuilder.hpp"
#include "Records.hpp"

#include <quelto/memory/WriteSentinel.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace ethercat = quelto::plugins::ethercat;
namespace memory = quelto::memory;
using ethercat::AccessMode;
using ethercat::BusError;
using ethercat::BusRecord;
using ethercat::DeviceRecord;
using ethercat::makeAlStatusError;
using ethercat::makeBusError;
using ethercat::test::LineBuilder;
using quelto::Duration;
using quelto::TimePoint;
using quelto::data::Quality;

namespace {

// Durations count ticks of 100 ns, so the three times lie 1, 2 and 3 ms after the clock's zero
// point. Their being distinct lets a test tell which publication stamped a record.
const TimePoint kT1{Duration(10'000)};
const TimePoint kT2{Duration(20'000)};
const TimePoint kT3{Duration(30'000)};
const std::string kNotOpened = "the network interface has not been opened yet";

// A line of three devices (positions 2, 1, 3; the second with a module) with
// one input entry each, realised, over an image of its own.
class Publication : public ::testing::Test {
protected:
    Publication()
    {
        // The order of these calls fixes the indices used below: index 0 is the device at position
        // 2, index 1 the one at position 1 and index 2 the one at position 3. A test that confuses
        // index and position looks at the wrong device.
        auto& second = line.device(2);
        auto& first = line.device(1);
        auto& third = line.device(3);
        // The entries lie at byte 0, byte 2, and byte 3 from bit 6. The last one takes bits 6 and
        // 7 of byte 3 and bit 0 of byte 4, so it covers a value that crosses a byte boundary.
        entries = {&line.entry(second, "UNSIGNED16", 3, 0, 0, AccessMode::kRead),
            &line.entry(line.module(first), "INTEGER8", 3, 2, 0, AccessMode::kRead),
            &line.entry(third, "BIT3", 3, 3, 6, AccessMode::kReadWrite)};
        // The addresses have to stand before realize(), because a later change is not seen until
        // the entries are placed again.
        for (auto* entry : entries) {
            entry->dataAddress = image.data() + entry->byteOffset;
        }
        line.bus->realize();
    }

    // The last committed version, read through a sentinel released unused.
    template <typename Record>
    Record committed(memory::Array::Handle handle)
    {
        // The sentinel is taken for this one read, and the record is returned by value, so the
        // result stays valid after the sentinel is gone. Two calls are two separate reads.
        memory::WriteSentinel<memory::Array> sentinel(line.bus->recordBlock);
        return sentinel.oldValues().get<Record>(handle);
    }
    BusRecord bus() { return committed<BusRecord>(line.bus->busRecordHandle); }
    DeviceRecord device(std::size_t i) { return committed<DeviceRecord>(line.devices[i]->deviceRecordHandle); }
    template <typename T>
    ethercat::ValueRecord<T> value(std::size_t i)
    {
        return committed<ethercat::ValueRecord<T>>(recordHandle(i));
    }
    TimePoint changeTime(std::size_t i)
    {
        // Reads just the time stamp by adding its offset to the record's handle, so the caller
        // need not know the value type of entry i.
        return committed<TimePoint>(recordHandle(i) + offsetof(ethercat::ValueRecord<std::uint16_t>, changeTime));
    }
    memory::Array::Handle recordHandle(std::size_t i)
    {
        // Every kind's record keeps its change time at the same place.
        static_assert(offsetof(ethercat::ValueRecord<std::int8_t>, changeTime)
            == offsetof(ethercat::ValueRecord<std::uint16_t>, changeTime));
        // The handler's concrete type is known only at run time, so the kinds used by the fixture
        // are tried in turn. A new entry of another kind needs its own branch here.
        if (auto* h = dynamic_cast<ethercat::BasicDataHandler<std::uint16_t, 16>*>(entries[i]->handler.get())) {
            return h->valueRecordHandle;
        }
        if (auto* h = dynamic_cast<ethercat::BasicDataHandler<std::int8_t, 8>*>(entries[i]->handler.get())) {
            return h->valueRecordHandle;
        }
        // The cast to a reference throws std::bad_cast for a kind not listed, which fails the test
        // instead of returning a wrong handle.
        return dynamic_cast<ethercat::BasicDataHandler<std::uint8_t, 3>&>(*entries[i]->handler).valueRecordHandle;
    }

    void store(ethercat::Bus::StateInfo info)
    {
        // Replaces the snapshot that publishStateWithInputs() works from. No record changes until
        // that call is made.
        line.bus->stateInfo.store(std::make_shared<const ethercat::Bus::StateInfo>(info));
    }

    LineBuilder line;
    // Decoded little-endian, the first two bytes give 0x1234 and 0xFE gives -2 as a signed byte.
    // For the three-bit entry, 0x40 supplies bits 1 and 0 and the following 0x01 supplies the top
    // bit, which makes binary 101, or 5. The remaining bytes are zero.
    std::array<std::uint8_t, 8> image{0x34, 0x12, 0xFE, 0x40, 0x01};
    std::vector<ethercat::Entry*> entries;
};

TEST_F(Publication, RecordsStartNotOpenedAndNeverWritten)
{
    const BusRecord b = bus();
    EXPECT_EQ(b.stateName, "Not Started");
    EXPECT_EQ(b.state, 0);
    EXPECT_FALSE(b.deviceState);
    EXPECT_EQ(b.errorText, kNotOpened);
    EXPECT_EQ(b.updateTime, quelto::kNever);
    EXPECT_EQ(b.writeTime, quelto::kNever);
    for (std::size_t i = 0; i < 3; ++i) {
        const DeviceRecord d = device(i);
        EXPECT_FALSE(d.deviceState);
        EXPECT_EQ(d.errorText, kNotOpened);
        EXPECT_EQ(d.quality, Quality::kBad);
        EXPECT_EQ(changeTime(i), quelto::kNever);
    }
}

TEST_F(Publication, EachDeviceShowsItsOwnCodeOrTheBusError)
{
    ethercat::Bus::StateInfo info;
    info.state = 0x12;
    info.error = makeBusError(BusError::PreOpState);
    info.deviceErrors[0] = makeAlStatusError(0x0011); // the master's OR of all codes
    // deviceErrors is indexed by position, so this code belongs to position 2, which is device(0)
    // here. Positions 1 and 3 have no code of their own and fall back to the bus error, and the
    // code in slot 0 must not reach any device.
    info.deviceErrors[2] = makeAlStatusError(0x001D);
    line.bus->publishState(kT1, info);

    const BusRecord b = bus();
    EXPECT_EQ(b.stateName, "Pre-Op (Error)");
    EXPECT_EQ(b.state, 0x12);
    EXPECT_EQ(b.errorText, "bus is in the Pre-Op state");
    EXPECT_FALSE(b.deviceState);
    EXPECT_EQ(b.updateTime, kT1);
    EXPECT_EQ(b.writeTime, kT1);

    const DeviceRecord atTwo = device(0);
    EXPECT_EQ(atTwo.errorText, "Invalid output configuration");
    EXPECT_EQ(atTwo.quality, Quality::kBad);
    EXPECT_FALSE(atTwo.deviceState);
    for (std::size_t i : {1, 2}) {
        EXPECT_EQ(device(i).errorText, "bus is in the Pre-Op state") << "device " << i;
        EXPECT_EQ(device(i).quality, Quality::kBad);
    }
}

TEST_F(Publication, ADeviceBeyondTheDeviceRecordsShowsTheBusError)
{
    // Position 200 lies one past slot 199, which is given a code on purpose: a lookup clamped to
    // the last slot would show that code instead of the bus error.
    line.devices[1]->position = 200;
    ethercat::Bus::StateInfo info;
    info.state = 0x14;
    info.error = makeBusError(BusError::SafeOpState);
    info.deviceErrors[199] = makeAlStatusError(0x001D);
    line.bus->publishState(kT1, info);
    EXPECT_EQ(device(1).errorText, "bus is in the Safe-Op state");
}

TEST_F(Publication, InputsSetEveryChangeTimeAndErrorsKeepThem)
{
    // The codes fill slots 0 and 1, so the device at position 1 has a stale one. The good exchange
    // must hide it.
    store({.state = 8, .error = {}, .deviceErrors = {makeAlStatusError(0x001D), makeAlStatusError(0x001D)}});
    line.bus->publishStateWithInputs(kT1);
    EXPECT_EQ(bus().stateName, "Op");
    EXPECT_TRUE(bus().deviceState);
    EXPECT_EQ(bus().errorText, "");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(device(i).deviceState) << "after a good exchange no device shows an error";
        EXPECT_EQ(device(i).errorText, "");
        EXPECT_EQ(device(i).quality, Quality::kGood);
        EXPECT_EQ(changeTime(i), kT1);
    }
    EXPECT_EQ(value<std::uint16_t>(0).value, 0x1234);
    EXPECT_EQ(value<std::int8_t>(1).value, -2);
    EXPECT_EQ(value<std::uint8_t>(2).value, 5);

    // The image changes before an error is published. The value record has to stay at 0x1234
    // through that publication and shows 0x1299 after the next one with inputs.
    image[0] = 0x99;
    ethercat::Bus::StateInfo error;
    error.state = 0x18;
    error.error = makeBusError(BusError::WrongWorkingCounter);
    line.bus->publishState(kT2, error);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(changeTime(i), kT1) << "an error publication keeps the change time of entry " << i;
        EXPECT_EQ(device(i).errorText, "received wrong working counter");
    }
    EXPECT_EQ(value<std::uint16_t>(0).value, 0x1234);
    EXPECT_EQ(bus().updateTime, kT2);

    line.bus->publishStateWithInputs(kT3);
    EXPECT_EQ(changeTime(1), kT3) << "stamped also when the value did not change";
    EXPECT_EQ(value<std::uint16_t>(0).value, 0x1299);
}

TEST_F(Publication, InputsAreReadWhereTheEntriesWereLastPlaced)
{
    // At the same offsets these bytes give 0x5678, 0 and, from 0x7F and 0x00, binary 001, or 1.
    // All three differ from the first image, so a read from the old place would be noticed.
    std::array<std::uint8_t, 8> moved{0x78, 0x56, 0x00, 0x7F, 0x00};
    for (auto* entry : entries) {
        entry->dataAddress = moved.data() + entry->byteOffset;
    }
    line.bus->publishStateWithInputs(kT1);
    EXPECT_EQ(value<std::uint16_t>(0).value, 0x1234) << "taken only when the entries are placed";
    line.bus->cyclePlan.placeEntries();
    line.bus->publishStateWithInputs(kT2);
    EXPECT_EQ(value<std::uint16_t>(0).value, 0x5678);
    EXPECT_EQ(value<std::int8_t>(1).value, 0);
    EXPECT_EQ(value<std::uint8_t>(2).value, 1);
    EXPECT_EQ(changeTime(2), kT2);
}

TEST_F(Publication, ErrorTextsFollowEveryChangeOfError)
{
    // The sequence sets an error, clears it, sets it again and ends with the same code twice. For
    // the last pair only the interface text differs, so an implementation that compared codes
    // alone would keep the text "no such device".
    const std::error_code sequence[] = {makeBusError(BusError::InitState), {}, makeBusError(BusError::InitState),
        makeBusError(BusError::NotOpened), makeBusError(BusError::OpenFailed), makeBusError(BusError::OpenFailed)};
    const char* interfaceErrors[] = {nullptr, nullptr, nullptr, nullptr, "no such device", "permission denied"};
    const std::string texts[] = {"bus in in the Init state", "", "bus in in the Init state", kNotOpened,
        ethercat::errorText(std::string("no such device"), makeBusError(BusError::OpenFailed)),
        ethercat::errorText(std::string("permission denied"), makeBusError(BusError::OpenFailed))};
    for (std::size_t i = 0; i < std::size(sequence); ++i) {
        // A null leaves the interface text as it was. Otherwise the text has to be set before
        // publishing, since the error text is made from it.
        if (interfaceErrors[i] != nullptr) {
            line.bus->interfaceError = interfaceErrors[i];
        }
        ethercat::Bus::StateInfo info;
        info.state = 0x10;
        info.error = sequence[i];
        line.bus->publishState(kT1 + Duration(i), info);
        EXPECT_EQ(bus().errorText, texts[i]) << i;
        EXPECT_EQ(device(2).errorText, texts[i]) << i;
    }
}

TEST(PublicationLayout, ABusWithoutDevicesHoldsItsRecordAlone)
{
    LineBuilder line;
    line.bus->realize();
    ASSERT_EQ(line.bus->recordArray.elements().size(), 1u);
    EXPECT_EQ(line.bus->recordArray.elements()[0].size, sizeof(BusRecord));
    line.bus->publishState(kT1, ethercat::Bus::StateInfo{});
    memory::WriteSentinel<memory::Array> sentinel(line.bus->recordBlock);
    // With no device or value records to look at, the commit time of the block shows that the
    // publication took place.
    EXPECT_EQ(sentinel.oldValues().commitTime(), kT1);
}

TEST(PublicationLayout, RecordsFollowTheTreeAndSkipWhatIsGone)
{
    LineBuilder line;
    auto& first = line.device(1);
    // The module's entry is made before the device's own, yet its record is expected after it: the
    // layout follows the tree and not the order of making.
    line.entry(line.module(first), "UNSIGNED8", 3, 0, 0, AccessMode::kRead);
    line.entry(first, "REAL64", 3, 0, 0, AccessMode::kRead);
    line.device(2);
    line.devices.pop_back(); // the second device is gone before the realisation
    std::array<std::uint8_t, 8> image{};
    // Both entries have offset 0 and may share the start of the image, whose eight bytes are just
    // enough for the REAL64.
    for (auto& entry : line.entries) {
        entry->dataAddress = image.data();
    }
    line.bus->realize();

    const auto& elements = line.bus->recordArray.elements();
    // Four elements are the bus, one device and two values. The device that was removed gets no
    // record.
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0].size, sizeof(BusRecord));
    EXPECT_EQ(elements[1].size, sizeof(DeviceRecord));
    EXPECT_EQ(elements[2].size, sizeof(ethercat::ValueRecord<double>)) << "the device's own entries first";
    EXPECT_EQ(elements[3].size, sizeof(ethercat::ValueRecord<std::uint8_t>));
    // No expectation follows: the two calls check that both ways of publishing run through with a
    // device gone.
    line.bus->publishState(kT1, ethercat::Bus::StateInfo{});
    line.bus->publishStateWithInputs(kT2);
}

} // namespace
