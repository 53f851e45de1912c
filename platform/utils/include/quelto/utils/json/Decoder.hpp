#pragma once

// A JSON decoder for model files. It keeps what a configuration loader needs
// to report an error at its place: every value, object and member name knows
// its line, column and JSON path (e.g. $.children[2]["@Skill.CoE.Entry"].index),
// numbers keep their text exactly as written, and members stay in document order.
//
// Accepted input: RFC 8259 JSON in UTF-8, plus // and /* */ comments (model
// files written from commented templates keep them) and a leading byte-order
// mark. Rejected, each with a message at its place: malformed syntax, bad
// escapes, unpaired surrogates, invalid UTF-8, raw control characters in
// strings, leading zeros, nesting deeper than kMaxDepth, trailing text, and a
// name given twice in one object.
//
// Memory: the text and 8 bytes per value and per member name, 8 more per
// array or object; at most 9 times the text, counted at the peak of a parse.
//
// Errors: every error with a known place is thrown as
// WrappedException<std::runtime_error> around an Exception; its what() reads
// "<source>:<line>:<column> (<path>): <message>" (no "<source>:" when parsed
// from a string). Use throwAt() to raise one for a location of your own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quelto/utils/core/WrappedException.hpp"

namespace quelto::utils::json::decoder {

// A decoded document: its text and one small record per value and member
// name. Values, objects, arrays, members and names are light handles into it,
// each keeping it alive.
class Document;

// The place of a value in a document. A default-constructed Location is
// unknown and converts to false. The document keeps no locations: a value
// forms its Location when asked for it.
class Location {
public:
    Location() = default;
    Location(std::uint32_t line, std::uint32_t column, std::string path,
             std::shared_ptr<const std::string> source = {});

    explicit operator bool() const noexcept { return line_ != 0; }

    std::uint32_t line() const noexcept { return line_; }      // from 1
    std::uint32_t column() const noexcept { return column_; }  // from 1, in characters
    const std::string& path() const noexcept { return path_; }
    // The document's name (its file), empty when parsed from a string.
    std::string_view source() const noexcept { return source_ ? std::string_view(*source_) : std::string_view(); }

    // "<source>:<line>:<column> (<path>)", or "unknown location".
    std::string toString() const;

private:
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
    std::string path_;
    std::shared_ptr<const std::string> source_;
};

// An error at a place in a document: the location plus the original error's
// message. Thrown wrapped, as WrappedException<std::runtime_error>.
class Exception : public std::exception {
public:
    Exception(Location location, const std::exception& error);

    const char* what() const noexcept override { return what_.c_str(); }
    const Location& location() const noexcept { return location_; }
    // The original error's message, without the place.
    const std::string& message() const noexcept { return message_; }

private:
    Location location_;
    std::string message_;
    std::string what_;
};

using WrappedException = utils::core::WrappedException<std::runtime_error>;

// Throws `error` at `location`: wrapped in an Exception when the location is
// known, as the plain std::runtime_error otherwise.
[[noreturn]] void throwAt(const Location& location, const std::runtime_error& error);

// A handle of one record of a document.
class Node {
public:
    Node() = default;
    Node(std::shared_ptr<const Document> document, std::uint32_t index) noexcept
        : document_(std::move(document)), index_(index) {}

    const std::shared_ptr<const Document>& document() const noexcept { return document_; }
    std::uint32_t index() const noexcept { return index_; }

protected:
    std::shared_ptr<const Document> document_;
    std::uint32_t index_ = 0;
};

// A member's name: its text, compared byte for byte, and the place of the name.
class Name : private Node {
public:
    Name() = default;
    Name(std::shared_ptr<const Document> document, std::uint32_t index) noexcept : Node(std::move(document), index) {}

    std::string_view view() const noexcept;
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return view().size(); }
    const char* data() const noexcept { return view().data(); }
    operator std::string_view() const noexcept { return view(); }
    Location location() const;

    friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Name& a, const Name& b) noexcept { return a.view() == b.view(); }
};

class Value;
class Member;
class Object;
class Array;

// One JSON value with its place. A default-constructed Value is null at an
// unknown place; the others made here stand alone, at the place given.
class Value : private Node {
public:
    enum class Type { Null, Boolean, Number, String, Array, Object };

    struct NumberText {
        std::string text;
    };

    Value() = default;
    Value(std::shared_ptr<const Document> document, std::uint32_t index) noexcept
        : Node(std::move(document), index) {}
    Value(Location location, std::nullptr_t);
    Value(Location location, bool value);
    Value(Location location, NumberText number);
    Value(Location location, std::string text);
    Value(Location location, const char* text) : Value(std::move(location), std::string(text)) {}

    Type type() const noexcept;
    bool isNull() const noexcept { return type() == Type::Null; }
    bool isBool() const noexcept { return type() == Type::Boolean; }
    bool isNumber() const noexcept { return type() == Type::Number; }
    bool isString() const noexcept { return type() == Type::String; }
    bool isArray() const noexcept { return type() == Type::Array; }
    bool isObject() const noexcept { return type() == Type::Object; }

    // Each accessor throws the decoder's type error at this value when the
    // value is of another type.
    Object asObject() const;
    Array asArray() const;
    bool asBool() const;
    // The text of a string, escapes resolved (UTF-8).
    std::string_view asStringInternal() const;
    // The text of a number exactly as in the document, e.g. "12.5e3" or "-0".
    std::string_view parseNumberString() const;

    // Reports a value that does not fit its target at this value.
    [[noreturn]] void throwRangeError() const;

    // A duration, in whole multiples of `unit`: a number counts units; a
    // string is a decimal number with a unit suffix, "ns", "us", "ms" or "s"
    // (sign and fraction allowed, e.g. "-250us", "1.5ms"). A value that is not
    // a whole number of units, or exceeds 64-bit nanoseconds, is a range
    // error; other text, or another type, an error at this value.
    std::chrono::nanoseconds toTimeDurationInternal(std::chrono::nanoseconds unit) const;

    Location location() const;

    static std::string_view typeName(Type type) noexcept;

private:
    [[noreturn]] void throwTypeError(Type expected) const;
};

class Member {
public:
    Member(Name name, Value value) : name_(std::move(name)), value_(std::move(value)) {}

    const Name& name() const noexcept { return name_; }
    const Value& value() const noexcept { return value_; }

private:
    Name name_;
    Value value_;
};

// The items of a container, in document order: `Item` made by `Owner::at(i)`.
template <typename Owner, typename Item>
class ItemIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using reference = Item;
    using pointer = void;

    ItemIterator() = default;
    ItemIterator(const Owner* owner, std::size_t index) noexcept : owner_(owner), index_(index) {}

    Item operator*() const { return owner_->at(index_); }
    // The item, for the rest of the full expression.
    struct Arrow {
        Item item;
        const Item* operator->() const noexcept { return &item; }
    };
    Arrow operator->() const { return {**this}; }
    ItemIterator& operator++() noexcept {
        ++index_;
        return *this;
    }
    ItemIterator operator++(int) noexcept {
        ItemIterator before = *this;
        ++index_;
        return before;
    }
    friend bool operator==(const ItemIterator& a, const ItemIterator& b) noexcept { return a.index_ == b.index_; }

private:
    const Owner* owner_ = nullptr;
    std::size_t index_ = 0;
};

// The items of an array or an object, made by `Owner::at(i)`.
template <typename Owner, typename Item>
class Items : protected Node {
public:
    using const_iterator = ItemIterator<Owner, Item>;

    const_iterator begin() const noexcept { return {static_cast<const Owner*>(this), 0}; }
    const_iterator end() const noexcept { return {static_cast<const Owner*>(this), size_}; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Item operator[](std::size_t i) const { return static_cast<const Owner*>(this)->at(i); }

protected:
    using Node::Node;

    std::uint32_t first_ = 0;  // the first item's record
    std::uint32_t size_ = 0;
};

// One JSON array: its elements in document order. An iterator lives no
// longer than the Array it came from.
class Array : public Items<Array, Value> {
public:
    Array() = default;
    Array(std::shared_ptr<const Document> document, std::uint32_t index);

    Value at(std::size_t i) const { return Value(document_, first_ + static_cast<std::uint32_t>(i)); }
    Value front() const { return at(0); }
    Value back() const { return at(size_ - 1); }
};

// One JSON object: its members in document order and its place (the '{').
// An object may also be put together from members (of any documents). An
// iterator lives no longer than the Object it came from.
class Object : public Items<Object, Member> {
public:
    Object() = default;
    Object(std::shared_ptr<const Document> document, std::uint32_t index);
    Object(Location location, std::vector<Member> members);

    Member at(std::size_t i) const;
    const Object& members() const noexcept { return *this; }

    // The value of the member with that name, or nothing when there is none.
    std::optional<Value> find(std::string_view name) const;

    Location location() const;
};

// Deepest nesting of arrays and objects that a document may have.
inline constexpr std::size_t kMaxDepth = 200;

// Parses a whole document; `source` names it in locations (may be empty).
// The document keeps a copy of the text; one of 2 GiB or more is refused
// with a plain std::runtime_error.
Value parse(std::string_view text, std::string source = {});

// Reads and parses a file; its path names the document in locations. A file
// that cannot be read, or is larger than core::kMaxInputFileBytes (16 MiB),
// is a plain std::runtime_error naming the path.
Value parseFile(const std::filesystem::path& path);

}  // namespace quelto::utils::json::decoder
