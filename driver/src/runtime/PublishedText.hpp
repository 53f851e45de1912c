#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace quelto::plugins::ethercat {

// A text in a published record: a reference to one interned copy that lives
// as long as the driver's code, so that a record holding texts is copied as
// bytes. The texts are the state names and error texts, a set that stays small.
class PublishedText {
public:
    // The empty text.
    PublishedText() noexcept;
    // The interned copy of text; allocates only for a text not seen before.
    explicit PublishedText(std::string_view text);

    const std::string& str() const noexcept { return *text_; }
    operator const std::string&() const noexcept { return *text_; }

    friend bool operator==(const PublishedText& a, const PublishedText& b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(const PublishedText& a, std::string_view b) noexcept { return *a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& out, const PublishedText& text) { return out << *text.text_; }

private:
    const std::string* text_;
};

} // namespace quelto::plugins::ethercat
