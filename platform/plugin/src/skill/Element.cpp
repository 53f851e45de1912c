/*
 * Gives a skill element its neutral base behaviour: iterations that visit nothing, factories that
 * return empty results, life-cycle steps that do nothing, and a loadConfig that accepts only an
 * empty object. The resolve methods keep no index. They run the matching forEach method with a
 * callback that captures the first hit, so what they find depends entirely on what that iteration
 * offers. DataPoint behaviour is detected at run time with dynamic_cast, both for the category and
 * for doAsDataPoint.
 */
#include "quelto/skill/Element.hpp"

#include "quelto/config/Context.hpp"
#include "quelto/data/ReadHandle.hpp"
#include "quelto/data/WriteHandle.hpp"
#include "quelto/skill/DataPoint.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace quelto::skill {
namespace {

// Item has to be named by the caller because it cannot be deduced from the two callables. The
// result shares ownership of the item, and is empty when nothing matches.
template <typename Item, typename ForEach, typename Match>
std::shared_ptr<const Item> firstMatch(ForEach&& forEach, Match&& match) {
    std::shared_ptr<const Item> found;
    // Returning true reports a hit. The outcome is the first match only if forEach stops there; if
    // it went on, a later match would replace found. Null entries are passed over before match
    // sees them.
    forEach([&](const std::shared_ptr<const Item>& item) {
        if (!item || !match(*item)) return false;
        found = item;
        return true;
    });
    return found;
}

}  // namespace

Element::Class::~Class() = default;
Element::~Element() = default;
DataPoint::~DataPoint() = default;

std::shared_ptr<Element> Element::createChildElement(const Class&, ElementFactory&) { return {}; }

// False means that no callback asked to stop, which also holds here, where nothing is visited.
bool Element::forEachAttribute(const model::ForEachAttributeFunction&) const { return false; }
bool Element::forEachEvent(const model::ForEachEventFunction&) const { return false; }
bool Element::forEachTask(const model::ForEachTaskFunction&) { return false; }

std::optional<data::ReadHandle> Element::makeReadHandle(const model::Attribute&) const { return std::nullopt; }
std::optional<data::WriteHandle> Element::makeWriteHandle(const model::Attribute&) { return std::nullopt; }

// An exact, case-sensitive comparison; when two attributes share a name, the one visited first
// wins.
std::shared_ptr<const model::Attribute> Element::resolveAttribute(std::string_view name) const {
    return firstMatch<model::Attribute>([this](const auto& f) { return forEachAttribute(f); },
                                        [name](const model::Attribute& a) { return a.name() == name; });
}

std::shared_ptr<const model::Attribute> Element::resolveAttribute(const utils::core::Uuid& uuid) const {
    return firstMatch<model::Attribute>([this](const auto& f) { return forEachAttribute(f); },
                                        [&uuid](const model::Attribute& a) { return a.uuid() == uuid; });
}

std::shared_ptr<const model::Event> Element::resolveEventByName(std::string_view name) const {
    return firstMatch<model::Event>([this](const auto& f) { return forEachEvent(f); },
                                    [name](const model::Event& e) { return e.name() == name; });
}

std::shared_ptr<const model::Event> Element::resolveEventByUuid(const utils::core::Uuid& uuid) const {
    return firstMatch<model::Event>([this](const auto& f) { return forEachEvent(f); },
                                    [&uuid](const model::Event& e) { return e.uuid() == uuid; });
}

namespace {
template <typename Match>
std::shared_ptr<process::Task> firstTask(Element& element, Match&& match) {
    std::shared_ptr<process::Task> found;
    // The match looks at the role and not at the task, so a task is found under the name or uuid
    // of the role it is listed with.
    element.forEachTask([&](const process::Task::Role& role, const std::shared_ptr<process::Task>& task) {
        if (!task || !match(role)) return false;
        found = task;
        return true;
    });
    return found;
}
}  // namespace

std::shared_ptr<process::Task> Element::resolveTaskByName(std::string_view name) {
    return firstTask(*this, [name](const process::Task::Role& role) { return role.name == name; });
}

std::shared_ptr<process::Task> Element::resolveTaskByUuid(const utils::core::Uuid& uuid) {
    return firstTask(*this, [&uuid](const process::Task::Role& role) { return role.uuid == uuid; });
}

model::ElementCategory Element::category() const {
    // Tests the dynamic type, so a class derived from DataPoint gets the right category without
    // overriding anything. Inside a base constructor the derived part does not exist yet and the
    // answer would be kGeneric.
    return dynamic_cast<const DataPoint*>(this) ? model::ElementCategory::kDataPoint
                                                : model::ElementCategory::kGeneric;
}

// These defaults do not look the item up: an unknown name or uuid also yields false, so false does
// not prove that the item exists.
bool Element::isAttributePending(const utils::core::Uuid&) const { return false; }
bool Element::isAttributePending(std::string_view) const { return false; }
bool Element::isEventPending(const utils::core::Uuid&) const { return false; }
bool Element::isEventPending(std::string_view) const { return false; }
bool Element::isTaskPending(const utils::core::Uuid&) const { return false; }
bool Element::isTaskPending(std::string_view) const { return false; }
bool Element::isMetadataPending() const { return false; }

void Element::loadConfig(const utils::json::decoder::Object& config, config::Context&) {
    // Only the first member in document order is reported: {"a": 1, "b": 2} names a. The emptiness
    // test must come first, because begin() of an empty object cannot be dereferenced.
    if (!config.empty()) config::throwUnknownParameterError(config.begin()->name());
}

void Element::initSyntheticChild(Element&) {}
void Element::realize() {}
void Element::postRealize() {}
void Element::prepare() {}
void Element::postPrepare() {}
void Element::preCleanup() {}
void Element::cleanup() {}

bool Element::doAsDataPoint(const DataPointFunction& function) {
    auto* dataPoint = dynamic_cast<DataPoint*>(this);
    if (!dataPoint) return false;
    // An empty function is allowed and still gives true, so the call can serve as a plain type
    // test.
    if (function) function(*dataPoint);
    return true;
}

}  // namespace quelto::skill
