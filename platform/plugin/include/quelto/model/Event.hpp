#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "quelto/utils/core/Uuid.hpp"

namespace quelto::model {

// An event definition: something an element announces when it happens.
class Event {
public:
    constexpr Event(utils::core::Uuid uuid, std::string_view name) noexcept : uuid_(uuid), name_(name) {}

    constexpr const utils::core::Uuid& uuid() const noexcept { return uuid_; }
    constexpr std::string_view name() const noexcept { return name_; }

    friend constexpr bool operator==(const Event& a, const Event& b) noexcept {
        return a.uuid_ == b.uuid_ && a.name_ == b.name_;
    }

private:
    utils::core::Uuid uuid_;
    std::string_view name_;
};

// Called with each event of an element in turn; returning true stops the enumeration.
using ForEachEventFunction = std::function<bool(const std::shared_ptr<const Event>&)>;

}  // namespace quelto::model
