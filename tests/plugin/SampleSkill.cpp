// A small skill, loaded at run time by the tests, to show that a plug-in's
// static class objects register with the one registry of the process.

#include <memory>

#include "quelto/skill/Skill.hpp"
#include "quelto/utils/DisableCopy.hpp"
#include "quelto/utils/EnableSharedFromThis.hpp"

namespace {

using quelto::skill::Element;
using quelto::skill::ElementFactory;
using quelto::utils::core::Uuid;

class Lamp final : public Element, quelto::utils::DisableCopy, public quelto::utils::EnableSharedFromThis<Lamp> {
public:
    quelto::model::ElementCategory category() const override { return quelto::model::ElementCategory::kDevice; }
};

constinit Element::ConcreteClass<Lamp> lampClass{
    "Lamp", Uuid::fromRawData({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "a lamp"};
constinit Element::ConcreteClass<Lamp> switchClass{
    "Switch", Uuid::fromRawData({2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "a switch"};

class SampleSkill final : public quelto::skill::Skill {
public:
    std::shared_ptr<Element> createElement(const Element::Class& elementClass, ElementFactory& factory) override {
        if (&elementClass != &lampClass) return {};
        return lampClass.create(factory);
    }
};

quelto::skill::Skill::ConcreteClass<SampleSkill> sampleSkillClass{
    "Sample", Uuid::fromRawData({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}), {lampClass, switchClass}};

}  // namespace
