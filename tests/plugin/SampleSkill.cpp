// A small skill, loaded at run time by the tests, to show that a plug-in's
// static class objects register with the one registry of the process.

#include <memory>

#include "quelto/data/DataType.hpp"
#include "quelto/skill/DataPoint.hpp"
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

// A data point: the framework's defaults must recognise it across the library boundary.
class Meter final : public quelto::skill::DataPoint, public Element, quelto::utils::DisableCopy {
public:
    const quelto::data::DataType& valueDataType() const override { return quelto::data::DataType::kFloatingPoint; }
    AccessMode accessMode() const override { return AccessMode::kRead; }
};

constinit Element::ConcreteClass<Lamp> lampClass{
    "Lamp", Uuid::fromRawData({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "a lamp"};
constinit Element::ConcreteClass<Lamp> switchClass{
    "Switch", Uuid::fromRawData({2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "a switch"};
constinit Element::ConcreteClass<Meter> meterClass{
    "Meter", Uuid::fromRawData({3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "a meter"};

class SampleSkill final : public quelto::skill::Skill {
public:
    std::shared_ptr<Element> createElement(const Element::Class& elementClass, ElementFactory& factory) override {
        if (&elementClass == &lampClass) return lampClass.create(factory);
        if (&elementClass == &meterClass) return meterClass.create(factory);
        return {};
    }
};

quelto::skill::Skill::ConcreteClass<SampleSkill> sampleSkillClass{
    "Sample", Uuid::fromRawData({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}), {lampClass, switchClass, meterClass}};

}  // namespace
