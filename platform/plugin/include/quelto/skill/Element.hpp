#pragma once

// Elements: the nodes of the plant model that a skill creates. The platform
// owns every element through shared pointers and calls its operations one
// at a time, in this order over its life:
//   creation (Skill::createElement or the parent's createChildElement),
//   loadConfig (after every child, with its own children, is configured),
//   realize, postRealize, attachment of task schedules, prepare, postPrepare,
//   tasks run, preCleanup, cleanup, destruction.
// The query operations (forEach*, resolve*, make*Handle, category, is*Pending)
// may be called from any thread once the element is realised.
//
// Every virtual operation has a default, so an element overrides only what
// it offers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "quelto/model/Attribute.hpp"
#include "quelto/model/ElementCategory.hpp"
#include "quelto/model/Event.hpp"
#include "quelto/model/Task.hpp"
#include "quelto/process/Task.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::utils::json::decoder {
class Object;
}
namespace quelto::config {
class Context;
}
namespace quelto::data {
class ReadHandle;
class WriteHandle;
}  // namespace quelto::data

namespace quelto::skill {

class DataPoint;
class ElementFactory;

class Element {
public:
    // The class of an element, as the model file names it ("@Skill.<skill>.<class>").
    // Class objects are static and constant-initialisable; two classes are
    // the same exactly when they are the same object.
    class Class {
    public:
        Class(const Class&) = delete;
        Class& operator=(const Class&) = delete;
        virtual ~Class();

        virtual std::string_view name() const noexcept = 0;
        virtual const utils::core::Uuid& uuid() const noexcept = 0;
        virtual std::string_view description() const noexcept = 0;

        friend bool operator==(const Class& a, const Class& b) noexcept { return &a == &b; }

    protected:
        constexpr Class() noexcept = default;
    };

    // The class object of elements of type T, e.g.
    //   constinit Element::ConcreteClass<Bus> busClass{"Bus", busUuid, "field bus"};
    // The texts must outlive the object (string literals do).
    template <typename T>
    class ConcreteClass;

    using DataPointFunction = std::function<void(DataPoint&)>;

    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    virtual ~Element();

    // A new child of this class, or empty when this element takes no child of
    // that class. Default: empty.
    virtual std::shared_ptr<Element> createChildElement(const Class& elementClass, ElementFactory& factory);

    // Enumerations: each calls the function once per item, in order, and
    // returns true as soon as a call returns true; false after the last.
    // Defaults: nothing to enumerate.
    virtual bool forEachAttribute(const model::ForEachAttributeFunction& function) const;
    virtual bool forEachEvent(const model::ForEachEventFunction& function) const;
    virtual bool forEachTask(const model::ForEachTaskFunction& function);

    // A handle for reading the attribute, empty when this element does not
    // serve it. Default: empty.
    virtual std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) const;
    // A handle for writing the attribute, empty when this element does not
    // take writes of it. Default: empty.
    virtual std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute);

    // Lookups; empty when not found. Defaults: the first match of the
    // element's own enumeration (names compared byte for byte).
    virtual std::shared_ptr<const model::Attribute> resolveAttribute(std::string_view name) const;
    virtual std::shared_ptr<const model::Attribute> resolveAttribute(const utils::core::Uuid& uuid) const;
    virtual std::shared_ptr<const model::Event> resolveEventByName(std::string_view name) const;
    virtual std::shared_ptr<const model::Event> resolveEventByUuid(const utils::core::Uuid& uuid) const;
    virtual std::shared_ptr<process::Task> resolveTaskByName(std::string_view name);
    virtual std::shared_ptr<process::Task> resolveTaskByUuid(const utils::core::Uuid& uuid);

    // Default: kDataPoint for an element that is a DataPoint, else kGeneric.
    virtual model::ElementCategory category() const;

    // Whether the element may still come to have the item, which it does not
    // have yet (its definitions depend on something not yet known).
    // Defaults: false.
    virtual bool isAttributePending(const utils::core::Uuid& uuid) const;
    virtual bool isAttributePending(std::string_view name) const;
    virtual bool isEventPending(const utils::core::Uuid& uuid) const;
    virtual bool isEventPending(std::string_view name) const;
    virtual bool isTaskPending(const utils::core::Uuid& uuid) const;
    virtual bool isTaskPending(std::string_view name) const;
    virtual bool isMetadataPending() const;

    // The element's model-file object, without the members the platform
    // reads itself ("UUID", "name", "children"). Default: the element takes
    // no configuration, so any member is rejected as unknown.
    virtual void loadConfig(const utils::json::decoder::Object& config, config::Context& context);

    // Called for a child that the platform made for this element on its own,
    // not from the model file, before the child is configured. Default: nothing.
    virtual void initSyntheticChild(Element& child);

    // Lifecycle steps. Defaults: nothing.
    virtual void realize();
    virtual void postRealize();
    virtual void prepare();
    virtual void postPrepare();
    virtual void preCleanup();
    virtual void cleanup();

    // Calls the function with this element as a DataPoint when it is one and
    // returns whether it was. Default: decided by the element's type.
    virtual bool doAsDataPoint(const DataPointFunction& function);

protected:
    Element() = default;
};

template <typename T>
class Element::ConcreteClass : public Element::Class {
public:
    constexpr ConcreteClass(std::string_view name, const utils::core::Uuid& uuid,
                            std::string_view description) noexcept
        : name_(name), uuid_(uuid), description_(description) {}

    std::string_view name() const noexcept override { return name_; }
    const utils::core::Uuid& uuid() const noexcept override { return uuid_; }
    std::string_view description() const noexcept override { return description_; }

    // Builds a T with `args` in storage of the factory (see ElementFactory::create).
    template <typename... Args>
    std::shared_ptr<T> create(ElementFactory& factory, Args&&... args) const;

private:
    std::string_view name_;
    utils::core::Uuid uuid_;
    std::string_view description_;
};

}  // namespace quelto::skill

#include "quelto/skill/ElementFactory.hpp"

template <typename T>
template <typename... Args>
std::shared_ptr<T> quelto::skill::Element::ConcreteClass<T>::create(ElementFactory& factory, Args&&... args) const {
    return factory.create<T>(std::forward<Args>(args)...);
}
