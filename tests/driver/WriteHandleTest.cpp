/*
 * Checks how values written through write handles are converted, queued or refused. The Outputs
 * tests share one model with an output entry per data type; written() empties an entry's pending
 * cell, writes through a fresh handle and takes what arrived, so the result belongs to that write
 * alone. Tables of inputs and expected outcomes drive it, compared by same(). The last two tests
 * need no shared model: they check that handles do not keep their target alive and that exceptions
 * thrown by a write callback come back as error codes.
 */
#include "HandleModels.hpp"

#include "DataHandler.hpp"
#include "Entry.hpp"

#include <quelto/data/ReadHandle.hpp>
#include <quelto/data/WriteHandle.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
namespace data = quelto::data;
using data::WriteHandle;
using ethercat::test::entry;
using ethercat::test::lineWith;
using ethercat::test::loadModel;
using quelto::model::Attribute;

namespace {

using Form = std::variant<double, float, std::int64_t, std::uint64_t, bool>;

// What a write gives: a refusal code, or the value it left pending.
struct Refused {
    int code;
};
using Outcome = std::variant<Refused, data::Value>;

// These four fix which alternative of data::Value is expected. Variants compare the alternative
// first, so U(5) does not equal I(5), and a value queued with the wrong signedness fails.
Outcome I(std::int64_t v) { return data::Value(v); }
Outcome U(std::uint64_t v) { return data::Value(v); }
Outcome F(double v) { return data::Value(v); }
Outcome B(bool v) { return data::Value(v); }

// Writes are asked for by the value role; access and data type play no part.
constexpr Attribute kValueAttribute{Attribute::kValue, Attribute::Access::kReadWrite, quelto::data::DataType::kInteger};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFloatMax = std::numeric_limits<float>::max();
// An exact power of two at compile time: p2(3) is 2 * 2 * 2 * 1 = 8 and p2(-1) is 1 / 2 = 0.5.
// Doubling and halving lose no bits in this range, so the limits in the tables are exact.
constexpr double p2(int n) { return n < 0 ? 1.0 / p2(-n) : n == 0 ? 1.0 : 2.0 * p2(n - 1); }

std::string text(const Form& form)
{
    // The type name is printed too, since a bool, an integer and a double can show the same
    // digits.
    return std::visit([](auto v) { return fmt::format("{} {}", typeid(v).name(), v); }, form);
}

std::string text(const Outcome& outcome)
{
    if (const auto* r = std::get_if<Refused>(&outcome)) {
        return fmt::format("refused {}", r->code);
    }
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<V>) {
                return fmt::format("queued {} {}", typeid(v).name(), v);
            } else {
                return "queued (other)";
            }
        },
        std::get<data::Value>(outcome));
}

// Stricter and looser than ==: two NaNs count as equal, while 0.0 and -0.0 differ, so a lost sign
// is noticed. A refusal matches only a refusal with the same code.
bool same(const Outcome& a, const Outcome& b)
{
    const auto* ra = std::get_if<Refused>(&a);
    const auto* rb = std::get_if<Refused>(&b);
    if (ra || rb) {
        return ra && rb && ra->code == rb->code;
    }
    const auto& va = std::get<data::Value>(a);
    const auto& vb = std::get<data::Value>(b);
    if (std::holds_alternative<double>(va) && std::holds_alternative<double>(vb)) {
        const double x = std::get<double>(va);
        const double y = std::get<double>(vb);
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    return va == vb;
}

// An output entry of each data type used below (and one input entry), on one device.
class Outputs : public ::testing::Test {
protected:
    // The order matters only for the count: SetUpTestSuite adds the input entry right after these,
    // and input() finds it at index std::size(kDataTypes), here 17.
    static constexpr const char* kDataTypes[] = {"BOOLEAN", "BIT1", "BIT5", "BIT7", "BYTE", "UNSIGNED8", "INTEGER8",
        "INTEGER16", "UNSIGNED16", "INTEGER24", "INTEGER32", "UNSIGNED32", "UNSIGNED56", "INTEGER64", "UNSIGNED64",
        "REAL32", "REAL64"};

    static void SetUpTestSuite()
    {
        std::string entries;
        for (const char* dataType : kDataTypes) {
            entries += entry(dataType, "output") + ", ";
        }
        // The last entry has no separator behind it, because JSON allows no trailing comma.
        entries += entry("INTEGER16", "input", "0x6000");
        // The suite owns the model through a raw pointer from here until TearDownTestSuite deletes
        // it, so one model serves all its tests and pending values would carry over between them.
        model = loadModel(lineWith(entries)).release();
    }
    static void TearDownTestSuite()
    {
        delete model;
        model = nullptr;
    }

    static ethercat::Entry& output(std::string_view dataType)
    {
        // The loop has no end of its own, so dataType must be one of kDataTypes. The direction is
        // compared too because INTEGER16 exists both as output and as input.
        for (std::size_t i = 0;; ++i) {
            auto& entry = model->nth<ethercat::Entry>(i);
            if (entry.dataType == dataType && entry.direction == ethercat::Entry::Direction::Output) {
                return entry;
            }
        }
    }
    static ethercat::Entry& input() { return model->nth<ethercat::Entry>(std::size(kDataTypes)); }

    static WriteHandle valueHandle(ethercat::Entry& entry)
    {
        auto handle = entry.makeWriteHandle(kValueAttribute);
        EXPECT_TRUE(handle.has_value()) << entry.dataType;
        // Without a handle the failure is already recorded; a handle that refuses writes lets the
        // test go on instead of dereferencing an empty optional.
        return handle ? *handle : WriteHandle(WriteHandle::Error::kNotWritable);
    }

    // Empties the entry's pending cell; the value it held, if any.
    static std::optional<data::Value> takePending(ethercat::Entry& entry)
    {
        // visitValueKind turns the data type's name into the template arguments T and N, which are
        // needed to reach the typed handler. The reference cast throws std::bad_cast if the
        // entry's handler is of another kind, so a mismatch cannot pass as an empty cell.
        return ethercat::visitValueKind(*ethercat::findValueKind(entry.dataType),
            [&]<typename T, unsigned N>(ethercat::ValueKind<T, N>) -> std::optional<data::Value> {
                auto& handler = dynamic_cast<ethercat::BasicDataHandler<T, N>&>(*entry.handler);
                T value;
                if (!handler.pendingOutput.take(value)) {
                    return std::nullopt;
                }
                // Widens the native value to the form the tables use: an int8_t of 127 comes back
                // as an int64_t of 127.
                return data::detail::readHandle::toValue(value);
            });
    }

    // Writes through a new handle and takes what reached the pending cell.
    template <typename Write>
    static Outcome written(std::string_view dataType, Write&& write)
    {
        auto& entry = output(dataType);
        // Drops what an earlier write may have left, so the value taken after the write can only
        // come from it.
        takePending(entry);
        const std::error_code result = write(valueHandle(entry));
        const auto pending = takePending(entry);
        if (result) {
            // Error categories are compared by identity, so the address shows that the refusal is
            // one of WriteHandle's own codes.
            EXPECT_EQ(&result.category(), &WriteHandle::errorCategory()) << result.message();
            EXPECT_FALSE(pending.has_value()) << "a refused write queued a value";
            return Refused{result.value()};
        }
        if (!pending) {
            ADD_FAILURE() << "an accepted write queued nothing";
            // Code 0 appears in none of the tables, so this outcome cannot match an expected one.
            return Refused{0};
        }
        return *pending;
    }

    static inline ethercat::test::ModelTree* model = nullptr;
};

TEST_F(Outputs, NumericFormsConvertToTheValueTypeOrAreRefused)
{
    // Plain numbers instead of the enum's names, so a change of the codes' values fails here too.
    constexpr int kOutOfRange = 5;
    constexpr int kInvalid = 6;
    // Several cases sit where two rules meet. 300.5 for UNSIGNED8 is both fractional and above
    // 255, and code 6 shows that the fraction is tested first. The largest int64_t rounds up to
    // 2^63 as a double, so a plain comparison with it would let 2^63 through; that case must give
    // 5. For UNSIGNED64, 2^64 - 2048 is the largest double below 2^64 and must still be accepted.
    const struct {
        // The data type sets the limits only through its value type. INTEGER24 is held in 32 bits,
        // so 2^23 is accepted although 24 signed bits end at 2^23 - 1, and only 2^31 is refused.
        // BIT5 is held in a uint8_t, so 255 passes and 256 does not.
        const char* dataType;
        // The alternative held here chooses the overload of write, so the literal's type is part
        // of the case: 127.0 goes in as a double and std::int64_t{-1} as a signed integer.
        Form form;
        // Expected floats show the rounding. 2^24 + 1 lies halfway between two floats and goes to
        // the even one, 2^24. Near 2^60 floats are 2^37 apart, so 2^60 + 2^36 + 1 is just above
        // the middle and rounds up. A double there has steps of 2^8 and would lose the 1, leaving
        // a tie that goes down to 2^60.
        Outcome expected;
    } cases[] = {
        // Integers from floating point: not finite or fractional first, then the range of T.
        {"INTEGER8", 127.0, I(127)},
        {"INTEGER8", 128.0, Refused{kOutOfRange}},
        {"INTEGER8", -128.0, I(-128)},
        {"INTEGER8", -129.0, Refused{kOutOfRange}},
        {"INTEGER16", 1.5, Refused{kInvalid}},
        {"UNSIGNED8", 300.5, Refused{kInvalid}},
        {"UNSIGNED8", 256.0, Refused{kOutOfRange}},
        {"UNSIGNED8", -1.0, Refused{kOutOfRange}},
        {"UNSIGNED8", kNaN, Refused{kInvalid}},
        {"UNSIGNED8", kInf, Refused{kInvalid}},
        {"UNSIGNED8", -kInf, Refused{kInvalid}},
        {"BYTE", -0.0, U(0)},
        {"INTEGER32", static_cast<float>(p2(31)), Refused{kOutOfRange}},
        {"INTEGER32", 2147483647.0, I(2147483647)},
        {"INTEGER32", static_cast<float>(-p2(31)), I(-2147483648LL)},
        {"INTEGER32", -2147483649.0, Refused{kOutOfRange}},
        {"UNSIGNED32", static_cast<float>(p2(32)), Refused{kOutOfRange}},
        {"UNSIGNED32", 4294967295.0, U(4294967295u)},
        {"INTEGER64", p2(63), Refused{kOutOfRange}},
        {"INTEGER64", -p2(63), I(std::numeric_limits<std::int64_t>::min())},
        {"INTEGER64", static_cast<float>(p2(62)), I(std::int64_t{1} << 62)},
        {"UNSIGNED64", p2(64), Refused{kOutOfRange}},
        {"UNSIGNED64", p2(64) - 2048.0, U(18446744073709549568u)},
        {"UNSIGNED64", static_cast<float>(p2(64)), Refused{kOutOfRange}},
        {"INTEGER16", static_cast<float>(kNaN), Refused{kInvalid}},
        // Integers from integers: the range of T, not of the data type's bit count.
        {"INTEGER64", std::uint64_t{1} << 63, Refused{kOutOfRange}},
        {"INTEGER64", std::uint64_t{(std::uint64_t{1} << 63) - 1}, I(std::numeric_limits<std::int64_t>::max())},
        {"UNSIGNED64", std::int64_t{-1}, Refused{kOutOfRange}},
        {"UNSIGNED64", std::numeric_limits<std::uint64_t>::max(), U(std::numeric_limits<std::uint64_t>::max())},
        {"UNSIGNED16", std::int64_t{-1}, Refused{kOutOfRange}},
        {"UNSIGNED16", std::uint64_t{65535}, U(65535)},
        {"UNSIGNED16", std::int64_t{65535}, U(65535)},
        {"UNSIGNED16", std::uint64_t{65536}, Refused{kOutOfRange}},
        {"INTEGER8", std::int64_t{-128}, I(-128)},
        {"INTEGER8", std::uint64_t{128}, Refused{kOutOfRange}},
        {"INTEGER24", std::int64_t{1} << 23, I(std::int64_t{1} << 23)},
        {"INTEGER24", std::int64_t{1} << 31, Refused{kOutOfRange}},
        {"BIT5", std::int64_t{255}, U(255)},
        {"BIT5", std::int64_t{256}, Refused{kOutOfRange}},
        {"UNSIGNED56", std::numeric_limits<std::uint64_t>::max(), U(std::numeric_limits<std::uint64_t>::max())},
        {"INTEGER64", true, I(1)},
        {"UNSIGNED8", false, U(0)},
        // bool: not finite refused, otherwise whether the value is non-zero.
        {"BOOLEAN", -0.0, B(false)},
        {"BOOLEAN", 0.5, B(true)},
        {"BOOLEAN", kNaN, Refused{kInvalid}},
        {"BIT1", -kInf, Refused{kInvalid}},
        {"BOOLEAN", std::int64_t{-1}, B(true)},
        {"BOOLEAN", std::uint64_t{0}, B(false)},
        {"BIT1", true, B(true)},
        // float: the nearest float, one rounding; beyond the largest float refused.
        {"REAL32", 1e39, Refused{kOutOfRange}},
        {"REAL32", -1e39, Refused{kOutOfRange}},
        {"REAL32", 3.4028234663852886e38, F(kFloatMax)},
        {"REAL32", kInf, F(kInf)},
        {"REAL32", -kInf, F(-kInf)},
        {"REAL32", kNaN, F(kNaN)},
        {"REAL32", -0.0, F(-0.0)},
        {"REAL32", 0.1, F(static_cast<float>(0.1))},
        {"REAL32", static_cast<float>(kNaN), F(kNaN)},
        {"REAL32", (std::int64_t{1} << 24) + 1, F(p2(24))},
        // Through a double this would round twice, to 2^60.
        {"REAL32", (std::int64_t{1} << 60) + (std::int64_t{1} << 36) + 1, F(p2(60) + p2(37))},
        {"REAL32", std::numeric_limits<std::uint64_t>::max(), F(p2(64))},
        {"REAL32", true, F(1.0)},
        // double: floats widen exactly, integers round to nearest.
        {"REAL64", static_cast<float>(0.1), F(static_cast<double>(static_cast<float>(0.1)))},
        {"REAL64", static_cast<float>(-kInf), F(-kInf)},
        {"REAL64", kNaN, F(kNaN)},
        {"REAL64", (std::int64_t{1} << 53) + 1, F(p2(53))},
        {"REAL64", std::numeric_limits<std::uint64_t>::max(), F(p2(64))},
        {"REAL64", true, F(1.0)},
        {"REAL64", false, F(0.0)},
    };
    for (const auto& c : cases) {
        const Outcome outcome = written(c.dataType, [&](const WriteHandle& handle) {
            // visit hands each value over in its own type, so no conversion happens before write
            // sees it.
            return std::visit([&](auto v) { return handle.write(v); }, c.form);
        });
        EXPECT_TRUE(same(outcome, c.expected))
            << c.dataType << " written with " << text(c.form) << ": " << text(outcome) << ", expected "
            << text(c.expected);
    }
}

TEST_F(Outputs, TypeErasedAndNativeValues)
{
    // An any is matched by its exact type. An int32_t of 5 is refused with 4 for INTEGER64
    // although it would fit, while an int8_t is accepted for INTEGER8 because it is that entry's
    // value type. The wide forms are converted under the same rules as in write: 1.5 gives 6 for
    // INTEGER16, and 40000, above 32767, gives 5.
    const struct {
        const char* dataType;
        std::any value;
        Outcome expected;
    } cases[] = {
        {"INTEGER64", std::any(), Refused{4}},
        {"INTEGER64", std::any(std::int32_t{5}), Refused{4}},
        {"INTEGER16", std::any(std::string("5")), Refused{4}},
        {"INTEGER16", std::any(1.5), Refused{6}},
        {"INTEGER16", std::any(std::uint64_t{40000}), Refused{5}},
        {"REAL64", std::any(true), F(1.0)},
        {"REAL32", std::any(2.5f), F(2.5)},
        {"INTEGER8", std::any(std::int8_t{-7}), I(-7)},
        {"BIT7", std::any(std::uint8_t{200}), U(200)},
    };
    for (const auto& c : cases) {
        const Outcome outcome
            = written(c.dataType, [&](const WriteHandle& handle) { return handle.writeAny(c.value); });
        EXPECT_TRUE(same(outcome, c.expected))
            << c.dataType << " with " << c.value.type().name() << ": " << text(outcome);
    }

    // A native value reaches the cell unconverted, whatever the data type's bit count.
    EXPECT_TRUE(same(written("BIT5",
                         [](const WriteHandle& handle) {
                             // The pointee must have the entry's value type, uint8_t for BIT5. 255
                             // needs eight bits, more than the five of the data type, and still
                             // arrives whole.
                             const std::uint8_t v = 255;
                             return handle.writeNative(&v);
                         }),
        U(255)));
}

TEST_F(Outputs, HandlesAnswerTheValueType)
{
    const struct {
        const char* dataType;
        data::NativeType nativeType;
        // The width of the value type, not of the data type: 32 for INTEGER24, 64 for UNSIGNED56
        // and 8 for BIT7. bool is the exception, with 1.
        int bitSize;
        // std::type_info cannot be copied; the objects typeid refers to live until the program
        // ends, so a reference is enough.
        const std::type_info& type;
    } cases[] = {
        {"BIT1", data::NativeType::kBool, 1, typeid(bool)},
        {"BIT7", data::NativeType::kUnsignedInteger, 8, typeid(std::uint8_t)},
        {"INTEGER24", data::NativeType::kSignedInteger, 32, typeid(std::int32_t)},
        {"UNSIGNED56", data::NativeType::kUnsignedInteger, 64, typeid(std::uint64_t)},
        {"REAL32", data::NativeType::kFloatingPoint, 32, typeid(float)},
        {"REAL64", data::NativeType::kFloatingPoint, 64, typeid(double)},
    };
    for (const auto& c : cases) {
        const WriteHandle handle = valueHandle(output(c.dataType));
        EXPECT_EQ(handle.nativeType(), c.nativeType) << c.dataType;
        EXPECT_EQ(handle.bitSize(), c.bitSize) << c.dataType;
        EXPECT_EQ(handle.typeId(), c.type) << c.dataType;
        EXPECT_FALSE(handle.hardError()) << c.dataType;
    }
}

TEST_F(Outputs, NonNumericValuesGetThePlatformsAnswer)
{
    auto& entry = output("INTEGER32");
    const WriteHandle handle = valueHandle(entry);
    takePending(entry);
    // The five writes run while the list is built, before the first comparison, so the single look
    // at the cell after the loop covers them all. The string literal matters because a pointer
    // converts to bool implicitly; it must be refused, not written as true.
    for (const std::error_code result : {handle.write("12"), handle.write(std::string("12")),
             handle.write(quelto::TimePoint{}), handle.write(quelto::utils::core::Uuid{}),
             handle.write(data::Quality::kGood)}) {
        EXPECT_EQ(result, data::make_error_code(WriteHandle::Error::kTypeNotAccepted));
    }
    EXPECT_FALSE(takePending(entry).has_value());
}

TEST_F(Outputs, ARefusedWriteLeavesTheAcceptedValuePending)
{
    auto& entry = output("INTEGER8");
    const WriteHandle handle = valueHandle(entry);
    takePending(entry);
    // An error_code converts to false when there is no error, so EXPECT_FALSE means the write was
    // accepted.
    EXPECT_FALSE(handle.write(std::int64_t{5}));
    EXPECT_FALSE(handle.write(std::int64_t{6}));
    EXPECT_EQ(handle.write(1000.0), data::make_error_code(WriteHandle::Error::kOutOfRange));
    // The cell holds one value: 6 replaced 5, and 1000.0, beyond the int8_t limit of 127, was
    // refused without touching it.
    EXPECT_EQ(takePending(entry), data::Value(std::int64_t{6}));
}

TEST_F(Outputs, OnlyTheValueOfAWritableEntryTakesWrites)
{
    // An input entry hands out no write handle at all.
    for (const Attribute* attribute : {&kValueAttribute, &Attribute::kChangeTime}) {
        // The two refusals differ: an input entry gives an empty optional, while an output entry's
        // time attributes below give a handle whose hardError is already set.
        EXPECT_FALSE(input().makeWriteHandle(*attribute).has_value()) << attribute->name();
    }
    // An output entry's other attributes give a handle that refuses every write.
    auto& entry = output("INTEGER16");
    for (const Attribute* attribute : {&Attribute::kChangeTime, &Attribute::kWriteTime, &Attribute::kUpdateTime}) {
        const auto handle = entry.makeWriteHandle(*attribute);
        ASSERT_TRUE(handle.has_value()) << attribute->name();
        const auto notWritable = data::make_error_code(WriteHandle::Error::kNotWritable);
        EXPECT_EQ(handle->hardError(), notWritable);
        EXPECT_EQ(handle->write(std::int64_t{1}), notWritable);
    }
    // The cell is not emptied first, so this also relies on the other tests leaving the shared
    // entry without a pending value.
    EXPECT_FALSE(takePending(entry).has_value());
}

TEST(WriteHandleLifetime, HandlesThatOutliveTheirEntryAnswerTargetGone)
{
    auto model = loadModel(lineWith(entry("UNSIGNED16", "output")));
    auto& entry = model->nth<ethercat::Entry>(0);
    // A weak pointer watches the entry without keeping it alive. The count taken next is the
    // baseline for finding a strong reference that a handle or a write kept.
    const std::weak_ptr<ethercat::Entry> alive = entry.weakFromThis();
    const auto strongBefore = alive.use_count();

    auto first = entry.makeWriteHandle(kValueAttribute);
    ASSERT_TRUE(first.has_value());
    const WriteHandle copy = *first;
    WriteHandle source = *first;
    const WriteHandle moved = std::move(source);
    // Starts as a handle that refuses writes, so the answer after the reset shows that assignment
    // replaced both its target and its error.
    WriteHandle assigned(WriteHandle::Error::kNotWritable);
    assigned = copy;
    EXPECT_FALSE(first->write(std::uint64_t{7}));
    EXPECT_FALSE(moved.write(std::uint64_t{7}));
    EXPECT_EQ(source.write(std::uint64_t{7}), data::make_error_code(WriteHandle::Error::kTargetGone))
        << "a moved-from handle keeps no reference";
    EXPECT_EQ(alive.use_count(), strongBefore) << "handles and writes hold no lasting reference";

    // Destroying the model must destroy the entry, although four handles to it still exist.
    model.reset();
    EXPECT_TRUE(alive.expired()) << "handles kept their entry alive";
    const auto gone = data::make_error_code(WriteHandle::Error::kTargetGone);
    for (const WriteHandle* handle : std::initializer_list<const WriteHandle*>{&*first, &copy, &moved, &assigned}) {
        // The values written here suit an UNSIGNED16 entry, so only the missing target can explain
        // the refusal.
        EXPECT_EQ(handle->write(std::uint64_t{7}), gone);
        EXPECT_EQ(handle->write(1.0), gone);
        EXPECT_EQ(handle->writeAny(std::any(std::uint16_t{1})), gone);
    }
}

// The callback's exceptions become codes; the strong reference is released on every path.
struct Thrower {
    void systemError(int) { throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy)); }
    void lengthError(int) { throw std::length_error("too long"); }
    void otherError(int) { throw std::runtime_error("failed"); }
    // An int is not a std::exception, so only a catch-all handler stops it.
    void notAnException(int) { throw 42; }
    void accept(int value) { last = value; }
    // Keeps the last accepted value; still 0 means the callback did not run.
    int last = 0;
};

TEST(WriteHandleDispatch, CallbackExceptionsBecomeCodes)
{
    using quelto::data::detail::writeHandle::makeWriteError;
    // A system_error keeps its own code, a length_error means the type is not accepted, and the
    // other two throws become kNotWritable. The empty code for accept is success.
    const struct {
        void (Thrower::*callback)(int);
        std::error_code expected;
    } cases[] = {
        {&Thrower::systemError, std::make_error_code(std::errc::device_or_resource_busy)},
        {&Thrower::lengthError, makeWriteError(WriteHandle::Error::kTypeNotAccepted)},
        {&Thrower::otherError, makeWriteError(WriteHandle::Error::kNotWritable)},
        {&Thrower::notAnException, makeWriteError(WriteHandle::Error::kNotWritable)},
        {&Thrower::accept, {}},
    };
    for (const auto& c : cases) {
        auto owner = std::make_shared<Thrower>();
        // The handle gets the target, the owner that decides whether the target still exists, and
        // the member function to call. The int64_t written below reaches it as an int.
        const WriteHandle handle = ethercat::callbackWriteHandle<int>(*owner, owner, c.callback);
        EXPECT_EQ(handle.write(std::int64_t{3}), c.expected);
        // The handle is still alive at this point, so a count of 1 shows both that it holds no
        // strong reference and that the one taken for the call was released, even when the
        // callback threw.
        EXPECT_EQ(owner.use_count(), 1);
    }

    Thrower orphan;
    // With an empty owner the target counts as gone although orphan itself still exists: the owner
    // decides, not the reference to the object.
    const WriteHandle ownerless
        = ethercat::callbackWriteHandle<int>(orphan, std::shared_ptr<Thrower>(), &Thrower::accept);
    EXPECT_EQ(ownerless.write(std::int64_t{3}), makeWriteError(WriteHandle::Error::kTargetGone));
    EXPECT_EQ(orphan.last, 0);
}

} // namespace
