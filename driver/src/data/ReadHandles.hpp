#pragma once

#include "PublishedText.hpp"

#include <quelto/data/ReadHandle.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/memory/MemoryHandle.hpp>

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace quelto::plugins::ethercat {

// One constant supervisor per accessor class, for the whole time the plug-in is loaded.
template <typename Accessor>
inline constexpr data::ReadHandle::Supervisor<Accessor> kReadSupervisor{};

// Reads a PublishedText at a place in data memory as the std::string it refers to.
class TextAccessor final : public data::detail::readHandle::AbstractAccessor {
public:
    // Throws as the platform's memory accessor does for a place that holds no whole text.
    explicit TextAccessor(memory::MemoryHandle handle) : handle_(std::move(handle))
    {
        if (!handle_) {
            throw std::invalid_argument("a memory accessor needs a handle on a created block");
        }
        if (handle_.offset() > handle_.blockSize() || handle_.blockSize() - handle_.offset() < sizeof(PublishedText)
            || handle_.offset() % alignof(PublishedText) != 0) {
            throw std::out_of_range("a memory accessor's value lies outside its block or is misaligned");
        }
    }

    const std::type_info& typeId() const noexcept override { return typeid(std::string); }

    bool readInto(const std::type_info& type, void* out, TimePoint* time) const override
    {
        if (type != typeid(std::string)) {
            return false;
        }
        return handle_.read([&](const std::byte* at, TimePoint t) {
            *static_cast<std::string*>(out) = text(at);
            if (time != nullptr) {
                *time = t;
            }
        });
    }

    bool read(data::Sample& out) const override
    {
        return handle_.read([&](const std::byte* at, TimePoint t) {
            out.value = text(at);
            out.time = t;
        });
    }

private:
    static const std::string& text(const std::byte* at) noexcept
    {
        return std::launder(reinterpret_cast<const PublishedText*>(at))->str();
    }

    memory::MemoryHandle handle_;
};

namespace detail {
template <typename T>
struct MemoryAccessorOf {
    using type = data::detail::readHandle::MemoryResourceAccessor<memory::Object<T>>;
};
template <>
struct MemoryAccessorOf<PublishedText> {
    using type = TextAccessor;
};
} // namespace detail

// What reads a T in data memory; a PublishedText reads as a std::string.
template <typename T>
using MemoryAccessor = typename detail::MemoryAccessorOf<T>::type;

template <typename T>
using MemberAccessor = data::detail::readHandle::SharedPointerAccessor<T>;

// A read handle on a T at a place in data memory.
template <typename T>
std::optional<data::ReadHandle> memoryReadHandle(memory::MemoryHandle handle)
{
    return data::ReadHandle(kReadSupervisor<MemoryAccessor<T>>, std::in_place_type<MemoryAccessor<T>>,
        std::move(handle));
}

// A read handle on a member that an element keeps; the handle keeps the element alive.
template <typename T>
std::optional<data::ReadHandle> memberReadHandle(std::shared_ptr<const T> member)
{
    return data::ReadHandle(kReadSupervisor<MemberAccessor<T>>, std::in_place_type<MemberAccessor<T>>,
        std::move(member));
}

} // namespace quelto::plugins::ethercat
