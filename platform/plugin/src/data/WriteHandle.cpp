/*
 * Gives written values their default outcome and turns write failures into std::error_code values
 * with readable text. The overloads of DispatcherBase::write are told apart by a tag type. Those
 * taking an owning string or an Image rvalue pass it on to the view or const reference overload,
 * which here refuses with kTypeNotAccepted. Failures travel as return values, since the writes are
 * noexcept.
 */
#include "quelto/data/WriteHandle.hpp"

#include <string>

namespace quelto::data {

namespace {

class WriteErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "quelto.data.write"; }
    std::string message(int code) const override {
        // There is no default label, so a compiler can warn about an enumerator without a text. A
        // code that matches no case leaves the switch and is reported by number, for example
        // "unknown write error 1000".
        switch (static_cast<WriteHandle::Error>(code)) {
        case WriteHandle::Error::kNotWritable:
            return "the value cannot be written";
        case WriteHandle::Error::kTypeNotAccepted:
            return "the value's type is not accepted";
        case WriteHandle::Error::kOutOfRange:
            return "the value is out of range";
        case WriteHandle::Error::kInvalidNumber:
            return "the value is not finite, or not integral where an integer is needed";
        case WriteHandle::Error::kTargetGone:
            return "the written element no longer exists";
        }
        return "unknown write error " + std::to_string(code);
    }
};

std::error_code typeNotAccepted() noexcept { return WriteHandle::Error::kTypeNotAccepted; }

}  // namespace

const std::error_category& WriteHandle::errorCategory() noexcept {
    // Error categories compare by address, so the codes of this category must all refer to this
    // one object. It is built on the first call, which is thread-safe for a local static.
    static const WriteErrorCategory category;
    return category;
}

namespace detail::writeHandle {

std::error_code DispatcherBase::write(Tag<Image>, Image&& value) const noexcept {
    // The cast selects the const reference overload; passing std::move(value) would choose this
    // overload again and recurse without end.
    return write(Tag<Image>{}, static_cast<const Image&>(value));
}
std::error_code DispatcherBase::write(Tag<std::u32string>, std::u32string&& value) const noexcept {
    // The view borrows the characters of value, which live only until the caller's string goes, so
    // an overload that keeps the text must copy it.
    return write(Tag<std::u32string_view>{}, std::u32string_view(value));
}
std::error_code DispatcherBase::write(Tag<std::u16string>, std::u16string&& value) const noexcept {
    return write(Tag<std::u16string_view>{}, std::u16string_view(value));
}
std::error_code DispatcherBase::write(Tag<std::u8string>, std::u8string&& value) const noexcept {
    return write(Tag<std::u8string_view>{}, std::u8string_view(value));
}
std::error_code DispatcherBase::write(Tag<std::wstring>, std::wstring&& value) const noexcept {
    return write(Tag<std::wstring_view>{}, std::wstring_view(value));
}
std::error_code DispatcherBase::write(Tag<std::string>, std::string&& value) const noexcept {
    return write(Tag<std::string_view>{}, std::string_view(value));
}

std::error_code DispatcherBase::write(Tag<std::error_code>, std::error_code) const noexcept { return typeNotAccepted(); }
std::error_code DispatcherBase::write(Tag<model::ElementCategory>, model::ElementCategory) const noexcept {
    return typeNotAccepted();
}
std::error_code DispatcherBase::write(Tag<Quality>, Quality) const noexcept { return typeNotAccepted(); }
std::error_code DispatcherBase::write(Tag<utils::core::Uuid>, const utils::core::Uuid&) const noexcept {
    return typeNotAccepted();
}
std::error_code DispatcherBase::write(Tag<TimePoint>, TimePoint) const noexcept { return typeNotAccepted(); }
std::error_code DispatcherBase::write(Tag<Image>, const Image&) const noexcept { return typeNotAccepted(); }
std::error_code DispatcherBase::write(Tag<std::u32string_view>, std::u32string_view) const noexcept {
    return typeNotAccepted();
}
std::error_code DispatcherBase::write(Tag<std::u16string_view>, std::u16string_view) const noexcept {
    return typeNotAccepted();
}
std::error_code DispatcherBase::write(Tag<std::u8string_view>, std::u8string_view) const noexcept {
    return typeNotAccepted();
}
std::error_code DispatcherBase::write(Tag<std::wstring_view>, std::wstring_view) const noexcept {
    return typeNotAccepted();
}
std::error_code DispatcherBase::write(Tag<std::string_view>, std::string_view) const noexcept {
    return typeNotAccepted();
}

// An empty error_code has the value 0 and tests false, which means no error.
std::error_code DispatcherBase::hardError() const noexcept { return {}; }

// The category must match the numbering of code_, or message() would look the number up in the
// wrong list.
std::error_code ErrorDispatcher::hardError() const noexcept { return {code_, WriteHandle::errorCategory()}; }

}  // namespace detail::writeHandle

}  // namespace quelto::data
