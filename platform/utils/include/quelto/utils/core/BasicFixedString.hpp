/*
 * Stores its characters inside the object as an array plus a length. Conversion, str, comparison
 * and streaming all go through view(), so they cover size_ characters and ignore the unused tail.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace quelto::utils::core {

// A string of at most N characters stored in place, always zero-terminated.
template <typename Char, std::size_t N>
class BasicFixedString {
public:
    constexpr BasicFixedString() noexcept = default;

    // Text longer than N is cut without notice: with N = 4, "abcdef" is stored as "abcd" with size
    // 4.
    constexpr BasicFixedString(std::basic_string_view<Char> text) noexcept {
        size_ = std::min(text.size(), N);
        std::copy_n(text.data(), size_, chars_);
        chars_[size_] = Char{};
    }

    constexpr std::size_t size() const noexcept { return size_; }
    static constexpr std::size_t capacity() noexcept { return N; }
    constexpr const Char* data() const noexcept { return chars_; }
    constexpr const Char* c_str() const noexcept { return chars_; }
    // Writing through this pointer does not change size_.
    constexpr Char* data() noexcept { return chars_; }

    // The index is not checked; index size() reads the terminator.
    constexpr Char operator[](std::size_t i) const noexcept { return chars_[i]; }

    constexpr std::basic_string_view<Char> view() const noexcept { return {chars_, size_}; }
    constexpr operator std::basic_string_view<Char>() const noexcept { return view(); }
    std::basic_string<Char> str() const { return std::basic_string<Char>(view()); }

    friend constexpr bool operator==(const BasicFixedString& a, const BasicFixedString& b) noexcept {
        return a.view() == b.view();
    }
    friend constexpr bool operator==(const BasicFixedString& a, std::basic_string_view<Char> b) noexcept {
        return a.view() == b;
    }
    friend std::basic_ostream<Char>& operator<<(std::basic_ostream<Char>& os, const BasicFixedString& s) {
        return os << s.view();
    }

private:
    // The extra slot holds the terminator when the text fills all N places.
    Char chars_[N + 1] = {};
    std::size_t size_ = 0;
};

}  // namespace quelto::utils::core
