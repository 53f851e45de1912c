/*
 * Passes a client's value to one dispatcher by the form the value has, and hands back that
 * dispatcher's std::error_code. An overload of WriteHandle::write picks the form: it widens
 * integers to 64 bits, turns most strings into views, and adds a type tag that selects the
 * matching virtual. Values whose type is known only at run time go through writeNative or writeAny
 * instead. ErrorDispatcher refuses whatever it is given, so a handle without a target is called in
 * the same way as a working one. Error codes turn into std::error_code through make_error_code and
 * the trait at the end.
 */
#pragma once

// Write handles: how a platform client sets an attribute's value. A handle
// holds one dispatcher in place; the dispatcher answers each form of value.
// Writes never throw: every outcome is a std::error_code, success a default one.

#include <any>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "quelto/Time.hpp"
#include "quelto/data/Image.hpp"
#include "quelto/data/NativeType.hpp"
#include "quelto/data/Quality.hpp"
#include "quelto/model/ElementCategory.hpp"
#include "quelto/utils/core/Uuid.hpp"
#include "quelto/utils/tools/PolymorphicVariant.hpp"

namespace quelto::data {

namespace detail::writeHandle {

// Names the form of a value in the call itself, so that overload resolution needs no guess.
// Without it a plain 5 would convert equally well to double, float, bool and both 64-bit integers,
// and the call would be ambiguous; with Tag<std::int64_t> one overload fits.
template <class T>
using Tag = std::in_place_type_t<T>;
// The leading argument of writeNative and writeAny.
using NativeTag = std::in_place_t;
using AnyTag = std::in_place_t;

// The interface behind a handle. Every write is const, because it changes the target and not the
// dispatcher, and noexcept, so an exception that leaves an override ends the program through
// std::terminate. An implementation has to catch what it calls and turn it into an error code.
class AbstractDispatcher {
public:
    virtual ~AbstractDispatcher() = default;

    // Describes the target to the caller before a write. ErrorDispatcher has to answer too, so a
    // value here does not prove that writes can succeed; hardError() tells that.
    virtual NativeType nativeType() const noexcept = 0;
    virtual int bitSize() const noexcept = 0;
    // The type that writeNative expects behind its pointer. A void pointer carries no type, so the
    // caller must match the object against this before the call.
    virtual const std::type_info& typeId() const noexcept = 0;

    // A value of the native type at `value`.
    virtual std::error_code writeNative(NativeTag, const void* value) const noexcept = 0;
    // The same; the value may be moved from.
    virtual std::error_code writeNative(NativeTag, void* value) const noexcept = 0;
    // Has a name of its own because std::any converts implicitly from almost any copyable value;
    // as an overload of write it would compete for arguments meant for the other forms.
    virtual std::error_code writeAny(AnyTag, const std::any& value) const noexcept = 0;

    // The owning forms let a dispatcher take over the buffer instead of copying it. Strings have
    // separate tags for owner and view, while both Image forms share Tag<Image> and differ only in
    // taking an rvalue or a const reference.
    virtual std::error_code write(Tag<Image>, Image&& value) const noexcept = 0;
    virtual std::error_code write(Tag<std::u32string>, std::u32string&& value) const noexcept = 0;
    virtual std::error_code write(Tag<std::u16string>, std::u16string&& value) const noexcept = 0;
    virtual std::error_code write(Tag<std::u8string>, std::u8string&& value) const noexcept = 0;
    virtual std::error_code write(Tag<std::wstring>, std::wstring&& value) const noexcept = 0;
    virtual std::error_code write(Tag<std::string>, std::string&& value) const noexcept = 0;

    virtual std::error_code writeAny(AnyTag, std::any&& value) const noexcept = 0;

    // Here an error code is the value to be written, as data. The returned code is a separate
    // matter: it tells how the write went.
    virtual std::error_code write(Tag<std::error_code>, std::error_code value) const noexcept = 0;
    virtual std::error_code write(Tag<model::ElementCategory>, model::ElementCategory value) const noexcept = 0;
    virtual std::error_code write(Tag<Quality>, Quality value) const noexcept = 0;
    virtual std::error_code write(Tag<utils::core::Uuid>, const utils::core::Uuid& value) const noexcept = 0;
    virtual std::error_code write(Tag<TimePoint>, TimePoint value) const noexcept = 0;
    virtual std::error_code write(Tag<Image>, const Image& value) const noexcept = 0;
    // A view does not own its characters. A dispatcher that keeps the text after the call returns
    // has to copy it.
    virtual std::error_code write(Tag<std::u32string_view>, std::u32string_view value) const noexcept = 0;
    virtual std::error_code write(Tag<std::u16string_view>, std::u16string_view value) const noexcept = 0;
    virtual std::error_code write(Tag<std::u8string_view>, std::u8string_view value) const noexcept = 0;
    virtual std::error_code write(Tag<std::wstring_view>, std::wstring_view value) const noexcept = 0;
    virtual std::error_code write(Tag<std::string_view>, std::string_view value) const noexcept = 0;

    // Numbers arrive in five forms only. Narrower integers are widened by WriteHandle::write
    // before they get here, so a dispatcher checks the range of its target against a 64-bit value.
    virtual std::error_code write(Tag<double>, double value) const noexcept = 0;
    virtual std::error_code write(Tag<float>, float value) const noexcept = 0;
    virtual std::error_code write(Tag<std::uint64_t>, std::uint64_t value) const noexcept = 0;
    virtual std::error_code write(Tag<std::int64_t>, std::int64_t value) const noexcept = 0;
    virtual std::error_code write(Tag<bool>, bool value) const noexcept = 0;

    // The error every write through this dispatcher gives whatever the value;
    // success when writes can succeed.
    virtual std::error_code hardError() const noexcept = 0;
};

// The platform's answers to every non-numeric write: an rvalue string or
// image is written as its view, a value of any other form is refused as a
// type the handle does not take. No hard error.
class DispatcherBase : public AbstractDispatcher {
public:
    using AbstractDispatcher::write;
    using AbstractDispatcher::writeAny;

    // Declaring any write in this class hides the inherited ones, so the using declarations above
    // keep the numeric overloads visible. A derived class that overrides some of the writes hides
    // the rest again and needs the same declarations. The class stays abstract: the type queries,
    // writeNative, writeAny and the five numeric writes are left to the derived class.
    std::error_code write(Tag<Image>, Image&& value) const noexcept override;
    std::error_code write(Tag<std::u32string>, std::u32string&& value) const noexcept override;
    std::error_code write(Tag<std::u16string>, std::u16string&& value) const noexcept override;
    std::error_code write(Tag<std::u8string>, std::u8string&& value) const noexcept override;
    std::error_code write(Tag<std::wstring>, std::wstring&& value) const noexcept override;
    std::error_code write(Tag<std::string>, std::string&& value) const noexcept override;

    std::error_code write(Tag<std::error_code>, std::error_code value) const noexcept override;
    std::error_code write(Tag<model::ElementCategory>, model::ElementCategory value) const noexcept override;
    std::error_code write(Tag<Quality>, Quality value) const noexcept override;
    std::error_code write(Tag<utils::core::Uuid>, const utils::core::Uuid& value) const noexcept override;
    std::error_code write(Tag<TimePoint>, TimePoint value) const noexcept override;
    std::error_code write(Tag<Image>, const Image& value) const noexcept override;
    std::error_code write(Tag<std::u32string_view>, std::u32string_view value) const noexcept override;
    std::error_code write(Tag<std::u16string_view>, std::u16string_view value) const noexcept override;
    std::error_code write(Tag<std::u8string_view>, std::u8string_view value) const noexcept override;
    std::error_code write(Tag<std::wstring_view>, std::wstring_view value) const noexcept override;
    std::error_code write(Tag<std::string_view>, std::string_view value) const noexcept override;

    // Success here says only that no error is certain in advance; a single write can still be
    // refused for its type or its value.
    std::error_code hardError() const noexcept override;
};

// Answers every write, whatever its form, with one error code.
class ErrorDispatcher : public AbstractDispatcher {
public:
    // The code is one of WriteHandle::Error (by default 2, no write possible).
    explicit ErrorDispatcher(int code = 2) noexcept : code_(code) {}

    // There is no target to describe, so these answers are placeholders. kBool alone looks like a
    // real type; the size of 0 and typeid(void) are what set it apart.
    NativeType nativeType() const noexcept override { return NativeType::kBool; }
    int bitSize() const noexcept override { return 0; }
    const std::type_info& typeId() const noexcept override { return typeid(void); }

    // The pointer is never read, so even a null one gives the error code.
    std::error_code writeNative(NativeTag, const void*) const noexcept override { return hardError(); }
    std::error_code writeNative(NativeTag, void*) const noexcept override { return hardError(); }
    std::error_code writeAny(AnyTag, const std::any&) const noexcept override { return hardError(); }
    // The argument is left untouched. A caller who passed an rvalue still has its content after
    // the refusal, since the move is only a cast to a reference.
    std::error_code write(Tag<Image>, Image&&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::u32string>, std::u32string&&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::u16string>, std::u16string&&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::u8string>, std::u8string&&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::wstring>, std::wstring&&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::string>, std::string&&) const noexcept override { return hardError(); }
    std::error_code writeAny(AnyTag, std::any&&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::error_code>, std::error_code) const noexcept override { return hardError(); }
    std::error_code write(Tag<model::ElementCategory>, model::ElementCategory) const noexcept override {
        return hardError();
    }
    std::error_code write(Tag<Quality>, Quality) const noexcept override { return hardError(); }
    std::error_code write(Tag<utils::core::Uuid>, const utils::core::Uuid&) const noexcept override {
        return hardError();
    }
    std::error_code write(Tag<TimePoint>, TimePoint) const noexcept override { return hardError(); }
    std::error_code write(Tag<Image>, const Image&) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::u32string_view>, std::u32string_view) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::u16string_view>, std::u16string_view) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::u8string_view>, std::u8string_view) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::wstring_view>, std::wstring_view) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::string_view>, std::string_view) const noexcept override { return hardError(); }
    std::error_code write(Tag<double>, double) const noexcept override { return hardError(); }
    std::error_code write(Tag<float>, float) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::uint64_t>, std::uint64_t) const noexcept override { return hardError(); }
    std::error_code write(Tag<std::int64_t>, std::int64_t) const noexcept override { return hardError(); }
    std::error_code write(Tag<bool>, bool) const noexcept override { return hardError(); }
    // Every write above returns the result of this virtual call, so a derived class that overrides
    // it changes the answer of all of them at once.
    std::error_code hardError() const noexcept override;

    // The bare number given to the constructor, without its category. An override of hardError()
    // does not affect it.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The largest dispatcher layout a handle is made to hold in place: a weak
// reference and a member-function pointer. It writes nothing (error 2).
class PatternDispatcher final : public ErrorDispatcher {
private:
    // Gives the two members below a class to refer to; no object of it is made here.
    struct Target {
        void call(int);
    };
    // A weak reference does not keep its target alive. A dispatcher of this shape has to lock it
    // for each write and handle the case where the target is gone before it calls through the
    // member pointer.
    std::weak_ptr<Target> target_;
    void (Target::*callback_)(int) = nullptr;
};

using Variant = utils::tools::PolymorphicVariant<AbstractDispatcher, ErrorDispatcher, PatternDispatcher>;

}  // namespace detail::writeHandle

// The client's side of a write. Each overload adds the tag for its form and forwards to the
// dispatcher held inside, with no check of its own, so range and type rules belong to the
// dispatcher. All writes are const and work through a const handle.
class WriteHandle {
public:
    // Why a write was refused (codes in errorCategory()).
    enum class Error : int {
        // No enumerator may be 0: a std::error_code with value 0 tests as success, whatever its
        // category.
        kNotWritable = 2,      // no write is possible, or the write failed unexpectedly
        kTypeNotAccepted = 4,  // the handle does not take a value of this type
        kOutOfRange = 5,       // the value lies outside the range of the target
        kInvalidNumber = 6,    // not finite, or not integral where an integer is needed
        kTargetGone = 7,       // what the handle wrote to no longer exists
    };

    // Must return the same object on every call, because std::error_category compares by address;
    // two instances would make equal codes differ.
    static const std::error_category& errorCategory() noexcept;

    using Variant = detail::writeHandle::Variant;
    // Ties a supervisor to one dispatcher class. The constructors below take it together with a D,
    // and both must name the same class.
    template <class D>
    using Supervisor = Variant::ConcreteSupervisor<D>;

    // A handle that answers every write with `error`.
    explicit WriteHandle(Error error) noexcept
        : dispatcher_(Variant::supervisor<detail::writeHandle::ErrorDispatcher>(),
                      std::in_place_type<detail::writeHandle::ErrorDispatcher>, static_cast<int>(error)) {}

    // Holds a dispatcher D built from args, managed by `supervisor`.
    template <class D, class... Args>
    WriteHandle(const Supervisor<D>& supervisor, std::in_place_type_t<D> type, Args&&... args)
        : dispatcher_(supervisor, type, std::forward<Args>(args)...) {}

    // Holds a copy of `dispatcher`, managed by `supervisor` (by default the platform's own).
    template <class D>
        requires std::is_base_of_v<detail::writeHandle::AbstractDispatcher, std::decay_t<D>>
    explicit WriteHandle(D&& dispatcher, const Supervisor<std::decay_t<D>>& supervisor =
                                             Variant::supervisor<std::decay_t<D>>())
        : dispatcher_(supervisor, std::in_place_type<std::decay_t<D>>, std::forward<D>(dispatcher)) {}

    // These queries go straight to the dispatcher, so a handle built from an Error reports kBool,
    // 0 bits and typeid(void).
    NativeType nativeType() const noexcept { return dispatcher_->nativeType(); }
    int bitSize() const noexcept { return dispatcher_->bitSize(); }
    const std::type_info& typeId() const noexcept { return dispatcher_->typeId(); }
    // The error every write gives; success when writes can succeed.
    std::error_code hardError() const noexcept { return dispatcher_->hardError(); }

    std::error_code write(double value) const noexcept { return dispatcher_->write(tag<double>, value); }
    // Passed on as a float, not widened to double, so the dispatcher can tell which one the client
    // wrote.
    std::error_code write(float value) const noexcept { return dispatcher_->write(tag<float>, value); }
    // The integer template below excludes bool, so true arrives as a bool and not as the number 1.
    std::error_code write(bool value) const noexcept { return dispatcher_->write(tag<bool>, value); }
    // Integers of every width, as int64 or uint64.
    template <std::integral I>
        requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char> && !std::is_same_v<I, wchar_t> &&
                 !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> && !std::is_same_v<I, char32_t>)
    std::error_code write(I value) const noexcept {
        // Signedness picks the form so that the value survives widening: a std::int8_t of -1
        // arrives as int64 -1, a std::uint8_t of 200 as uint64 200. Sending unsigned values as
        // int64 would turn the largest uint64 into -1. The constraint keeps character types out,
        // but signed char and unsigned char count as numbers.
        if constexpr (std::is_signed_v<I>)
            return dispatcher_->write(tag<std::int64_t>, static_cast<std::int64_t>(value));
        else
            return dispatcher_->write(tag<std::uint64_t>, static_cast<std::uint64_t>(value));
    }

    std::error_code write(std::string_view value) const noexcept { return dispatcher_->write(tag<std::string_view>, value); }
    // Needed for string literals: a pointer converts to bool by a standard conversion, which beats
    // the user-defined one to std::string_view, so "on" would otherwise be written as true. The
    // pointer must be non-null and the text must end in a zero character.
    std::error_code write(const char* value) const noexcept { return write(std::string_view(value)); }
    // An rvalue std::wstring also comes in through this view. The temporary lives until the end of
    // the calling expression, long enough for the write.
    std::error_code write(std::wstring_view value) const noexcept {
        return dispatcher_->write(tag<std::wstring_view>, value);
    }
    std::error_code write(std::u8string_view value) const noexcept {
        return dispatcher_->write(tag<std::u8string_view>, value);
    }
    std::error_code write(std::u16string_view value) const noexcept {
        return dispatcher_->write(tag<std::u16string_view>, value);
    }
    std::error_code write(std::u32string_view value) const noexcept {
        return dispatcher_->write(tag<std::u32string_view>, value);
    }
    // The named parameter is an lvalue, so std::move is needed to reach the owning form. Whether
    // the string is emptied depends on the dispatcher; a caller should not rely on its content
    // afterwards.
    std::error_code write(std::string&& value) const noexcept {
        return dispatcher_->write(tag<std::string>, std::move(value));
    }
    // An lvalue string goes on as a view, so the handle makes no copy and the caller's string
    // stays as it is.
    std::error_code write(const std::string& value) const noexcept { return write(std::string_view(value)); }
    std::error_code write(const Image& value) const noexcept { return dispatcher_->write(tag<Image>, value); }
    std::error_code write(Image&& value) const noexcept { return dispatcher_->write(tag<Image>, std::move(value)); }
    // Writes the code as a value; an argument that holds an error does not make the write itself
    // fail.
    std::error_code write(std::error_code value) const noexcept {
        return dispatcher_->write(tag<std::error_code>, value);
    }
    std::error_code write(model::ElementCategory value) const noexcept {
        return dispatcher_->write(tag<model::ElementCategory>, value);
    }
    std::error_code write(Quality value) const noexcept { return dispatcher_->write(tag<Quality>, value); }
    std::error_code write(const utils::core::Uuid& value) const noexcept {
        return dispatcher_->write(tag<utils::core::Uuid>, value);
    }
    std::error_code write(TimePoint value) const noexcept { return dispatcher_->write(tag<TimePoint>, value); }

    // A value of the handle's native type (typeId()) at `value`.
    std::error_code writeNative(const void* value) const noexcept {
        // The const pointer selects the const overload of the dispatcher, so the object is not
        // offered for moving, even if the caller holds a plain void pointer.
        return dispatcher_->writeNative(std::in_place, value);
    }
    std::error_code writeAny(const std::any& value) const noexcept {
        return dispatcher_->writeAny(std::in_place, value);
    }
    std::error_code writeAny(std::any&& value) const noexcept {
        // Without std::move the named parameter would bind to the const overload, and the content
        // could only be copied.
        return dispatcher_->writeAny(std::in_place, std::move(value));
    }

    // The dispatcher lives inside the handle, so the reference must not outlive the handle or be
    // kept across a swap.
    const detail::writeHandle::AbstractDispatcher& dispatcher() const noexcept { return *dispatcher_; }

    void swap(WriteHandle& other) noexcept { dispatcher_.swap(other.dispatcher_); }

private:
    // Shortens the tag argument in the write methods: tag<double> is a ready object of the type
    // that the dispatcher calls Tag<double>.
    template <class T>
    static constexpr std::in_place_type_t<T> tag{};

    Variant dispatcher_;
};

// Has to stay in this namespace: std::error_code finds it by argument-dependent lookup when it is
// built from an Error. Error::kOutOfRange, for example, becomes a code with value 5 in
// errorCategory().
inline std::error_code make_error_code(WriteHandle::Error error) noexcept {
    return {static_cast<int>(error), WriteHandle::errorCategory()};
}

}  // namespace quelto::data

// Makes Error convert implicitly to std::error_code, so a function with that return type can
// simply return Error::kTargetGone. It must be seen before the first such conversion, and it
// stands outside quelto::data because a std template cannot be specialised from there.
template <>
struct std::is_error_code_enum<quelto::data::WriteHandle::Error> : std::true_type {};
