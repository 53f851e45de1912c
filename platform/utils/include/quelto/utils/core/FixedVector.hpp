/*
 * A contiguous buffer allocated once, with a size that moves between 0 and the capacity. Growth
 * passes through resize, which is the one place that checks the limit and clears newly exposed
 * elements. Copying and moving carry the capacity along with the contents, and both assignments
 * work by swapping with a temporary.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quelto::utils::core {

// A vector whose capacity is fixed at construction. Growth zero-fills, shrinking
// keeps the storage; the data pointer is valid (and stable) even at size 0.
template <typename T>
class FixedVector {
    static_assert(std::is_trivially_copyable_v<T>, "FixedVector holds trivially copyable values");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    FixedVector() : FixedVector(0) {}

    // At least one element is allocated, so a capacity of 0 still has real storage; the trailing
    // () zero-fills it.
    explicit FixedVector(size_type capacity)
        : data_(new T[capacity == 0 ? 1 : capacity]()), capacity_(capacity) {}

    FixedVector(size_type capacity, size_type size) : FixedVector(capacity) { resize(size); }

    FixedVector(const FixedVector& other) : FixedVector(other.capacity_) {
        size_ = other.size_;
        std::copy_n(other.data_.get(), size_, data_.get());
    }
    FixedVector& operator=(const FixedVector& other) {
        if (this != &other) {
            // The allocation happens before this object changes, so a failed one leaves the old
            // contents intact. The target also takes over the source's capacity.
            FixedVector copy(other);
            swap(copy);
        }
        return *this;
    }
    FixedVector(FixedVector&& other) noexcept
        : data_(std::move(other.data_)), capacity_(other.capacity_), size_(other.size_) {
        // The source ends up with no storage and capacity 0, so a later push_back on it throws
        // instead of writing through null.
        other.capacity_ = 0;
        other.size_ = 0;
    }
    FixedVector& operator=(FixedVector&& other) noexcept {
        // Self-move is harmless: the temporary takes the contents and the swap hands them back.
        FixedVector moved(std::move(other));
        swap(moved);
        return *this;
    }

    void swap(FixedVector& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
    }

    void resize(size_type size) {
        if (size > capacity_) {
            throw std::length_error("quelto::utils::core::FixedVector: size " + std::to_string(size) +
                                    " exceeds capacity of " + std::to_string(capacity_));
        }
        // Shrinking leaves old values behind, so growth must overwrite them: going from size 3 to
        // 1 and back to 3 gives zeros at indexes 1 and 2.
        if (size > size_) std::fill(data_.get() + size_, data_.get() + size, T{});
        size_ = size;
    }

    void push_back(const T& value) {
        // Throws when full, before anything changes. value may refer to an element of this vector,
        // since the storage does not move.
        resize(size_ + 1);
        data_[size_ - 1] = value;
    }

    void clear() noexcept { size_ = 0; }

    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    // Null after a move from this vector; begin() and end() are then equal and the range is empty.
    T* data() noexcept { return data_ ? data_.get() : nullptr; }
    const T* data() const noexcept { return data_ ? data_.get() : nullptr; }

    T& operator[](size_type i) noexcept { return data_[i]; }
    const T& operator[](size_type i) const noexcept { return data_[i]; }

    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }

private:
    std::unique_ptr<T[]> data_;
    size_type capacity_ = 0;
    size_type size_ = 0;
};

}  // namespace quelto::utils::core
