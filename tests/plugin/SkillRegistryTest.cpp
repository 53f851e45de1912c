/*
 * Checks the process-wide registry of skill classes, first with class objects local to a test and
 * then with a library loaded at run time. Constructing a class object enters it and destroying it
 * takes it out, so scopes, and later dlopen and dlclose, decide what a lookup by name can find.
 * Element classes hang off a skill class in the order they were given, and a skill turns such a
 * class into an element through a factory.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quelto/skill/DataPoint.hpp"
#include "quelto/skill/Skill.hpp"

namespace {

using quelto::skill::Element;
using quelto::skill::ElementFactory;
using quelto::skill::Skill;
using quelto::utils::core::Uuid;

class Plain final : public Element {};
class PlainSkill final : public Skill {};

constinit Element::ConcreteClass<Plain> firstClass{"First", Uuid::fromRawData({1}), "first"};
constinit Element::ConcreteClass<Plain> secondClass{"Second", Uuid::fromRawData({2}), "second"};

// Compares addresses without looking into the object, so it can also be asked about a class object
// whose scope has ended.
bool isRegistered(const Skill::Class* c) {
    const auto all = Skill::Class::registered();
    return std::find(all.begin(), all.end(), c) != all.end();
}

TEST(SkillRegistry, AClassObjectIsRegisteredForExactlyItsLifetime) {
    const Skill::Class* seen = nullptr;
    {
        Skill::ConcreteClass<PlainSkill> local{"Local", Uuid::fromRawData({7}), {firstClass, secondClass}};
        seen = &local;
        EXPECT_EQ(Skill::Class::find("Local"), &local);
        EXPECT_TRUE(isRegistered(&local));
        EXPECT_EQ(Skill::Class::find("local"), nullptr) << "names are compared byte for byte";
    }
    EXPECT_EQ(Skill::Class::find("Local"), nullptr);
    EXPECT_FALSE(isRegistered(seen));
}

TEST(SkillRegistry, FindGivesTheFirstRegisteredOfOneNameAndEnumeratesInOrder) {
    // Same name, different identifiers: both stay registered, and the name lookup settles on the
    // earlier one.
    Skill::ConcreteClass<PlainSkill> a{"Twice", Uuid::fromRawData({1}), {}};
    Skill::ConcreteClass<PlainSkill> b{"Twice", Uuid::fromRawData({2}), {}};
    EXPECT_EQ(Skill::Class::find("Twice"), &a);
    const auto all = Skill::Class::registered();
    EXPECT_LT(std::find(all.begin(), all.end(), &a), std::find(all.begin(), all.end(), &b));
}

TEST(SkillClass, GivesItsElementClassesInOrderAndCreatesSkills) {
    Skill::ConcreteClass<PlainSkill> c{"Classes", Uuid::fromRawData({3}), {firstClass, secondClass}};
    std::vector<const Element::Class*> visited;
    c.forEachElementClass([&](const Element::Class& e) { visited.push_back(&e); });
    // Pointers are compared, so the visit must yield the very objects that were passed in, in that
    // order.
    EXPECT_EQ(visited, (std::vector<const Element::Class*>{&firstClass, &secondClass}));
    EXPECT_EQ(c.findElementClass("Second"), &secondClass);
    EXPECT_EQ(c.findElementClass("Third"), nullptr);
    EXPECT_EQ(c.uuid(), Uuid::fromRawData({3}));

    auto skill = c.createSkill();
    ASSERT_NE(skill, nullptr);
    ElementFactory factory;
    EXPECT_EQ(skill->createElement(firstClass, factory), nullptr) << "default: creates nothing";
}

TEST(ElementClass, ClassesAreComparedByIdentityNotByContent) {
    // Name, identifier and description all match firstClass, so only the address can make the
    // comparison below false.
    static constinit Element::ConcreteClass<Plain> twin{"First", Uuid::fromRawData({1}), "first"};
    EXPECT_TRUE(firstClass == firstClass);
    EXPECT_FALSE(firstClass == twin);
    EXPECT_EQ(twin.name(), "First");
    EXPECT_EQ(twin.description(), "first");
}

// The sample skill lives in a library of its own that links the framework:
// loading it registers its class in this process's registry, unloading
// withdraws it.
TEST(SkillRegistry, APluginLibraryRegistersWhileLoaded) {
    // Must hold before loading; otherwise the later lookup would not show that the library brought
    // the class.
    ASSERT_EQ(Skill::Class::find("Sample"), nullptr);
    // RTLD_NOW resolves the symbols during the load, so a missing one shows up here and not in a
    // later call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
    // later, so the class is reached through the registry.
    void* library = dlopen(SAMPLE_SKILL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    const Skill::Class* sample = Skill::Class::find("Sample");
    ASSERT_NE(sample, nullptr);
    const Element::Class* lamp = sample->findElementClass("Lamp");
    const Element::Class* switchClass = sample->findElementClass("Switch");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(switchClass, nullptr);
    EXPECT_EQ(lamp->description(), "a lamp");
    {
        // The skill, the factory and the elements live in a block of their own because the code of
        // their classes is in the library: they must be destroyed before dlclose takes that code
        // away.
        auto skill = sample->createSkill();
        ElementFactory factory;
        auto element = skill->createElement(*lamp, factory);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->category(), quelto::model::ElementCategory::kDevice);
        // The skill lists this class but has no branch that creates it, so the result is empty
        // although the class itself is known.
        EXPECT_EQ(skill->createElement(*switchClass, factory), nullptr);

        auto meter = skill->createElement(*sample->findElementClass("Meter"), factory);
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->category(), quelto::model::ElementCategory::kDataPoint);
        bool isDataPoint = meter->doAsDataPoint([](quelto::skill::DataPoint& p) {
            EXPECT_EQ(p.valueDataType(), quelto::data::DataType::kFloatingPoint);
        });
        EXPECT_TRUE(isDataPoint);
    }
    ASSERT_EQ(dlclose(library), 0);
    // The pointers obtained from the library must not be used any more, so the check goes by name.
    EXPECT_EQ(Skill::Class::find("Sample"), nullptr);
}

}  // namespace
