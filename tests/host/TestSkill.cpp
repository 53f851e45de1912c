// A skill "Test" for the host's tests: elements "Node" (top level, children
// Node and Leaf, one task "cycle") and "Leaf". Every call is logged in order.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quelto/config/Context.hpp"
#include "quelto/data/ReadHandle.hpp"
#include "quelto/data/WriteHandle.hpp"
#include "quelto/model/Attribute.hpp"
#include "quelto/process/Task.hpp"
#include "quelto/skill/Skill.hpp"
#include "quelto/utils/DisableCopy.hpp"
#include "quelto/utils/EnableSharedFromThis.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace {

using namespace quelto;
using skill::Element;
using skill::ElementFactory;
using utils::core::Uuid;
namespace decoder = utils::json::decoder;

// The one log of the whole library: every element, dispatcher and task adds to it through log(),
// and queltoTestSkillLog hands out its address. Entries are never removed here.
std::vector<std::string> callLog;
// Shared by all elements: once one configuration sets it, the calls of every other element are
// printed too, until a configuration sets it to false.
std::atomic<bool> tell{false};  // every call also to standard error, for the program's tests

// Prints before storing, because the move leaves entry without its text.
void log(std::string entry) {
    if (tell) std::fprintf(stderr, "test skill: %s\n", entry.c_str());
    callLog.push_back(std::move(entry));
}

// A step that takes long: a start-up that does not come to its end.
void hold(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keys of both classes: "tag" names the element in the log; "failWith"
// throws a plain error, "failHere" one at the value; "failIn" makes the
// named lifecycle step throw; "holdIn" makes the named step ("loadConfig",
// "realize", "prepare", "cleanup", or the task's "preOp", which then stays
// pending) take "holdMs" milliseconds (default: a minute); "tell": true
// writes every logged call to standard error too.
class TestElement : public Element, utils::DisableCopy {
public:
    // The keys are handled in the order they stand in the object. A failing key throws at once, so
    // the keys after it are not read and no "loadConfig" entry is logged.
    void loadConfig(const decoder::Object& object, config::Context&) override {
        for (const decoder::Member& m : object) {
            if (m.name() == "tag") {
                tag_ = m.value().asStringInternal();
            } else if (m.name() == "failWith") {
                throw std::runtime_error(std::string(m.value().asStringInternal()));
            } else if (m.name() == "failHere") {
                decoder::throwAt(m.value().location(), std::runtime_error(std::string(m.value().asStringInternal())));
            } else if (m.name() == "failIn") {
                failIn_ = m.value().asStringInternal();
            } else if (m.name() == "holdIn") {
                holdIn_ = m.value().asStringInternal();
            } else if (m.name() == "holdMs") {
                holdMs_ = std::stoll(std::string(m.value().parseNumberString()));
            } else if (m.name() == "tell") {
                tell = m.value().asBool();
            } else {
                // A misspelt key in a test's configuration is thus an error and does not go
                // unnoticed as a missing effect.
                config::throwUnknownParameterError(m.name());
            }
        }
        // Logged after the loop, so that the tag is in the entry and "tell" has taken effect
        // wherever these keys stand in the object.
        log("loadConfig " + tag_);
        if (holdIn_ == "loadConfig") hold(holdMs_);
    }
    void realize() override { step("realize"); }
    void prepare() override { step("prepare"); }
    void cleanup() override { step("cleanup"); }

protected:
    // Common body of realize, prepare and cleanup. The order matters: the entry comes first, so a
    // step that hangs or throws still shows in the log. With tag "a" and failIn "prepare",
    // prepare() logs "prepare a" and then throws "prepare refused". A step named by both holdIn
    // and failIn sleeps first and throws afterwards.
    void step(const char* name) {
        log(fmt::format("{} {}", name, tag_));
        // Compares the text, not the pointers. An empty holdIn_ or failIn_, the default, matches
        // no step.
        if (holdIn_ == name) hold(holdMs_);
        if (failIn_ == name) throw std::runtime_error(fmt::format("{} refused", name));
    }

    // Write handles and the node's task refer to this very string instead of copying it, so it has
    // to stay in place as long as they are used.
    std::string tag_;
    std::string failIn_;
    std::string holdIn_;
    std::int64_t holdMs_ = 60'000;
};

// Static storage matters here: the attributes are handed out through nonOwning, so they must
// outlive whoever looks at them.
constexpr model::Attribute kTagAttribute{Uuid::fromRawData({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}), "tag",
                                         model::Attribute::Access::kReadOnly, data::DataType::kString};
constexpr model::Attribute kValueAttribute{model::Attribute::kValue, model::Attribute::Access::kReadWrite,
                                           data::DataType::kInteger};

// Takes numbers from 0 to 100 and logs them; refuses other values.
using data::detail::writeHandle::AnyTag;
using data::detail::writeHandle::NativeTag;
using data::detail::writeHandle::Tag;

// The write side of a leaf's value. The number overloads turn their argument into text and a
// double and meet in take(); bool, std::any and native writes are refused by type. The
// using-declarations keep the base's other overloads visible, which the overrides below would
// otherwise hide.
class LeafDispatcher final : public data::detail::writeHandle::DispatcherBase {
public:
    using DispatcherBase::write;
    using DispatcherBase::writeAny;
    explicit LeafDispatcher(const std::string* tag) : tag_(tag) {}

    // nativeType, bitSize and typeId describe one and the same type, std::int64_t, and have to be
    // changed together.
    data::NativeType nativeType() const noexcept override { return data::NativeType::kSignedInteger; }
    int bitSize() const noexcept override { return 64; }
    const std::type_info& typeId() const noexcept override { return typeid(std::int64_t); }
    std::error_code writeNative(NativeTag, const void*) const noexcept override { return refused(); }
    std::error_code writeNative(NativeTag, void*) const noexcept override { return refused(); }
    std::error_code writeAny(AnyTag, const std::any&) const noexcept override { return refused(); }
    std::error_code writeAny(AnyTag, std::any&&) const noexcept override { return refused(); }
    // The text is made from the value as given, so a fraction stays visible: 2.5 is accepted and
    // logged with "2.5".
    std::error_code write(Tag<double>, double v) const noexcept override { return take(fmt::format("{}", v), v); }
    std::error_code write(Tag<float>, float v) const noexcept override { return take(fmt::format("{}", v), v); }
    std::error_code write(Tag<std::uint64_t>, std::uint64_t v) const noexcept override {
        // Anything above 100 is replaced by 101.0, which take() refuses, so huge values never need
        // an exact conversion; 0 to 100 convert exactly.
        return take(std::to_string(v), v > 100 ? 101.0 : static_cast<double>(v));
    }
    std::error_code write(Tag<std::int64_t>, std::int64_t v) const noexcept override {
        // Large values may be rounded by the conversion, but they stay far outside 0 to 100 and
        // are refused all the same.
        return take(std::to_string(v), static_cast<double>(v));
    }
    std::error_code write(Tag<bool>, bool) const noexcept override { return refused(); }

private:
    static std::error_code refused() noexcept { return data::WriteHandle::Error::kTypeNotAccepted; }
    std::error_code take(const std::string& text, double v) const noexcept {
        // Written as a negation so that NaN is refused as well: both comparisons are false for it.
        // The bounds 0 and 100 themselves are accepted. A refused value leaves no entry in the
        // log.
        if (!(v >= 0 && v <= 100)) return data::WriteHandle::Error::kOutOfRange;
        log(fmt::format("write {} {}", *tag_, text));
        return {};
    }
    // Points at the tag_ of the leaf that made the handle; the leaf must outlive the use of the
    // handle.
    const std::string* tag_;
};

class Leaf final : public TestElement, public utils::EnableSharedFromThis<Leaf> {
public:
    bool forEachAttribute(const model::ForEachAttributeFunction& f) const override {
        // A true from the callback ends the walk and becomes the result, so the value attribute is
        // offered only if the callback returned false for the tag.
        return f(model::Attribute::nonOwning(kTagAttribute)) || f(model::Attribute::nonOwning(kValueAttribute));
    }
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& a) const override {
        // Only the tag can be read. The value has no read handle although its access is
        // read-write, and the --list test expects just that in its output.
        if (!(a == kTagAttribute)) return std::nullopt;
        return data::ReadHandle(data::detail::readHandle::SharedPointerAccessor<std::string>(aliasFromThis(tag_)));
    }
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& a) override {
        if (!(a == kValueAttribute)) return std::nullopt;
        return data::WriteHandle(LeafDispatcher(&tag_));
    }
};

// Logs each stage with the tag and the scheduled time, and otherwise only decides when the
// pre-operational stage is done.
class CycleTask final : public process::Task {
public:
    CycleTask(const std::string& tag, const std::string& holdIn) : tag_(tag), holdIn_(holdIn) {}

    void attachSchedule(const Role& role, const process::Schedule& schedule) override {
        // Only timer schedules are expected; std::get throws if the schedule holds another kind.
        const auto& timer = std::get<process::TimerSchedule>(schedule);
        log(fmt::format("attach {} {} {}", tag_, role.name, timer.period().count()));
    }
    Status preparePreOperational(const process::ExecutionContext& c) override {
        stage("preparePreOp", c);
        // Stays pending whatever stage() returns; this method never reports done.
        return Status::kPending;
    }
    // Pending in its first run, done in its second (or never, held in "preOp").
    Status preOperational(const process::ExecutionContext& c) override {
        if (holdIn_ == "preOp") {
            // Only the first held run is logged, so that repeated calls do not fill the log.
            if (preOpRuns_++ == 0) stage("preOp", c);
            return Status::kPending;
        }
        stage("preOp", c);
        // Counts before comparing: the first run gives 1 and is pending, the second gives 2 and is
        // done.
        return ++preOpRuns_ < 2 ? Status::kPending : Status::kDone;
    }
    void finishPreOperational(const process::ExecutionContext& c) override { stage("finishPreOp", c); }
    void operational(const process::ExecutionContext& c) override { stage("op", c); }
    Status preparePostOperational(const process::ExecutionContext& c) override { return stage("preparePostOp", c); }
    Status prepareShutdown(const process::ExecutionContext& c) override { return stage("prepareShutdown", c); }
    void finishShutdown(const process::ExecutionContext& c) override { stage("finishShutdown", c); }

private:
    // Returns kDone so that stages finished in one call can pass the result straight on. The
    // number after "@" is the scheduled time in ticks of its clock since the epoch.
    Status stage(const char* name, const process::ExecutionContext& c) {
        log(fmt::format("{} {} @{}", name, tag_, c.scheduledTime().time_since_epoch().count()));
        return Status::kDone;
    }

    // References, not copies: the task is built together with its node, when both strings are
    // still empty, and sees the values that loadConfig stores later.
    const std::string& tag_;
    const std::string& holdIn_;
    int preOpRuns_ = 0;
};

constexpr process::Task::Role kCycleRole{Uuid::fromRawData({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}), "cycle"};

// Declared ahead because createChildElement needs both class objects, while their definitions need
// Node to be complete.
class Node;
extern const Element::ConcreteClass<Node> nodeClass;
extern const Element::ConcreteClass<Leaf> leafClass;

class Node final : public TestElement, public utils::EnableSharedFromThis<Node> {
public:
    // Nodes may hold further nodes, so a model can nest to any depth. Any other class gives an
    // empty pointer.
    std::shared_ptr<Element> createChildElement(const Class& c, ElementFactory& factory) override {
        if (c == nodeClass) return nodeClass.create(factory);
        if (c == leafClass) return leafClass.create(factory);
        return {};
    }
    bool forEachTask(const model::ForEachTaskFunction& f) override {
        // The cast makes the alias one to the Task base, not to CycleTask. The callback's result
        // is returned as it is, since there is only one task.
        return f(kCycleRole, aliasFromThis(static_cast<process::Task&>(task_)));
    }

private:
    // tag_ and holdIn_ belong to the base class and so exist before this member is built from
    // them.
    CycleTask task_{tag_, holdIn_};
};

// constinit has the compiler reject an initialiser that would need to run at load time, so both
// class objects are ready before testSkillClass uses them.
constinit const Element::ConcreteClass<Node> nodeClass{
    "Node", Uuid::fromRawData({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), "a node"};
constinit const Element::ConcreteClass<Leaf> leafClass{
    "Leaf", Uuid::fromRawData({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}), "a leaf"};

class TestSkill final : public skill::Skill {
public:
    std::shared_ptr<Element> createElement(const Element::Class& c, ElementFactory& factory) override {
        // Only nodes can stand at the top level; a leaf gets an empty pointer here and can be
        // created only below a node.
        if (c == nodeClass) return nodeClass.create(factory);
        return {};
    }
};

// Lists the leaf class too, although createElement above refuses it, because nodes create leaves
// as children.
skill::Skill::ConcreteClass<TestSkill> testSkillClass{
    "Test", Uuid::fromRawData({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), {nodeClass, leafClass}};

}  // namespace

// The log, for the tests that load this library.
extern "C" std::vector<std::string>* queltoTestSkillLog() { return &callLog; }
