#pragma once

#include <quelto/skill/Element.hpp>
#include <quelto/skill/Skill.hpp>
#include <quelto/utils/DisableCopy.hpp>

namespace quelto::plugins::ethercat {

class Bus;
class Device;
class Entry;
class Module;

// The element classes of the skill; compared by identity.
extern const skill::Element::ConcreteClass<Bus> busClass;
extern const skill::Element::ConcreteClass<Device> deviceClass;
extern const skill::Element::ConcreteClass<Module> moduleClass;
extern const skill::Element::ConcreteClass<Entry> entryClass;

// The skill "CoE": creates Buses at the top level.
class Skill : public skill::Skill, utils::DisableCopy {
public:
    std::shared_ptr<skill::Element> createElement(const skill::Element::Class& elementClass,
        skill::ElementFactory& factory) override;
};

using SkillClass = skill::Skill::ConcreteClass<Skill>;

// The skill's name, as the skill class object announces it.
inline constexpr std::string_view kSkillName = "CoE";

} // namespace quelto::plugins::ethercat
