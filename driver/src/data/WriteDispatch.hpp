#pragma once

// The dispatcher inside an output entry's write handle: it answers with the
// entry's value type T, converts the numeric forms to T and hands the value to
// the value handler's callback. It holds the entry only through a weak
// reference, so a handle that outlives its entry answers kTargetGone.

#include "ValueConversion.hpp"

#include <quelto/data/NativeType.hpp>
#include <quelto/data/WriteHandle.hpp>

#include <any>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace quelto::data::detail::writeHandle {

// A write-handle error in the platform's category.
inline std::error_code makeWriteError(WriteHandle::Error error) noexcept
{
    return {static_cast<int>(error), WriteHandle::errorCategory()};
}

// The target of a dispatcher: a handler, reached through a weak reference that
// shares its owner's ownership, and the handler's member function to call.
template <class H, class F>
struct ObjectCallbackHandler {
    std::weak_ptr<H> handler;
    F callback;

    // Calls the callback with value while holding the owner; no exception leaves.
    template <class T>
    std::error_code dispatchToHandler(T value) const noexcept
    {
        const std::shared_ptr<H> target = handler.lock();
        if (!target) {
            return makeWriteError(WriteHandle::Error::kTargetGone);
        }
        try {
            ((*target).*callback)(value);
            return {};
        } catch (const std::system_error& error) {
            return error.code();
        } catch (const std::length_error&) {
            return makeWriteError(WriteHandle::Error::kTypeNotAccepted);
        } catch (...) {
            return makeWriteError(WriteHandle::Error::kNotWritable);
        }
    }
};

template <class T>
class TypedDispatcherBase : public DispatcherBase {
public:
    NativeType nativeType() const noexcept override
    {
        if constexpr (std::is_same_v<T, bool>) {
            return NativeType::kBool;
        } else if constexpr (std::is_floating_point_v<T>) {
            return NativeType::kFloatingPoint;
        } else if constexpr (std::is_signed_v<T>) {
            return NativeType::kSignedInteger;
        } else {
            return NativeType::kUnsignedInteger;
        }
    }
    int bitSize() const noexcept override { return std::is_same_v<T, bool> ? 1 : static_cast<int>(8 * sizeof(T)); }
    const std::type_info& typeId() const noexcept override { return typeid(T); }
};

template <class T, class Handler>
class ConcreteDispatcherBase : public TypedDispatcherBase<T> {
public:
    using AbstractDispatcher::write;

    explicit ConcreteDispatcherBase(Handler target) noexcept : target(std::move(target)) {}

    // A value of T itself, unconverted.
    std::error_code writeNative(NativeTag, const void* value) const noexcept override
    {
        return target.dispatchToHandler(*static_cast<const T*>(value));
    }
    std::error_code writeNative(NativeTag, void* value) const noexcept override
    {
        return target.dispatchToHandler(*static_cast<const T*>(value));
    }

    // T unconverted, one of the five numeric forms converted; any other type refused.
    std::error_code writeAny(AnyTag, const std::any& value) const noexcept override
    {
        if (const T* v = std::any_cast<T>(&value)) {
            return target.dispatchToHandler(*v);
        }
        if (const auto* v = std::any_cast<std::int64_t>(&value)) {
            return this->write(Tag<std::int64_t>{}, *v);
        }
        if (const auto* v = std::any_cast<std::uint64_t>(&value)) {
            return this->write(Tag<std::uint64_t>{}, *v);
        }
        if (const auto* v = std::any_cast<double>(&value)) {
            return this->write(Tag<double>{}, *v);
        }
        if (const auto* v = std::any_cast<float>(&value)) {
            return this->write(Tag<float>{}, *v);
        }
        if (const auto* v = std::any_cast<bool>(&value)) {
            return this->write(Tag<bool>{}, *v);
        }
        return makeWriteError(WriteHandle::Error::kTypeNotAccepted);
    }
    std::error_code writeAny(AnyTag tag, std::any&& value) const noexcept override
    {
        return writeAny(tag, static_cast<const std::any&>(value));
    }

protected:
    Handler target;
};

template <class T, class Handler>
class ConcreteDispatcher : public ConcreteDispatcherBase<T, Handler> {
public:
    using ConcreteDispatcherBase<T, Handler>::ConcreteDispatcherBase;
    using ConcreteDispatcherBase<T, Handler>::write;

    std::error_code write(Tag<double>, double value) const noexcept override { return convertAndDispatch(value); }
    std::error_code write(Tag<float>, float value) const noexcept override { return convertAndDispatch(value); }
    std::error_code write(Tag<std::uint64_t>, std::uint64_t value) const noexcept override
    {
        return convertAndDispatch(value);
    }
    std::error_code write(Tag<std::int64_t>, std::int64_t value) const noexcept override
    {
        return convertAndDispatch(value);
    }
    std::error_code write(Tag<bool>, bool value) const noexcept override { return convertAndDispatch(value); }

private:
    template <class Source>
    std::error_code convertAndDispatch(Source value) const noexcept
    {
        const auto converted = plugins::ethercat::convertValue<T>(value);
        if (!converted.accepted()) {
            return makeWriteError(converted.error);
        }
        return this->target.dispatchToHandler(converted.value);
    }
};

// The dispatcher of a handler class H whose callback F takes a T.
template <class T, class H, class F>
class ObjectCallbackDispatcher final : public ConcreteDispatcher<T, ObjectCallbackHandler<H, F>> {
public:
    // owner shares the ownership of the handler; empty gives a dispatcher that
    // answers every write with kTargetGone.
    template <class Owner>
    ObjectCallbackDispatcher(H& handler, const std::shared_ptr<Owner>& owner, F callback) noexcept
        : ConcreteDispatcher<T, ObjectCallbackHandler<H, F>>(ObjectCallbackHandler<H, F>{
            owner ? std::weak_ptr<H>(std::shared_ptr<H>(owner, &handler)) : std::weak_ptr<H>(), callback})
    {
    }
};

} // namespace quelto::data::detail::writeHandle

namespace quelto::plugins::ethercat {

// One constant supervisor per dispatcher class, for the whole time the plug-in is loaded.
template <typename Dispatcher>
inline constexpr data::WriteHandle::Supervisor<Dispatcher> kWriteSupervisor{};

// A write handle that hands values of T to (handler.*callback), for as long as owner lives.
template <typename T, typename H, typename Owner>
data::WriteHandle callbackWriteHandle(H& handler, const std::shared_ptr<Owner>& owner, void (H::*callback)(T))
{
    using Dispatcher = data::detail::writeHandle::ObjectCallbackDispatcher<T, H, void (H::*)(T)>;
    return data::WriteHandle(kWriteSupervisor<Dispatcher>, std::in_place_type<Dispatcher>, handler, owner, callback);
}

} // namespace quelto::plugins::ethercat
