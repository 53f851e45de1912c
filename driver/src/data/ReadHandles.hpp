#pragma once

#include <quelto/data/ReadHandle.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/memory/MemoryHandle.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace quelto::plugins::ethercat {

// One constant supervisor per accessor class, for the whole time the plug-in is loaded.
template <typename Accessor>
inline constexpr data::ReadHandle::Supervisor<Accessor> kReadSupervisor{};

template <typename T>
using MemoryAccessor = data::detail::readHandle::MemoryResourceAccessor<memory::Object<T>>;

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
