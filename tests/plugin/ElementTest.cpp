/*
 * Checks what an element does when it overrides nothing, and what the same defaults give once an
 * element offers attributes, a task and a data point. Plain stands for the first case; Point
 * supplies two attributes and one task, which the default lookups find by walking its
 * enumerations. Point is built through ElementFactory where shared ownership matters, because its
 * references to itself and to its members depend on a shared owner. CountingResource sits under
 * the factory to show when memory is taken and when it is given back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <memory_resource>
#include <string>

#include "quelto/config/Context.hpp"
#include "quelto/data/ReadHandle.hpp"
#include "quelto/data/WriteHandle.hpp"
#include "quelto/skill/DataPoint.hpp"
#include "quelto/skill/Element.hpp"
#include "quelto/utils/DisableCopy.hpp"
#include "quelto/utils/EnableSharedFromThis.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace {

using quelto::model::Attribute;
using quelto::model::ElementCategory;
using quelto::skill::DataPoint;
using quelto::skill::Element;
using quelto::skill::ElementFactory;
using quelto::utils::core::Uuid;
namespace json = quelto::utils::json::decoder;

class Plain final : public Element {};

// Serves both as an element and as a data point, so that the defaults can be tested for telling
// the two apart. Its enumerations visit fixed entries, and the self-reference base lets it hand
// out its task without allocating one separately.
class Point final : public DataPoint,
                    public Element,
                    quelto::utils::DisableCopy,
                    public quelto::utils::EnableSharedFromThis<Point> {
public:
    explicit Point(int value) : value(value) {}
    const quelto::data::DataType& valueDataType() const override { return quelto::data::DataType::kInteger; }
    AccessMode accessMode() const override { return AccessMode::kReadWrite; }

    // Two attributes and one task, for the default lookups.
    bool forEachAttribute(const quelto::model::ForEachAttributeFunction& f) const override {
        // The visitor's true ends the walk: the || skips quality once the change time has been
        // accepted. The result is true when some call of the visitor returned true, and false when
        // both declined.
        return f(Attribute::nonOwning(Attribute::kChangeTime)) || f(Attribute::nonOwning(Attribute::kQuality));
    }
    bool forEachTask(const quelto::model::ForEachTaskFunction& f) override {
        // The task is a plain member, so the pointer handed out shares ownership of the whole
        // Point. Whoever keeps the task thereby keeps the element alive. For a Point without a
        // shared owner the pointer would be empty.
        return f(kRole, aliasFromThis<quelto::process::Task>(task));
    }

    static constexpr quelto::process::Task::Role kRole{Uuid::fromRawData({5}), "cycle"};
    int value;
    struct : quelto::process::Task {
    } task;
};

TEST(Element, DefaultsOfferNothingAndDoNothing) {
    Plain e;
    ElementFactory factory;
    quelto::config::Context context;
    static constinit Element::ConcreteClass<Plain> plainClass{"Plain", Uuid{}, ""};

    EXPECT_EQ(e.createChildElement(plainClass, factory), nullptr);
    // These visitors accept whatever they are given, so a single offered entry would make the
    // result true. False therefore shows that nothing was enumerated.
    EXPECT_FALSE(e.forEachAttribute([](auto&) { return true; }));
    EXPECT_FALSE(e.forEachEvent([](auto&) { return true; }));
    EXPECT_FALSE(e.forEachTask([](auto&, auto&) { return true; }));
    EXPECT_FALSE(e.makeReadHandle(Attribute::kQuality).has_value());
    EXPECT_FALSE(e.makeWriteHandle(Attribute::kQuality).has_value());
    EXPECT_EQ(e.resolveAttribute("quality"), nullptr);
    EXPECT_EQ(e.resolveEventByName("x"), nullptr);
    EXPECT_EQ(e.resolveTaskByName("cycle"), nullptr);
    EXPECT_EQ(e.category(), ElementCategory::kGeneric);
    EXPECT_FALSE(e.isAttributePending("x") || e.isAttributePending(Uuid{}) || e.isEventPending("x") ||
                 e.isEventPending(Uuid{}) || e.isTaskPending("x") || e.isTaskPending(Uuid{}) ||
                 e.isMetadataPending());
    // FAIL() returns from the enclosing function, which works here because the lambda returns
    // void. It would fire if a plain element were passed on as a data point.
    EXPECT_FALSE(e.doAsDataPoint([](DataPoint&) { FAIL(); }));
    EXPECT_NO_THROW(e.loadConfig(json::parse("{}").asObject(), context));
    // No result is checked from here on: the test passes if the default hooks return without
    // throwing.
    e.initSyntheticChild(e);
    e.realize(), e.postRealize(), e.prepare(), e.postPrepare(), e.preCleanup(), e.cleanup();
}

TEST(Element, DefaultConfigurationRejectsTheFirstMemberAtItsPlace) {
    Plain e;
    quelto::config::Context context;
    const json::Value doc = json::parse("{\n  \"colour\": 1, \"size\": 2}");
    try {
        e.loadConfig(doc.asObject(), context);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("colour"), std::string::npos) << what;
        EXPECT_NE(what.find("2:3"), std::string::npos) << what;
    }
}

TEST(Element, ADataPointIsRecognisedByTheDefaults) {
    ElementFactory factory;
    // Held as an Element from here on, so the category and the data point are reached through the
    // base class alone.
    std::shared_ptr<Element> e = factory.create<Point>(7);
    EXPECT_EQ(e->category(), ElementCategory::kDataPoint);
    int seen = 0;
    EXPECT_TRUE(e->doAsDataPoint([&](DataPoint& p) {
        EXPECT_EQ(p.accessMode(), DataPoint::AccessMode::kReadWrite);
        // The downcast is valid because the element was created as a Point just above.
        seen = static_cast<Point&>(p).value;
    }));
    EXPECT_EQ(seen, 7);
    EXPECT_TRUE(DataPoint::canWrite(DataPoint::AccessMode::kReadWrite));
    EXPECT_FALSE(DataPoint::canWrite(DataPoint::AccessMode::kRead));
}

TEST(Element, DefaultLookupsSearchTheElementsOwnEnumerations) {
    ElementFactory factory;
    auto point = factory.create<Point>(1);
    const Element& e = *point;
    // Compares addresses, not contents: Point wraps the static attributes without owning them, so
    // the lookup has to lead back to the same objects.
    EXPECT_EQ(e.resolveAttribute("quality").get(), &Attribute::kQuality);
    EXPECT_EQ(e.resolveAttribute(Attribute::kChangeTime.uuid()).get(), &Attribute::kChangeTime);
    EXPECT_EQ(e.resolveAttribute("Quality"), nullptr);
    EXPECT_EQ(e.resolveAttribute(Uuid::fromRawData({42})), nullptr);
    EXPECT_EQ(point->resolveTaskByName("cycle").get(), &point->task);
    EXPECT_EQ(point->resolveTaskByUuid(Point::kRole.uuid).get(), &point->task);
    EXPECT_EQ(point->resolveTaskByName("loop"), nullptr);
}

// Counts what the factory takes from its storage.
class CountingResource final : public std::pmr::memory_resource {
public:
    // The byte total grows and is not reduced on release, while live goes up and down with the
    // blocks still held.
    std::size_t allocated = 0, live = 0;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        allocated += bytes;
        ++live;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        --live;
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

TEST(ElementFactory, BuildsTheElementAndItsOwnershipRecordInOneAllocationOfItsStorage) {
    CountingResource storage;
    ElementFactory factory(storage);
    // Declared outside the block so that it outlives the element and can show what remains
    // afterwards.
    std::weak_ptr<Point> weak;
    {
        auto point = factory.create<Point>(3);
        EXPECT_EQ(storage.live, 1u);
        EXPECT_GE(storage.allocated, sizeof(Point));
        EXPECT_EQ(factory.created(), 1u);
        weak = point;

        // The element can hand out references to itself and its members from the start.
        EXPECT_EQ(point->sharedFromThis(), point);
        EXPECT_EQ(point->weakFromThis().lock(), point);
        std::shared_ptr<int> member = point->aliasFromThis(point->value);
        EXPECT_EQ(member.get(), &point->value);
        point.reset();
        EXPECT_FALSE(weak.expired()) << "a member reference keeps its element alive";
        EXPECT_EQ(*member, 3);
    }
    // The block's end dropped member, the last owner, so the Point is destroyed here although its
    // memory is still held.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(storage.live, 1u) << "a weak reference keeps the one allocation";
    weak.reset();
    EXPECT_EQ(storage.live, 0u);
}

TEST(EnableSharedFromThis, AnElementNotOwnedBySharedPointersHandsOutEmptyReferences) {
    // An object on the stack has no shared owner, so there is no ownership for the references to
    // join.
    Point point(1);
    EXPECT_EQ(point.sharedFromThis(), nullptr);
    EXPECT_TRUE(point.weakFromThis().expired());
    EXPECT_EQ(point.aliasFromThis(point.value), nullptr);
}

}  // namespace
