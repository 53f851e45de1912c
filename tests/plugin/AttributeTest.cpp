/*
 * Checks how attributes are built, compared and shared. An attribute is made either from a role,
 * which supplies its UUID, name and flags, or from a UUID and name of its own, and then its role
 * is null. Comparing two attributes looks at their whole content, while comparing an attribute
 * with a role asks just whether it was made from that role. The remaining tests cover the
 * predefined constants and the pointer that refers to them without owning them.
 */
#include <gtest/gtest.h>

#include <set>

#include "quelto/model/Attribute.hpp"

namespace {

using quelto::data::DataType;
using quelto::model::Attribute;
using quelto::utils::core::Uuid;
using Access = Attribute::Access;

constexpr Uuid kOwnUuid = Uuid::fromRawData({0x62, 0xf4});
constexpr Attribute kOwn{kOwnUuid, "interface", Access::kReadOnly, DataType::kString};
// The three value attributes share one role and differ in access or data type, so a comparison
// between them isolates a single field.
constexpr Attribute kValueRead{Attribute::kValue, Access::kReadOnly, DataType::kInteger};
constexpr Attribute kValueWrite{Attribute::kValue, Access::kReadWrite, DataType::kInteger};
constexpr Attribute kValueReal{Attribute::kValue, Access::kReadOnly, DataType::kFloatingPoint};
constexpr Attribute kErrorText{Attribute::kError, Access::kReadOnly, DataType::kString};

TEST(Attribute, ARoleGivesUuidNameAndFlags) {
    EXPECT_EQ(kValueWrite.uuid(), Attribute::kValue.uuid());
    EXPECT_EQ(kValueWrite.name(), Attribute::kValue.name());
    EXPECT_EQ(kValueWrite.flags(), Attribute::kValue.flags());
    EXPECT_EQ(kValueWrite.role(), Attribute::kValue.uuid());
    EXPECT_TRUE(kValueWrite.writable());
    EXPECT_TRUE(kOwn.role().isNull());
}

TEST(Attribute, EqualityNeedsEveryFieldRoleComparisonOnlyTheRole) {
    struct Case {
        const Attribute& a;
        const Attribute& b;
        bool equal;
    };
    // The pairs differ in access, in data type, in role and type together, in one capital letter
    // of the name, and in an additional last argument. The pair marked equal with a separately
    // built attribute shows that content counts and not the object's address.
    for (const auto& [a, b, equal] : {Case{kValueRead, kValueRead, true}, Case{kValueRead, kValueWrite, false},
                                      Case{kValueRead, kValueReal, false}, Case{kValueRead, kErrorText, false},
                                      Case{kOwn, Attribute{kOwnUuid, "interface", Access::kReadOnly, DataType::kString}, true},
                                      Case{kOwn, Attribute{kOwnUuid, "Interface", Access::kReadOnly, DataType::kString}, false},
                                      Case{kOwn, Attribute{kOwnUuid, "interface", Access::kReadOnly, DataType::kString, 1}, false}})
        EXPECT_EQ(a == b, equal) << a.name() << " / " << b.name();

    struct RoleCase {
        const Attribute& a;
        const Attribute::Role& role;
        bool plays;
    };
    // Access and data type have no say here: the three value attributes all match kValue, although
    // they are unequal to each other.
    for (const auto& [a, role, plays] :
         {RoleCase{kValueRead, Attribute::kValue, true}, RoleCase{kValueWrite, Attribute::kValue, true},
          RoleCase{kValueReal, Attribute::kValue, true}, RoleCase{kErrorText, Attribute::kValue, false},
          RoleCase{kErrorText, Attribute::kError, true}, RoleCase{Attribute::kChangeTime, Attribute::kValue, false},
          // an attribute of its own with the role's UUID and name still plays no role
          RoleCase{Attribute{Attribute::kValue.uuid(), "value", Access::kReadOnly, DataType::kInteger},
                   Attribute::kValue, false}})
        EXPECT_EQ(a == role, plays) << a.name() << " / " << role.name();
}

TEST(Attribute, ConstantsAreDistinctReadOnlyDefinitions) {
    std::set<std::string> uuids;
    std::set<std::string_view> names;
    // The sets drop duplicates, so a UUID or name used twice would leave them too small. Five
    // attributes and two roles give 7 UUIDs; the names of the five and kDataType give 6, as the
    // names of the roles are not collected.
    for (const Attribute* a : {&Attribute::kChangeTime, &Attribute::kWriteTime, &Attribute::kUpdateTime,
                               &Attribute::kDeviceState, &Attribute::kQuality}) {
        EXPECT_EQ(a->access(), Access::kReadOnly);
        uuids.insert(std::string(a->uuid().toString().view()));
        names.insert(a->name());
    }
    uuids.insert(std::string(Attribute::kValue.uuid().toString().view()));
    uuids.insert(std::string(Attribute::kError.uuid().toString().view()));
    names.insert(Attribute::kDataType);
    EXPECT_EQ(uuids.size(), 7u);
    EXPECT_EQ(names.size(), 6u);
}

TEST(Attribute, NonOwningPointerGivesTheStaticDefinition) {
    auto p = Attribute::nonOwning(Attribute::kQuality);
    EXPECT_EQ(p.get(), &Attribute::kQuality);
    // A count of 0 with a non-null pointer means that there is no owner behind it, so letting the
    // pointer go does not delete the static object.
    EXPECT_EQ(p.use_count(), 0);
}

}  // namespace
