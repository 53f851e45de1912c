/*
 * Keeps one process-wide list of skill classes that maintains itself: constructing a Skill::Class
 * adds its address, destroying it removes the address, and a single mutex guards both. find and
 * registered read that list in registration order, while findElementClass searches within one
 * class and never touches the registry.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "quelto/skill/Skill.hpp"

namespace quelto::skill {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const Skill::Class*> classes;
};

// Never destroyed: plug-ins may withdraw their classes during the process's
// static destruction, after this library's own statics would have gone.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

Skill::Class::Class() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.push_back(this);
}

Skill::Class::~Class() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.classes, this);
}

const Skill::Class* Skill::Class::find(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // For equal names the earliest registration wins. name() runs under the lock, so it must not
    // call back into the registry: the mutex is not recursive.
    for (const auto* skillClass : r.classes)
        if (skillClass->name() == name) return skillClass;
    return nullptr;
}

// Returns a copy, so callers iterate without the lock. The pointers are not owning.
std::vector<const Skill::Class*> Skill::Class::registered() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.classes;
}

const Element::Class* Skill::Class::findElementClass(std::string_view name) const {
    const Element::Class* found = nullptr;
    forEachElementClass([&](const Element::Class& elementClass) {
        // The callback cannot stop the walk, so the !found test keeps the first match.
        if (!found && elementClass.name() == name) found = &elementClass;
    });
    return found;
}

Skill::~Skill() = default;

void Skill::loadConfig(const utils::json::decoder::Object&, config::Context&) {}

std::shared_ptr<Element> Skill::createElement(const Element::Class&, ElementFactory&) { return {}; }

}  // namespace quelto::skill
