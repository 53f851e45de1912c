/*
 * Checks that a variant holding objects of one class hierarchy constructs, copies, moves, swaps
 * and destroys them correctly. The helper classes tell their state through id(), and a counter of
 * live objects in their common base exposes leaks and double destruction. Each test builds
 * variants, most of them through small() and large(), acts on them and reads id() back; the
 * fixture compares the counter with zero once the locals of the test body are gone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "quelto/utils/tools/PolymorphicVariant.hpp"

namespace quelto::utils::tools {
namespace {

struct Base {
    // Constructors, the copying one included, add one and the destructor subtracts one, so
    // balanced lifetimes end at zero. Assignment leaves the count alone.
    static inline int live = 0;
    Base() noexcept { ++live; }
    Base(const Base&) noexcept { ++live; }
    Base& operator=(const Base&) = default;
    virtual ~Base() { --live; }
    virtual int id() const = 0;
};

struct Error final : Base {
    int id() const override { return 0; }
};

struct Pattern final : Base {
    int id() const override { return -1; }
    long payload[4] = {};
};

struct Small final : Base {
    explicit Small(int n) : n(n) {}
    Small(const Small& o) : Base(o), n(o.n) {
        // The throw comes after Base is built, so Base's destructor still runs and the live count
        // stays balanced.
        if (o.n == kThrowsOnCopy) throw std::runtime_error("copy failed");
    }
    // Base(o) runs the counting copy constructor for the new object; the source stays alive and
    // counted, marked with kMovedFrom.
    Small(Small&& o) noexcept : Base(o), n(std::exchange(o.n, kMovedFrom)) {}
    Small& operator=(const Small&) = default;
    Small& operator=(Small&& o) noexcept {
        n = std::exchange(o.n, kMovedFrom);
        return *this;
    }
    int id() const override { return n; }
    static constexpr int kThrowsOnCopy = 99;
    static constexpr int kMovedFrom = -7;
    int n;
};

struct Large final : Base {
    explicit Large(int n) : n(n) {}
    int id() const override { return 1000 + n; }
    int n;
    long fill[3] = {};
};

using Variant = PolymorphicVariant<Base, Error, Pattern>;

// A supervisor of the caller's own, as a plug-in keeps one per held class.
constexpr Variant::ConcreteSupervisor<Small> kSmallSupervisor{};

Variant small(int n) { return Variant(kSmallSupervisor, std::in_place_type<Small>, n); }
Variant large(int n) { return Variant(std::in_place_type<Large>, n); }

class PolymorphicVariantTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(Base::live, 0) << "an object was leaked or destroyed twice"; }
};

TEST_F(PolymorphicVariantTest, DefaultHoldsTheErrorObject) {
    Variant v;
    EXPECT_EQ(v->id(), 0);
    EXPECT_EQ(&v.currentSupervisor(), &Variant::supervisor<Error>());
    EXPECT_TRUE(v.currentSupervisor().holdsObject());
}

TEST_F(PolymorphicVariantTest, CopyMoveAndAssignKeepTheHeldObject) {
    Variant a = small(1);
    Variant copy(a);
    EXPECT_EQ(copy->id(), 1);
    EXPECT_EQ(&copy.currentSupervisor(), &kSmallSupervisor);
    Variant moved(std::move(copy));
    EXPECT_EQ(moved->id(), 1);
    EXPECT_EQ(copy->id(), Small::kMovedFrom) << "the source keeps a moved-from object";

    Variant b = large(2);
    b = a;  // another class: replaced
    EXPECT_EQ(b->id(), 1);
    b = small(3);  // same class: assigned
    EXPECT_EQ(b->id(), 3);
    b = large(4);
    EXPECT_EQ(b->id(), 1004);
    b = Variant();
    EXPECT_EQ(b->id(), 0);
    const Variant& self = b;
    // Self-assignment must leave the held object alive and its value unchanged.
    b = self;
    EXPECT_EQ(b->id(), 0);
}

TEST_F(PolymorphicVariantTest, SwapExchangesTheHeldObjects) {
    struct Case {
        Variant (*left)();
        Variant (*right)();
        int leftId, rightId;
    } cases[] = {
        {[] { return small(1); }, [] { return small(2); }, 1, 2},
        {[] { return small(1); }, [] { return large(2); }, 1, 1002},
        {[] { return Variant(); }, [] { return large(5); }, 0, 1005},
    };
    for (const Case& c : cases) {
        Variant a = c.left(), b = c.right();
        swap(a, b);
        EXPECT_EQ(a->id(), c.rightId);
        EXPECT_EQ(b->id(), c.leftId);
        a.swap(a);
        EXPECT_EQ(a->id(), c.rightId);
    }
}

TEST_F(PolymorphicVariantTest, ThrowingCopyLeavesTheTargetAsItWas) {
    Variant source = small(Small::kThrowsOnCopy);
    Variant target = large(1);
    // The target holds a Large, so the assignment has to change class while the copy of Small
    // throws; the id 1001 below shows that the old object survived.
    EXPECT_THROW(target = source, std::runtime_error);
    EXPECT_EQ(target->id(), 1001);
    EXPECT_THROW(Variant{source}, std::runtime_error);
}

}  // namespace
}  // namespace quelto::utils::tools
