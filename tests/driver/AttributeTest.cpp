#include "HandleModels.hpp"

#include "Attributes.hpp"
#include "DataHandler.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"

#include <quelto/data/ReadHandle.hpp>
#include <quelto/data/WriteHandle.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
namespace attributes = ethercat::attributes;
namespace data = quelto::data;
using ethercat::test::element;
using ethercat::test::entry;
using ethercat::test::lineWith;
using ethercat::test::loadModel;
using quelto::TimePoint;
using quelto::model::Attribute;
using quelto::skill::Element;

namespace {

// A bus with one device (position 1, slot increment 16) that has an input
// entry of its own and a module in slot 2 with an output entry.
class Elements : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = loadModel(lineWith(entry("REAL32", "input", "0x6000") + ", "
                + element("Module", R"("slotNumber": 2, "children": [)" + entry("UNSIGNED16", "output", "0x6000", 3) + "]"),
            R"("slotIndexIncrement": 16)"))
                    .release();
        model->tree->realize();
    }
    void TearDown() override
    {
        delete model;
        model = nullptr;
    }

    static ethercat::Bus& bus() { return model->bus(); }
    static ethercat::Device& device() { return model->nth<ethercat::Device>(0); }
    static ethercat::Module& module() { return model->nth<ethercat::Module>(0); }
    // The device's own entry, then the module's.
    static ethercat::Entry& deviceEntry() { return model->nth<ethercat::Entry>(0); }
    static ethercat::Entry& moduleEntry() { return model->nth<ethercat::Entry>(1); }

    struct Kind {
        const char* name;
        const Element& element;
        std::vector<const Attribute*> list;
    };

    static std::vector<Kind> kinds()
    {
        const Attribute* inputValue = &ethercat::BasicDataHandler<float, 32>::readOnlyValueAttribute;
        const Attribute* outputValue = &ethercat::BasicDataHandler<std::uint16_t, 16>::readWriteValueAttribute;
        return {
            {"Bus", bus(),
                {&attributes::kBusError, &Attribute::kDeviceState, &Attribute::kWriteTime, &attributes::kInterface,
                    &Attribute::kUpdateTime, &attributes::kStateText}},
            {"Device", device(),
                {&Attribute::kDeviceState, &attributes::kPosition, &attributes::kDeviceError, &Attribute::kWriteTime,
                    &attributes::kInterface, &Attribute::kUpdateTime, &attributes::kStateText}},
            {"Module", module(),
                {&attributes::kSlotNumber, &Attribute::kDeviceState, &attributes::kPosition,
                    &attributes::kDeviceError, &Attribute::kWriteTime, &attributes::kInterface,
                    &Attribute::kUpdateTime, &attributes::kStateText}},
            {"Entry of a device", deviceEntry(),
                {&attributes::kObjectIndex, &attributes::kSubIndex, &attributes::kDataType, &Attribute::kQuality,
                    &attributes::kPosition, &attributes::kDeviceError, &attributes::kInterface,
                    &Attribute::kUpdateTime, &attributes::kStateText, &Attribute::kChangeTime,
                    &Attribute::kWriteTime, inputValue}},
            {"Entry of a module", moduleEntry(),
                {&attributes::kObjectIndex, &attributes::kSubIndex, &attributes::kDataType, &attributes::kSlotNumber,
                    &Attribute::kQuality, &attributes::kPosition, &attributes::kDeviceError, &attributes::kInterface,
                    &Attribute::kUpdateTime, &attributes::kStateText, &Attribute::kChangeTime,
                    &Attribute::kWriteTime, outputValue}},
        };
    }

    // The attributes an enumeration hands over until the function returns true at stopAt.
    static std::vector<const Attribute*> enumerate(const Element& element, std::size_t stopAt, bool& stopped)
    {
        std::vector<const Attribute*> seen;
        stopped = element.forEachAttribute([&](const std::shared_ptr<const Attribute>& attribute) {
            seen.push_back(attribute.get());
            return seen.size() == stopAt + 1;
        });
        return seen;
    }

    template <typename T>
    static std::optional<T> read(const Element& element, const Attribute& attribute, TimePoint* time = nullptr)
    {
        const auto handle = element.makeReadHandle(attribute);
        if (!handle) {
            return std::nullopt;
        }
        return handle->read<T>(time);
    }

    static inline ethercat::test::ModelTree* model = nullptr;
};

TEST_F(Elements, ListTheirAttributesInOrder)
{
    for (const auto& kind : kinds()) {
        bool stopped = true;
        const auto seen = enumerate(kind.element, kind.list.size(), stopped);
        EXPECT_FALSE(stopped) << kind.name;
        ASSERT_EQ(seen.size(), kind.list.size()) << kind.name;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_TRUE(*seen[i] == *kind.list[i]) << kind.name << " #" << i << ": " << seen[i]->name();
        }
        // A function that stops at any attribute sees nothing after it.
        for (std::size_t stopAt = 0; stopAt < kind.list.size(); ++stopAt) {
            const auto until = enumerate(kind.element, stopAt, stopped);
            EXPECT_TRUE(stopped) << kind.name << " stopped at #" << stopAt;
            EXPECT_EQ(until.size(), stopAt + 1) << kind.name << " stopped at #" << stopAt;
        }
    }
}

TEST_F(Elements, ResolveByNameAndUuidWithTheStateCodeOnEveryElement)
{
    const auto busOwner = bus().weakFromThis();
    for (const auto& kind : kinds()) {
        for (const Attribute* attribute : kind.list) {
            const auto byName = kind.element.resolveAttribute(attribute->name());
            const auto byUuid = kind.element.resolveAttribute(attribute->uuid());
            ASSERT_TRUE(byName && byUuid) << kind.name << ": " << attribute->name();
            EXPECT_TRUE(*byName == *attribute) << kind.name << ": " << attribute->name();
            EXPECT_TRUE(*byUuid == *attribute) << kind.name << ": " << attribute->name();
        }
        for (const auto& stateCode : {kind.element.resolveAttribute("etherCatState"),
                 kind.element.resolveAttribute(attributes::kStateCode.uuid())}) {
            ASSERT_TRUE(stateCode) << kind.name;
            EXPECT_TRUE(*stateCode == attributes::kStateCode) << kind.name;
            EXPECT_FALSE(stateCode.owner_before(busOwner) || busOwner.owner_before(stateCode))
                << kind.name << ": the state code shares the Bus's ownership";
            EXPECT_EQ(read<std::uint16_t>(kind.element, *stateCode), 0) << kind.name;
        }
        // Names are compared byte for byte.
        for (const char* nearMiss : {"ethercatstate", "EtherCatState", "etherCatState ", "EtherCATstate", "Interface",
                 "interfac", ""}) {
            EXPECT_EQ(kind.element.resolveAttribute(nearMiss), nullptr) << kind.name << ": " << nearMiss;
        }
        EXPECT_EQ(kind.element.resolveAttribute(quelto::utils::core::Uuid{}), nullptr) << kind.name;
    }
    const auto text = bus().resolveAttribute("EtherCATState");
    const auto code = bus().resolveAttribute("etherCatState");
    ASSERT_TRUE(text && code);
    EXPECT_FALSE(*text == *code);
    EXPECT_EQ(device().resolveAttribute("quality"), nullptr);
    EXPECT_TRUE(*deviceEntry().resolveAttribute("quality") == Attribute::kQuality);
}

TEST_F(Elements, ReadHandlesServeTheirOwnAttributesOnly)
{
    const struct {
        const Element& element;
        const Attribute& attribute;
        bool served;
    } cases[] = {
        {bus(), Attribute::kQuality, false},
        {device(), Attribute::kQuality, false},
        {module(), Attribute::kQuality, false},
        {deviceEntry(), Attribute::kQuality, true},
        {deviceEntry(), Attribute::kDeviceState, false},
        {bus(), attributes::kPosition, false},
        {bus(), attributes::kSlotNumber, false},
        {device(), attributes::kSlotNumber, false},
        {deviceEntry(), attributes::kSlotNumber, false},
        {moduleEntry(), attributes::kSlotNumber, true},
        {device(), attributes::kObjectIndex, false},
        {bus(), Attribute::kChangeTime, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.element.makeReadHandle(c.attribute).has_value(), c.served) << c.attribute.name();
    }
}

TEST_F(Elements, BeforeThePublicationReadTheRecordsInitialValues)
{
    const std::string notOpened = "the network interface has not been opened yet";
    for (const Element* element : std::initializer_list<const Element*>{&bus(), &device(), &module(),
             &deviceEntry(), &moduleEntry()}) {
        EXPECT_EQ(read<std::string>(*element, attributes::kStateText), "Not Started");
        EXPECT_EQ(read<std::uint16_t>(*element, attributes::kStateCode), 0);
        EXPECT_EQ(read<std::string>(*element, attributes::kInterface), "eth0");
        EXPECT_EQ(read<TimePoint>(*element, Attribute::kUpdateTime), quelto::kNever);
        EXPECT_EQ(read<TimePoint>(*element, Attribute::kWriteTime), quelto::kNever);
        EXPECT_EQ(read<std::string>(*element, attributes::kBusError), notOpened);
    }
    EXPECT_EQ(read<bool>(bus(), Attribute::kDeviceState), false);
    EXPECT_EQ(read<bool>(device(), Attribute::kDeviceState), false);
    EXPECT_EQ(read<std::uint16_t>(device(), attributes::kPosition), 1);
    EXPECT_EQ(read<std::uint16_t>(module(), attributes::kPosition), 1);
    EXPECT_EQ(read<std::uint16_t>(module(), attributes::kSlotNumber), 2);

    EXPECT_EQ(read<data::Quality>(deviceEntry(), Attribute::kQuality), data::Quality::kBad);
    EXPECT_EQ(read<std::uint16_t>(deviceEntry(), attributes::kObjectIndex), 0x6000);
    EXPECT_EQ(read<std::uint16_t>(deviceEntry(), attributes::kSubIndex), 1);
    EXPECT_EQ(read<std::string>(deviceEntry(), attributes::kDataType), "REAL32");
    EXPECT_EQ(read<float>(deviceEntry(), ethercat::BasicDataHandler<float, 32>::readOnlyValueAttribute), 0.0f);
    EXPECT_EQ(read<TimePoint>(deviceEntry(), Attribute::kChangeTime), quelto::kNever);

    // The module's entry: the slot-shifted index, the slot and the device's position.
    EXPECT_EQ(read<std::uint16_t>(moduleEntry(), attributes::kObjectIndex), 0x6020);
    EXPECT_EQ(read<std::uint16_t>(moduleEntry(), attributes::kSubIndex), 3);
    EXPECT_EQ(read<std::string>(moduleEntry(), attributes::kDataType), "UNSIGNED16");
    EXPECT_EQ(read<std::uint16_t>(moduleEntry(), attributes::kSlotNumber), 2);
    EXPECT_EQ(read<std::uint16_t>(moduleEntry(), attributes::kPosition), 1);
    EXPECT_EQ(read<std::uint16_t>(moduleEntry(), ethercat::BasicDataHandler<std::uint16_t, 16>::readWriteValueAttribute),
        0);
}

TEST_F(Elements, ReadHandlesReadTheLastPublication)
{
    const TimePoint published{quelto::Duration(1'000'000)};
    ethercat::Bus::StateInfo snapshot;
    snapshot.state = 8;
    bus().publishState(published, snapshot);

    TimePoint commit;
    EXPECT_EQ(read<std::string>(moduleEntry(), attributes::kStateText, &commit), "Op");
    EXPECT_EQ(commit, published);
    EXPECT_EQ(read<std::uint16_t>(module(), attributes::kStateCode), 8);
    EXPECT_EQ(read<bool>(bus(), Attribute::kDeviceState), true);
    EXPECT_EQ(read<bool>(device(), Attribute::kDeviceState), true);
    EXPECT_EQ(read<std::string>(device(), attributes::kDeviceError), "");
    // A text reads only as a string, and samples as one with its version's time.
    const auto text = bus().makeReadHandle(attributes::kStateText);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->typeId(), typeid(std::string));
    EXPECT_FALSE(text->read<std::uint16_t>());
    const auto sample = text->sample();
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->value == data::Value(std::string("Op")));
    EXPECT_EQ(sample->time, published);
    EXPECT_EQ(read<data::Quality>(moduleEntry(), Attribute::kQuality), data::Quality::kGood);
    EXPECT_EQ(read<TimePoint>(deviceEntry(), Attribute::kUpdateTime), published);
    // A device's write time is the bus's publication; an entry's is its last output write.
    EXPECT_EQ(read<TimePoint>(device(), Attribute::kWriteTime), published);
    EXPECT_EQ(read<TimePoint>(moduleEntry(), Attribute::kWriteTime), quelto::kNever);

    const TimePoint written{quelto::Duration(2'000'000)};
    auto handle = moduleEntry().makeWriteHandle(ethercat::BasicDataHandler<std::uint16_t, 16>::readWriteValueAttribute);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->write(std::uint64_t{513}));
    std::array<std::uint8_t, 2> image{};
    moduleEntry().handler->writeOutput(written, image.data(), 0);
    EXPECT_EQ(read<TimePoint>(moduleEntry(), Attribute::kWriteTime), written);
    EXPECT_EQ(read<TimePoint>(module(), Attribute::kWriteTime), published);
}

TEST(EntryRealize, IndexReadsTheSlotShiftedIndexWhenThereIsOne)
{
    auto model = loadModel(lineWith(entry("BIT", "input", "0x6000")));
    auto& entry = model->nth<ethercat::Entry>(0);
    EXPECT_EQ(entry.objectIndex, 0);
    entry.effectiveIndex = 0x6010;
    entry.realize();
    EXPECT_EQ(entry.objectIndex, 0x6010);
    entry.effectiveIndex = 0;
    entry.realize();
    EXPECT_EQ(entry.objectIndex, 0x6000);
}

} // namespace
