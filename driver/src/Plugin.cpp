// Loading the plug-in registers the skill "CoE"; unloading withdraws it.
#include "Identifiers.hpp"
#include "Skill.hpp"

namespace quelto::plugins::ethercat {
namespace {

const SkillClass skillClass{kSkillName, utils::core::Uuid::fromRawData(ids::kSkill),
    {busClass, deviceClass, moduleClass, entryClass}};

} // namespace
} // namespace quelto::plugins::ethercat
