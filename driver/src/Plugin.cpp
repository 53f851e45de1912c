// Loading the plug-in registers the skill "CoE"; unloading withdraws it.
#include "Identifiers.hpp"
#include "Skill.hpp"

namespace quelto::plugins::ethercat {
namespace {

// Constructing the class object announces the skill; its destructor, run when
// the library is unloaded, withdraws it.
const SkillClass& registerSkillClass()
{
    static const SkillClass skillClass{kSkillName, utils::core::Uuid::fromRawData(ids::kSkill),
        {busClass, deviceClass, moduleClass, entryClass}};
    return skillClass;
}

[[maybe_unused]] const SkillClass& registeredSkillClass = registerSkillClass();

} // namespace
} // namespace quelto::plugins::ethercat
