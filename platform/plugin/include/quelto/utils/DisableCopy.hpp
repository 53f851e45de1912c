#pragma once

namespace quelto::utils {

// Base of classes whose objects are neither copied nor moved (elements,
// tasks, skills): their identity is their address.
class DisableCopy {
public:
    DisableCopy(const DisableCopy&) = delete;
    DisableCopy& operator=(const DisableCopy&) = delete;

protected:
    constexpr DisableCopy() noexcept = default;
    ~DisableCopy() = default;
};

}  // namespace quelto::utils
