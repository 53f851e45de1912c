#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <utility>

namespace quelto::utils::core {

// An exception of type Base that carries another exception inside it. what()
// is the inner exception's what(); the inner one stays reachable with its own
// dynamic type, e.g. a decoder Exception with its place in the document:
//
//   catch (const WrappedException<std::runtime_error>& e) {
//       if (auto* at = e.inner<json::decoder::Exception>()) ... at->location() ...
//   }
template <typename Base>
class WrappedException : public Base {
public:
    template <typename Inner>
        requires std::derived_from<std::remove_cvref_t<Inner>, std::exception>
    explicit WrappedException(Inner&& inner)
        : Base(inner.what()),
          inner_(std::make_shared<std::remove_cvref_t<Inner>>(std::forward<Inner>(inner))) {}

    const std::exception& wrapped() const noexcept { return *inner_; }

    template <typename T>
    const T* inner() const noexcept {
        return dynamic_cast<const T*>(inner_.get());
    }

private:
    std::shared_ptr<const std::exception> inner_;
};

}  // namespace quelto::utils::core
