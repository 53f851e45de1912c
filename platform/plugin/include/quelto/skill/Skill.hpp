#pragma once

// Skills: what a plug-in offers the platform. A plug-in defines one static
// skill class object; constructing it (during the plug-in's static
// initialisation, i.e. while the library loads) registers it in the one
// registry of the process, destroying it (at unload) withdraws it:
//
//   Skill::ConcreteClass<MySkill> mySkillClass{"Mine", mineUuid, {fooClass, barClass}};
//
// The host finds a class with Skill::Class::find() and creates the skill
// with createSkill(). Registry queries are safe from any thread, but a
// class's operations are only sound while no library is being loaded or
// unloaded on another thread.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quelto/skill/Element.hpp"
#include "quelto/skill/ElementFactory.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::skill {

class Skill {
public:
    class Class;
    template <typename S>
    class ConcreteClass;

    Skill(const Skill&) = delete;
    Skill& operator=(const Skill&) = delete;
    virtual ~Skill();

    // The skill's own configuration. Default: nothing.
    virtual void loadConfig(const utils::json::decoder::Object& config, config::Context& context);

    // A new top-level element of that class, or empty when this skill does
    // not create that class at the top level. Default: empty.
    virtual std::shared_ptr<Element> createElement(const Element::Class& elementClass, ElementFactory& factory);

protected:
    Skill() = default;
};

class Skill::Class {
public:
    using ElementClassVisitor = std::function<void(const Element::Class&)>;

    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    // Withdraws the class from the registry.
    virtual ~Class();

    virtual std::string_view name() const = 0;
    virtual const utils::core::Uuid& uuid() const = 0;
    // Calls the visitor once with each element class of the skill.
    virtual void forEachElementClass(const ElementClassVisitor& visitor) const = 0;
    virtual std::unique_ptr<Skill> createSkill() const = 0;

    // The skill's element class of that name (byte for byte), or null.
    const Element::Class* findElementClass(std::string_view name) const;

    // The registered class of that name, or null; with two of one name, the
    // one registered first.
    static const Class* find(std::string_view name);
    // Every registered class, in the order of registration.
    static std::vector<const Class*> registered();

protected:
    // Registers the class.
    Class();
};

template <typename S>
class Skill::ConcreteClass : public Skill::Class {
public:
    ConcreteClass(std::string_view name, const utils::core::Uuid& uuid,
                  std::initializer_list<std::reference_wrapper<const Element::Class>> elementClasses)
        : name_(name), uuid_(uuid), elementClasses_(elementClasses.begin(), elementClasses.end()) {}

    std::string_view name() const override { return name_; }
    const utils::core::Uuid& uuid() const override { return uuid_; }
    void forEachElementClass(const ElementClassVisitor& visitor) const override {
        for (const Element::Class& elementClass : elementClasses_) visitor(elementClass);
    }
    std::unique_ptr<Skill> createSkill() const override { return std::make_unique<S>(); }

private:
    std::string name_;
    utils::core::Uuid uuid_;
    std::vector<std::reference_wrapper<const Element::Class>> elementClasses_;
};

}  // namespace quelto::skill
