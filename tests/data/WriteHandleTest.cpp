/*
 * Checks that a write handle passes each value to the dispatcher it holds, and that failures come
 * back as error codes of one category. A handle is built either from an error, which it then
 * returns for each write, or from a dispatcher, whose virtual overloads receive the value after
 * widening. The test dispatchers store what they receive behind a shared pointer, because the
 * handle owns its own dispatcher object and the test needs a view from outside. Further tests
 * cover copies, swaps and a dispatcher that refers weakly to its target.
 */
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <variant>

#include "quelto/data/WriteHandle.hpp"

namespace quelto::data {
namespace {

using Error = WriteHandle::Error;
using namespace detail::writeHandle;

// Builds a code from a bare number, so the tests can also ask for values that have no enumerator
// in the table below.
std::error_code code(int value) { return {value, WriteHandle::errorCategory()}; }

TEST(WriteErrorTest, EveryCodeHasItsMessageInTheCategory) {
    const struct {
        Error error;
        int value;
        const char* message;
    } cases[] = {
        {Error::kNotWritable, 2, "the value cannot be written"},
        {Error::kTypeNotAccepted, 4, "the value's type is not accepted"},
        {Error::kOutOfRange, 5, "the value is out of range"},
        {Error::kInvalidNumber, 6, "the value is not finite, or not integral where an integer is needed"},
        {Error::kTargetGone, 7, "the written element no longer exists"},
    };
    for (const auto& c : cases) {
        // The enumerator converts implicitly to std::error_code; the checks that follow pin its
        // number, its category object and its text.
        const std::error_code e = c.error;
        EXPECT_EQ(e, code(c.value));
        EXPECT_EQ(&e.category(), &WriteHandle::errorCategory());
        EXPECT_EQ(e.message(), c.message);
    }
    // The number 3 is not in the table, and the category answers with a fallback text that
    // contains the number.
    EXPECT_EQ(code(3).message(), "unknown write error 3");
    EXPECT_FALSE(std::error_code()) << "success is a default error code";
}

// Every public write form of a handle.
const std::function<std::error_code(const WriteHandle&)> kEveryForm[] = {
    [](const WriteHandle& h) { return h.write(1.5); },
    [](const WriteHandle& h) { return h.write(1.5f); },
    [](const WriteHandle& h) { return h.write(std::uint64_t{1}); },
    [](const WriteHandle& h) { return h.write(std::int64_t{-1}); },
    [](const WriteHandle& h) { return h.write(true); },
    [](const WriteHandle& h) { return h.write("text"); },
    [](const WriteHandle& h) { return h.write(std::string("text")); },
    [](const WriteHandle& h) { return h.write(std::u16string_view(u"text")); },
    [](const WriteHandle& h) { return h.write(Image{{1, 2}}); },
    [](const WriteHandle& h) { return h.write(std::error_code()); },
    [](const WriteHandle& h) { return h.write(model::ElementCategory::kBus); },
    [](const WriteHandle& h) { return h.write(Quality::kGood); },
    [](const WriteHandle& h) { return h.write(utils::core::Uuid()); },
    [](const WriteHandle& h) { return h.write(kNever); },
    [](const WriteHandle& h) { return h.writeAny(std::any(3)); },
    [](const WriteHandle& h) {
        // The native form passes an address, so the variable has to live until the call returns.
        const int v = 3;
        return h.writeNative(&v);
    },
};

TEST(WriteErrorTest, ErrorHandleAnswersEveryWriteWithItsCode) {
    for (Error error : {Error::kNotWritable, Error::kTypeNotAccepted, Error::kOutOfRange, Error::kInvalidNumber,
                        Error::kTargetGone}) {
        const WriteHandle h(error);
        EXPECT_EQ(h.hardError(), std::error_code(error));
        // The error takes precedence over the value's type: numbers, text, images and the
        // type-erased forms get the same code.
        for (const auto& form : kEveryForm) EXPECT_EQ(form(h), std::error_code(error));
    }
}

// A dispatcher that takes the numeric forms and records what reached it; all
// else is the platform's default.
class Recorder final : public DispatcherBase {
public:
    using Written = std::variant<std::monostate, double, float, std::uint64_t, std::int64_t, bool, std::string>;
    // Copies of the dispatcher share this one slot, so the test sees a write whichever copy of the
    // handle made it.
    explicit Recorder(std::shared_ptr<Written> last) : last_(std::move(last)) {}

    using DispatcherBase::write;
    NativeType nativeType() const noexcept override { return NativeType::kSignedInteger; }
    int bitSize() const noexcept override { return 32; }
    const std::type_info& typeId() const noexcept override { return typeid(std::int32_t); }
    // The pointer carries no type, so the caller must pass the address of an object of the type
    // that typeId() reports, here a 32-bit integer. The value is recorded widened to 64 bits.
    std::error_code writeNative(NativeTag, const void* v) const noexcept override {
        return record(std::int64_t{*static_cast<const std::int32_t*>(v)});
    }
    // The cast selects the const overload; without it this function would call itself without end.
    std::error_code writeNative(NativeTag t, void* v) const noexcept override {
        return writeNative(t, static_cast<const void*>(v));
    }
    std::error_code writeAny(AnyTag, const std::any&) const noexcept override { return Error::kTypeNotAccepted; }
    std::error_code writeAny(AnyTag, std::any&&) const noexcept override { return Error::kTypeNotAccepted; }
    // Overriding some overloads of write hides the inherited ones from name lookup, which the
    // using-declaration above undoes. The overloads here keep the type they receive, so the
    // recorded alternative tells which of them ran.
    std::error_code write(Tag<double>, double v) const noexcept override { return record(v); }
    std::error_code write(Tag<float>, float v) const noexcept override { return record(v); }
    std::error_code write(Tag<std::uint64_t>, std::uint64_t v) const noexcept override { return record(v); }
    std::error_code write(Tag<std::int64_t>, std::int64_t v) const noexcept override { return record(v); }
    std::error_code write(Tag<bool>, bool v) const noexcept override { return record(v); }

private:
    // The argument converts to the variant alternative of its own type. The function can be const
    // because it changes the shared slot and not the dispatcher.
    std::error_code record(Written w) const noexcept {
        *last_ = std::move(w);
        return {};
    }
    std::shared_ptr<Written> last_;
};

// Also takes text, to show that rvalue strings reach the view overload.
class TextRecorder final : public DispatcherBase {
public:
    explicit TextRecorder(std::shared_ptr<std::string> last) : last_(std::move(last)) {}
    using DispatcherBase::write;
    NativeType nativeType() const noexcept override { return NativeType::kBool; }
    int bitSize() const noexcept override { return 0; }
    const std::type_info& typeId() const noexcept override { return typeid(std::string); }
    std::error_code writeNative(NativeTag, const void*) const noexcept override { return {}; }
    std::error_code writeNative(NativeTag, void*) const noexcept override { return {}; }
    std::error_code writeAny(AnyTag, const std::any&) const noexcept override { return {}; }
    std::error_code writeAny(AnyTag, std::any&&) const noexcept override { return {}; }
    std::error_code write(Tag<double>, double) const noexcept override { return {}; }
    std::error_code write(Tag<float>, float) const noexcept override { return {}; }
    std::error_code write(Tag<std::uint64_t>, std::uint64_t) const noexcept override { return {}; }
    std::error_code write(Tag<std::int64_t>, std::int64_t) const noexcept override { return {}; }
    std::error_code write(Tag<bool>, bool) const noexcept override { return {}; }
    // The view may refer to a temporary string, so the characters are copied into the shared
    // string before the call returns.
    std::error_code write(Tag<std::string_view>, std::string_view v) const noexcept override {
        *last_ = v;
        return {};
    }

private:
    std::shared_ptr<std::string> last_;
};

TEST(DispatcherTest, HandleRoutesEachNumericFormToItsWrite) {
    auto last = std::make_shared<Recorder::Written>();
    const WriteHandle h{Recorder(last)};
    const struct {
        std::function<std::error_code(const WriteHandle&)> write;
        Recorder::Written expected;
    } cases[] = {
        {[](const WriteHandle& h) { return h.write(2.5); }, 2.5},
        {[](const WriteHandle& h) { return h.write(2.5f); }, 2.5f},
        {[](const WriteHandle& h) { return h.write(std::int8_t{-3}); }, std::int64_t{-3}},
        {[](const WriteHandle& h) { return h.write(-3); }, std::int64_t{-3}},
        {[](const WriteHandle& h) { return h.write(std::uint16_t{65535}); }, std::uint64_t{65535}},
        {[](const WriteHandle& h) { return h.write(~0ULL); }, ~std::uint64_t{0}},
        {[](const WriteHandle& h) { return h.write(false); }, false},
        {[](const WriteHandle& h) {
             const std::int32_t v = -9;
             return h.writeNative(&v);
         },
         std::int64_t{-9}},
    };
    // Clearing the slot before each write keeps a value left by the previous case from passing for
    // a new one. Comparing variants compares the alternative as well as the value: 2.5f has to
    // arrive as a float, and an int8_t of -3 as an int64_t.
    for (const auto& c : cases) {
        *last = std::monostate();
        // An error code converts to false when it means success.
        EXPECT_FALSE(c.write(h));
        EXPECT_EQ(*last, c.expected);
    }
    EXPECT_EQ(h.nativeType(), NativeType::kSignedInteger);
    EXPECT_EQ(h.bitSize(), 32);
    EXPECT_EQ(h.typeId(), typeid(std::int32_t));
    EXPECT_FALSE(h.hardError());
}

TEST(DispatcherTest, PlatformDefaultsRefuseNonNumericValues) {
    auto last = std::make_shared<Recorder::Written>();
    const WriteHandle h{Recorder(last)};
    // The non-numeric forms of kEveryForm: all but the first five and the last.
    for (std::size_t i = 5; i + 2 < std::size(kEveryForm); ++i) {
        EXPECT_EQ(kEveryForm[i](h), std::error_code(Error::kTypeNotAccepted)) << "form " << i;
        // A default-constructed Written holds monostate, so equality means that no overload of
        // Recorder ran.
        EXPECT_EQ(*last, Recorder::Written()) << "form " << i << " reached the dispatcher";
    }
    auto text = std::make_shared<std::string>();
    const WriteHandle t{TextRecorder(text)};
    // The rvalue string ends up in the string_view overload, the one text form that TextRecorder
    // overrides.
    EXPECT_FALSE(t.write(std::string("moved text")));
    EXPECT_EQ(*text, "moved text");
    // No overload for UTF-8 text is overridden, so the inherited default refuses it although plain
    // text is accepted.
    EXPECT_EQ(t.write(std::u8string(u8"wide")), std::error_code(Error::kTypeNotAccepted));
}

TEST(DispatcherTest, CopiedMovedAndSwappedHandlesKeepTheirDispatcher) {
    auto last = std::make_shared<Recorder::Written>();
    WriteHandle a{Recorder(last)};
    WriteHandle b(Error::kTargetGone);
    WriteHandle copy(a);
    // After the swap a carries the error and b the recorder, while copy still has a recorder of
    // its own writing to the same slot.
    a.swap(b);
    EXPECT_EQ(a.write(1.0), std::error_code(Error::kTargetGone));
    EXPECT_FALSE(b.write(1.0));
    EXPECT_FALSE(copy.write(2.0));
    EXPECT_EQ(*last, Recorder::Written(2.0));
    // Move assignment replaces the error that a held with the recorder from copy, so writing 3.0
    // succeeds where writing 1.0 failed.
    a = std::move(copy);
    EXPECT_FALSE(a.write(3.0));
    EXPECT_EQ(*last, Recorder::Written(3.0));
}

// The shape a plug-in's dispatcher takes: a weak reference to the written
// object and a member-function pointer to its callback, held in place with a
// constant supervisor of the plug-in's own.
struct Target {
    int last = 0;
    void take(int v) { last = v; }
};

class CallbackDispatcher final : public DispatcherBase {
public:
    CallbackDispatcher(std::weak_ptr<Target> target, void (Target::*callback)(int)) noexcept
        : target_(std::move(target)), callback_(callback) {}
    using DispatcherBase::write;
    NativeType nativeType() const noexcept override { return NativeType::kSignedInteger; }
    int bitSize() const noexcept override { return 32; }
    const std::type_info& typeId() const noexcept override { return typeid(int); }
    std::error_code writeNative(NativeTag, const void* v) const noexcept override {
        // The pointer must refer to an int, matching typeId(); the value then takes the same path
        // as a 64-bit integer write.
        return call(*static_cast<const int*>(v));
    }
    std::error_code writeNative(NativeTag t, void* v) const noexcept override {
        return writeNative(t, static_cast<const void*>(v));
    }
    std::error_code writeAny(AnyTag, const std::any&) const noexcept override { return Error::kTypeNotAccepted; }
    std::error_code writeAny(AnyTag, std::any&&) const noexcept override { return Error::kTypeNotAccepted; }
    std::error_code write(Tag<double>, double) const noexcept override { return Error::kTypeNotAccepted; }
    std::error_code write(Tag<float>, float) const noexcept override { return Error::kTypeNotAccepted; }
    std::error_code write(Tag<std::uint64_t>, std::uint64_t) const noexcept override { return Error::kTypeNotAccepted; }
    std::error_code write(Tag<std::int64_t>, std::int64_t v) const noexcept override { return call(int(v)); }
    std::error_code write(Tag<bool>, bool) const noexcept override { return Error::kTypeNotAccepted; }

private:
    std::error_code call(int v) const noexcept {
        // Locking turns the weak reference into an owning one for the duration of the callback, so
        // the target cannot be destroyed halfway. If it is already gone, the write reports
        // kTargetGone and calls nothing.
        const auto target = target_.lock();
        if (!target) return Error::kTargetGone;
        ((*target).*callback_)(v);
        return {};
    }
    // Holding the target weakly lets a handle outlive it without keeping it alive.
    std::weak_ptr<Target> target_;
    void (Target::*callback_)(int);
};

// constinit makes the compiler reject the definition unless it is initialised at compile time, so
// the supervisor is ready before any dynamic initialisation runs.
constinit const WriteHandle::Supervisor<CallbackDispatcher> kCallbackSupervisor{};

TEST(DispatcherTest, AWeakReferenceAndMemberCallbackDispatcherIsHeldInPlace) {
    auto target = std::make_shared<Target>();
    // The arguments after the type tag construct the dispatcher inside the handle. The shared
    // pointer turns into a weak one there, which is why target stays the sole owner.
    const WriteHandle h(kCallbackSupervisor, std::in_place_type<CallbackDispatcher>, target, &Target::take);
    const WriteHandle copy(h);
    EXPECT_FALSE(copy.write(42));
    EXPECT_EQ(target->last, 42);
    // The dispatcher's address must fall between the start of the handle and the byte after its
    // end, which a heap-allocated dispatcher would not do.
    const auto* at = reinterpret_cast<const std::byte*>(&h.dispatcher());
    EXPECT_TRUE(at >= reinterpret_cast<const std::byte*>(&h) && at < reinterpret_cast<const std::byte*>(&h + 1))
        << "the dispatcher lives inside the handle";
    // This drops the last owner, so the next write finds the weak reference expired.
    target.reset();
    EXPECT_EQ(h.write(1), std::error_code(Error::kTargetGone));
}

}  // namespace
}  // namespace quelto::data
