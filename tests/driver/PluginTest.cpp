// The built plug-in, loaded as the host loads it.
#include <quelto/skill/Element.hpp>
#include <quelto/skill/ElementFactory.hpp>
#include <quelto/skill/Skill.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace skill = quelto::skill;
using quelto::utils::core::Uuid;

namespace {

// Loads the plug-in before each test and unloads it afterwards. No function of the plug-in is
// called to register the skill: dlopen() alone has to make "CoE" known to the lookup that follows
// it.
class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves the functions the plug-in needs at once, so a missing one fails here
        // with a message and not at its first call. RTLD_LOCAL keeps its symbols out of later
        // lookups by other libraries.
        handle = dlopen(QUELTO_DRIVER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        skillClass = skill::Skill::Class::find("CoE");
        ASSERT_NE(skillClass, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown() even when an assertion in SetUp() failed, so the handle may
        // still be null. Objects local to a test body are gone by now, which matters because the
        // code of their destructors lies in the library being closed.
        if (handle != nullptr) {
            dlclose(handle);
        }
    }

    const skill::Element::Class& elementClass(std::string_view name) const
    {
        const auto* found = skillClass->findElementClass(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    void* handle = nullptr;
    const skill::Skill::Class* skillClass = nullptr;
};

TEST_F(LoadedPlugin, RegistersTheSkillWithItsFourClassesInOrder)
{
    EXPECT_EQ(skillClass->name(), "CoE");
    EXPECT_EQ(skillClass->uuid(), Uuid::fromString("72efb72a-7189-4afc-9046-492d87619378"));

    const struct {
        std::string_view name;
        const char* uuid;
        std::string_view description;
    } expected[] = {
        {"Bus", "5dff24e5-f945-429e-874a-2505772ef592", "EtherCAT bus"},
        {"Device", "106aec23-bc3c-4a3b-89f5-9142a90bb68f", "EtherCAT device"},
        {"Module", "2993a3e0-a1ea-4bcd-ba11-c8eaaa552c66", "EtherCAT module"},
        {"Entry", "591a18f7-f06c-454c-be35-eacbb0a397d2", "EtherCAT device entry"},
    };
    std::vector<const skill::Element::Class*> classes;
    skillClass->forEachElementClass([&](const skill::Element::Class& c) { classes.push_back(&c); });
    // A fatal check, because the loop below uses the same index for both lists.
    ASSERT_EQ(classes.size(), std::size(expected));
    for (std::size_t i = 0; i < classes.size(); ++i) {
        EXPECT_EQ(classes[i]->name(), expected[i].name);
        EXPECT_EQ(classes[i]->uuid(), Uuid::fromString(expected[i].uuid)) << expected[i].name;
        EXPECT_EQ(classes[i]->description(), expected[i].description);
    }
}

TEST_F(LoadedPlugin, CreatesOnlyAcceptedClasses)
{
    // Declared before the skill and the elements created with it, so it is destroyed after them.
    skill::ElementFactory factory;
    const auto theSkill = skillClass->createSkill();
    ASSERT_NE(theSkill, nullptr);
    const auto& bus = elementClass("Bus");
    const auto& device = elementClass("Device");
    const auto& module = elementClass("Module");
    const auto& entry = elementClass("Entry");

    // The skill creates a Bus only. A refused class is reported as a null pointer.
    for (const auto* refused : {&device, &module, &entry}) {
        EXPECT_EQ(theSkill->createElement(*refused, factory), nullptr) << refused->name();
    }
    const auto busElement = theSkill->createElement(bus, factory);
    ASSERT_NE(busElement, nullptr);

    // All 16 pairs of the four classes. Four are accepted: Device in Bus, Module in Device, and
    // Entry in Device or Module.
    const struct {
        const skill::Element::Class* parent;
        const skill::Element::Class* child;
        bool accepted;
    } rules[] = {
        {&bus, &bus, false}, {&bus, &device, true}, {&bus, &module, false}, {&bus, &entry, false},
        {&device, &bus, false}, {&device, &device, false}, {&device, &module, true}, {&device, &entry, true},
        {&module, &bus, false}, {&module, &device, false}, {&module, &module, false}, {&module, &entry, true},
        {&entry, &bus, false}, {&entry, &device, false}, {&entry, &module, false}, {&entry, &entry, false},
    };
    // One parent of each class: a Device of the Bus, a Module and an Entry of the Device.
    const auto deviceElement = busElement->createChildElement(device, factory);
    ASSERT_NE(deviceElement, nullptr);
    const auto moduleElement = deviceElement->createChildElement(module, factory);
    const auto entryElement = deviceElement->createChildElement(entry, factory);
    ASSERT_NE(moduleElement, nullptr);
    ASSERT_NE(entryElement, nullptr);
    // Pairs each class with a live element of it, so that a rule can name its parent by class.
    const std::pair<const skill::Element::Class*, skill::Element*> parents[] = {
        {&bus, busElement.get()}, {&device, deviceElement.get()}, {&module, moduleElement.get()},
        {&entry, entryElement.get()}};

    // Keeps the accepted children alive while more are requested from the same parents. Refused
    // ones are stored as null.
    std::vector<std::shared_ptr<skill::Element>> children;
    for (const auto& rule : rules) {
        skill::Element* parent = nullptr;
        for (const auto& [parentClass, element] : parents) {
            // Classes are compared by address. Each parent named in the rules is in the list, so
            // the search finds an element.
            if (parentClass == rule.parent) {
                parent = element;
            }
        }
        auto child = parent->createChildElement(*rule.child, factory);
        EXPECT_EQ(child != nullptr, rule.accepted) << rule.parent->name() << " asked for " << rule.child->name();
        children.push_back(std::move(child));
    }
    EXPECT_EQ(busElement->category(), quelto::model::ElementCategory::kBus);
    EXPECT_EQ(deviceElement->category(), quelto::model::ElementCategory::kDevice);
    EXPECT_EQ(moduleElement->category(), quelto::model::ElementCategory::kModule);
    EXPECT_EQ(entryElement->category(), quelto::model::ElementCategory::kDataPoint);
}

TEST(PluginLibrary, ExportsNoSymbols)
{
    // The options limit the list to dynamic symbols that the library defines itself, leaving out
    // those it imports. popen() reads standard output alone, so 2>&1 is needed to get nm's own
    // error messages into the failure text.
    const std::string command = std::string("nm -D --defined-only ") + QUELTO_DRIVER_PLUGIN + " 2>&1";
    // The deleter closes the pipe if the assertion below leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> buffer{};
    // fgets() reads at most 255 characters and a terminator. A longer line arrives in pieces,
    // which the appending joins again.
    while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        output += buffer.data();
    }
    // release() takes the pipe from its owner so that it is closed once, here, where the exit
    // status can be read. Without this check, a failed nm that printed nothing would pass the test
    // below.
    EXPECT_EQ(pclose(pipe.release()), 0) << output;
    EXPECT_EQ(output, "");
}

// Does without the fixture because the unloading itself is tested here.
TEST(PluginLibrary, UnloadingWithdrawsTheSkill)
{
    void* handle = dlopen(QUELTO_DRIVER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(skill::Skill::Class::find("CoE"), nullptr);
    ASSERT_EQ(dlclose(handle), 0);
    // dlopen() counts references, so the skill disappears only if the handle above was the last
    // one. A class pointer obtained earlier must not be used after this point.
    EXPECT_EQ(skill::Skill::Class::find("CoE"), nullptr);
}

} // namespace
