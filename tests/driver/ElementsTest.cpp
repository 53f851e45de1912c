/*
 * Builds trees of buses, devices, modules and entries through the same factory calls the platform
 * uses, and checks their initial values, parent links and child lists. Parents hold weak
 * references to their children, so the fixture or the test has to own every element it wants to
 * look at. Further tests cover the refusal of unsuitable classes and the plain errors for an empty
 * configuration. The last one compares the attribute definitions with fixed names and identifiers.
 */
#include "Bus.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"
#include "Skill.hpp"

#include <quelto/config/Context.hpp>
#include <quelto/skill/ElementFactory.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
namespace skill = quelto::skill;

namespace {

// Turns a list of weak references into raw pointers for comparison. An expired element yields a
// null pointer and keeps its place. The temporary owner is gone after each push, so the pointers
// are valid just while somebody else holds the elements.
template <typename T>
std::vector<T*> locked(const std::vector<std::weak_ptr<T>>& list)
{
    std::vector<T*> result;
    for (const auto& weak : list) {
        result.push_back(weak.lock().get());
    }
    return result;
}

class Elements : public ::testing::Test {
protected:
    // Creates a child the way the platform does and returns it as its concrete type. A wrong type
    // makes the reference cast throw, which fails the test.
    template <typename T>
    T& child(skill::Element& parent, const skill::Element::Class& childClass)
    {
        auto element = parent.createChildElement(childClass, factory);
        EXPECT_NE(element, nullptr);
        // Without this the element would die on return, since the parent does not own it, and the
        // returned reference would dangle.
        keep.push_back(element);
        return dynamic_cast<T&>(*element);
    }

    skill::ElementFactory factory;
    ethercat::Skill theSkill;
    std::vector<std::shared_ptr<skill::Element>> keep;
};

TEST_F(Elements, FreshBusMembers)
{
    const auto element = theSkill.createElement(ethercat::busClass, factory);
    const auto& bus = dynamic_cast<const ethercat::Bus&>(*element);
    // A fresh bus aims for state 4, not for Op (8); a stage of the cycle task has to ask for that.
    EXPECT_EQ(bus.targetState.load(), 4);
    EXPECT_EQ(bus.stateChangeAttempts, 20u);
    EXPECT_TRUE(bus.wakeUp.load());
    // In ticks of 100 ns this is 946'684'800 s after the Unix epoch, the start of the year 2000 in
    // UTC.
    EXPECT_EQ(bus.dcEpoch.time_since_epoch().count(), 9466848000000000);
    // There is no info object until a state is published, so readers must expect a null pointer.
    EXPECT_EQ(bus.stateInfo.load(), nullptr);
    EXPECT_FALSE(bus.workingCounterError.load());
    EXPECT_FALSE(bus.pendingOperational || bus.pendingSafeOperational || bus.pendingInit);
    EXPECT_FALSE(bus.interfaceError.has_value());
    EXPECT_FALSE(bus.opened);
    EXPECT_EQ(bus.highestPosition, 0);
    EXPECT_EQ(bus.dcSyncMode, ethercat::SynchronizationMode::FreeRun);
    EXPECT_EQ(bus.delayOffset.count(), 0);
    EXPECT_FALSE(bus.schedule.has_value());
    EXPECT_EQ(bus.cycleTask.bus, &bus);
    EXPECT_EQ(bus.sharedFromThis(), element) << "linked to the platform's ownership";
}

// A class the skill does not create gives a null pointer, not an exception.
TEST_F(Elements, SkillCreatesOnlyBuses)
{
    for (const skill::Element::Class* refused : std::initializer_list<const skill::Element::Class*>{
             &ethercat::deviceClass, &ethercat::moduleClass, &ethercat::entryClass}) {
        EXPECT_EQ(theSkill.createElement(*refused, factory), nullptr) << refused->name();
    }
    EXPECT_NE(theSkill.createElement(ethercat::busClass, factory), nullptr);
}

TEST_F(Elements, ChildrenInCreationOrderAndRefusedClassesChangeNoList)
{
    auto busElement = theSkill.createElement(ethercat::busClass, factory);
    auto& bus = dynamic_cast<ethercat::Bus&>(*busElement);
    auto& first = child<ethercat::Device>(bus, ethercat::deviceClass);
    auto& second = child<ethercat::Device>(bus, ethercat::deviceClass);
    auto& third = child<ethercat::Device>(bus, ethercat::deviceClass);
    // Creation order must be kept in the list.
    EXPECT_EQ(locked(bus.devices), (std::vector<ethercat::Device*>{&first, &second, &third}));
    EXPECT_EQ(first.parent, &bus);

    // The module is created between two entries of the same device, to show that each list keeps
    // its own order.
    auto& ownEntry = child<ethercat::Entry>(first, ethercat::entryClass);
    auto& module = child<ethercat::Module>(first, ethercat::moduleClass);
    auto& secondEntry = child<ethercat::Entry>(first, ethercat::entryClass);
    auto& moduleEntry = child<ethercat::Entry>(module, ethercat::entryClass);
    EXPECT_EQ(locked(first.entries), (std::vector<ethercat::Entry*>{&ownEntry, &secondEntry}));
    EXPECT_EQ(locked(first.modules), (std::vector<ethercat::Module*>{&module}));
    EXPECT_EQ(locked(module.entries), (std::vector<ethercat::Entry*>{&moduleEntry}));
    // The entry stores its parent as an EntryParent, so the expected pointer is converted to that
    // base class before the comparison.
    EXPECT_EQ(ownEntry.parent, static_cast<ethercat::EntryParent*>(&first));
    EXPECT_EQ(moduleEntry.parent, static_cast<ethercat::EntryParent*>(&module));
    EXPECT_EQ(module.parent, &first);

    // Pairs that must be refused. What is left out is the permitted tree: devices in a bus,
    // modules and entries in a device, entries in a module, and nothing in an entry.
    const struct {
        skill::Element* parent;
        const skill::Element::Class* child;
    } refused[] = {
        {&bus, &ethercat::busClass}, {&bus, &ethercat::moduleClass}, {&bus, &ethercat::entryClass},
        {&first, &ethercat::busClass}, {&first, &ethercat::deviceClass},
        {&module, &ethercat::busClass}, {&module, &ethercat::deviceClass}, {&module, &ethercat::moduleClass},
        {&ownEntry, &ethercat::busClass}, {&ownEntry, &ethercat::deviceClass}, {&ownEntry, &ethercat::moduleClass},
        {&ownEntry, &ethercat::entryClass},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(c.parent->createChildElement(*c.child, factory), nullptr) << c.child->name();
    }
    // A refused class must leave no trace: the lists have the sizes from before the loop.
    EXPECT_EQ(bus.devices.size(), 3u);
    EXPECT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.modules.size(), 1u);
    EXPECT_EQ(module.entries.size(), 1u);
}

TEST_F(Elements, ClassesAreComparedByIdentityNotName)
{
    // A class of the same name and identifier is not the skill's class.
    static const skill::Element::ConcreteClass<ethercat::Device> lookalike{
        "Device", ethercat::deviceClass.uuid(), "EtherCAT device"};
    auto busElement = theSkill.createElement(ethercat::busClass, factory);
    // Equal name and uuid are not enough: classes are matched by the address of the class object,
    // so callers have to pass the skill's own.
    EXPECT_EQ(busElement->createChildElement(lookalike, factory), nullptr);
    EXPECT_TRUE(dynamic_cast<ethercat::Bus&>(*busElement).devices.empty());
}

// An empty object makes each element fail at its first required setting. The error must arrive
// without the wrapper that adds a location, and with exactly this text.
TEST_F(Elements, ErrorsWithoutLocationArePlainRuntimeErrors)
{
    auto busElement = theSkill.createElement(ethercat::busClass, factory);
    auto& bus = dynamic_cast<ethercat::Bus&>(*busElement);
    auto& device = child<ethercat::Device>(bus, ethercat::deviceClass);
    auto& module = child<ethercat::Module>(device, ethercat::moduleClass);
    auto& entry = child<ethercat::Entry>(module, ethercat::entryClass);
    const struct {
        skill::Element* element;
        const char* message;
    } cases[] = {
        {&bus, "missing interface name for EtherCAT Bus"},
        {&device, "missing device position"},
        {&module, "missing slot number"},
        {&entry, "missing sync manager for the entry"},
    };
    quelto::config::Context context;
    for (const auto& c : cases) {
        try {
            c.element->loadConfig(quelto::utils::json::decoder::Object{}, context);
            // Reached just when loadConfig accepts the empty object without throwing.
            ADD_FAILURE() << c.message << ": loaded";
        } catch (const quelto::utils::json::decoder::WrappedException&) {
            ADD_FAILURE() << c.message << ": thrown with a location";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(Elements, ListsHoldWeakReferences)
{
    auto busElement = theSkill.createElement(ethercat::busClass, factory);
    auto& bus = dynamic_cast<ethercat::Bus&>(*busElement);
    // Created without the child helper, which would keep a second owner and stop the reset below
    // from destroying the device.
    auto device = bus.createChildElement(ethercat::deviceClass, factory);
    ASSERT_EQ(bus.devices.size(), 1u);
    device.reset();
    // The dead reference stays in the list, so code that walks the list must check each lock for
    // null.
    EXPECT_TRUE(bus.devices.front().expired());
}

} // namespace

#include "Attributes.hpp"

namespace {

TEST(AttributeDefinitions, NamesIdentifiersAndTypes)
{
    using quelto::model::Attribute;
    using quelto::data::DataType;
    namespace attrs = ethercat::attributes;
    // The two state attributes differ in name by letter case alone: EtherCATState is the text,
    // etherCatState the number. Lookups by name must therefore be case-sensitive.
    const struct {
        const Attribute* attribute;
        std::string_view name;
        const char* uuid; // empty: the error role's
        const DataType* dataType;
    } cases[] = {
        {&attrs::kBusError, Attribute::kError.name(), "", &DataType::kString},
        {&attrs::kDeviceError, Attribute::kError.name(), "", &DataType::kString},
        {&attrs::kInterface, "interface", "62f4d61d-16fc-41fb-84b1-76b95ba432be", &DataType::kString},
        {&attrs::kStateText, "EtherCATState", "342d1608-997f-45c8-8798-618d94e9a42e", &DataType::kString},
        {&attrs::kStateCode, "etherCatState", "2d31d0de-54d2-4ffa-a1eb-452720b3d91d", &DataType::kInteger},
        {&attrs::kPosition, "position", "40a50f85-c4b1-4123-b19a-10f5dd081521", &DataType::kInteger},
        {&attrs::kSlotNumber, "slotNumber", "ca3b8329-7a7e-4cf2-a5f6-988d8199edc2", &DataType::kInteger},
        {&attrs::kObjectIndex, "index", "5634b9b5-6dbc-4f1a-a743-0a1f24b1935b", &DataType::kInteger},
        {&attrs::kSubIndex, "subIndex", "527ca2a5-5913-4d39-b65f-a0e341cd4326", &DataType::kInteger},
        {&attrs::kDataType, Attribute::kDataType, "9885b295-0e5d-4284-90b3-d8754583a704", &DataType::kString},
    };
    for (const auto& c : cases) {
        const Attribute& a = *c.attribute;
        EXPECT_EQ(a.name(), c.name);
        EXPECT_EQ(a.access(), Attribute::Access::kReadOnly) << c.name;
        EXPECT_EQ(a.dataType(), *c.dataType) << c.name;
        // The bus and device errors play the platform's error role and must share its identifier
        // and flags, so that a search for the role finds them. The others carry the identifier of
        // their row and no flags.
        if (*c.uuid == '\0') {
            EXPECT_TRUE(a == Attribute::kError) << c.name;
            EXPECT_EQ(a.uuid(), Attribute::kError.uuid());
            EXPECT_EQ(a.flags(), Attribute::kError.flags());
        } else {
            EXPECT_EQ(a.uuid(), quelto::utils::core::Uuid::fromString(c.uuid)) << c.name;
            EXPECT_EQ(a.flags(), 0u) << c.name;
        }
    }
}

} // namespace
