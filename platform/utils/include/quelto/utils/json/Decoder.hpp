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
// Errors: every error with a known place is thrown as
// WrappedException<std::runtime_error> around an Exception; its what() reads
// "<source>:<line>:<column> (<path>): <message>" (no "<source>:" when parsed
// from a string). Use throwAt() to raise one for a location of your own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quelto/utils/core/WrappedException.hpp"

namespace quelto::utils::json::decoder {

// The place of a value in a document. A default-constructed Location is
// unknown and converts to false. The path is kept as a link to the step of
// its container (shared by every value in it) and formed only when asked for,
// so a document's locations take memory linear in its size.
class Location {
public:
    // One step of a path, after the step of its container; a root step has no
    // parent, holds the whole path given (e.g. "$") and the document's name.
    struct Step {
        std::shared_ptr<const Step> parent;
        std::string text;  // ".name", "[\"a name\"]", "[3]", or a root's path
        std::shared_ptr<const std::string> source;
    };
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;

    Location() = default;
    Location(std::uint32_t line, std::uint32_t column, std::string path,
             std::shared_ptr<const std::string> source = {});
    // The place at `step`'s path, followed by "[index]" unless kNoIndex.
    Location(std::uint32_t line, std::uint32_t column, std::shared_ptr<const Step> step,
             std::uint32_t index = kNoIndex) noexcept
        : line_(line), column_(column), index_(index), step_(std::move(step)) {}

    explicit operator bool() const noexcept { return line_ != 0; }

    std::uint32_t line() const noexcept { return line_; }      // from 1
    std::uint32_t column() const noexcept { return column_; }  // from 1, in characters
    std::string path() const;
    // The document's name (its file), empty when parsed from a string.
    std::string_view source() const noexcept;

    // "<source>:<line>:<column> (<path>)", or "unknown location".
    std::string toString() const;

private:
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
    std::uint32_t index_ = kNoIndex;
    std::shared_ptr<const Step> step_;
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

// A member's name: its text, compared byte for byte, and the place of the name.
class Name {
public:
    Name() = default;
    Name(std::string text, Location location) : text_(std::move(text)), location_(std::move(location)) {}

    std::string_view view() const noexcept { return text_; }
    const std::string& str() const noexcept { return text_; }
    std::size_t size() const noexcept { return text_.size(); }
    const char* data() const noexcept { return text_.data(); }
    operator std::string_view() const noexcept { return text_; }
    const Location& location() const noexcept { return location_; }

    friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Name& a, const Name& b) noexcept { return a.text_ == b.text_; }

private:
    std::string text_;
    Location location_;
};

class Value;
class Member;

// One JSON object: its members in document order and its place (the '{').
class Object {
public:
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    Object(Location location, std::vector<Member> members);

    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const std::vector<Member>& members() const noexcept { return members_; }

    // The value of the member with that name, or null when there is none.
    const Value* find(std::string_view name) const noexcept;

    const Location& location() const noexcept { return location_; }

private:
    Location location_;
    std::vector<Member> members_;
};

using Array = std::vector<Value>;

// One JSON value with its place.
class Value {
public:
    enum class Type { Null, Boolean, Number, String, Array, Object };

    struct NumberText {
        std::string text;
    };

    Value() = default;
    Value(Location location, std::nullptr_t);
    Value(Location location, bool value);
    Value(Location location, NumberText number);
    Value(Location location, std::string text);
    Value(Location location, const char* text);
    Value(Location location, Array elements);
    Value(Location location, Object object);

    Type type() const noexcept { return static_cast<Type>(data_.index()); }
    bool isNull() const noexcept { return type() == Type::Null; }
    bool isBool() const noexcept { return type() == Type::Boolean; }
    bool isNumber() const noexcept { return type() == Type::Number; }
    bool isString() const noexcept { return type() == Type::String; }
    bool isArray() const noexcept { return type() == Type::Array; }
    bool isObject() const noexcept { return type() == Type::Object; }

    // Each accessor throws the decoder's type error at this value when the
    // value is of another type.
    const Object& asObject() const;
    const Array& asArray() const;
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

    const Location& location() const noexcept { return location_; }

    static std::string_view typeName(Type type) noexcept;

private:
    [[noreturn]] void throwTypeError(Type expected) const;

    Location location_;
    std::variant<std::monostate, bool, NumberText, std::string, Array, Object> data_;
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

// Defined where Member is complete: the delegation may destroy a Value.
inline Value::Value(Location location, const char* text) : Value(std::move(location), std::string(text)) {}

inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }

// Deepest nesting of arrays and objects that a document may have.
inline constexpr std::size_t kMaxDepth = 200;

// Parses a whole document; `source` names it in locations (may be empty).
Value parse(std::string_view text, std::string source = {});

// Reads and parses a file; its path names the document in locations. A file
// that cannot be read, or is larger than core::kMaxInputFileBytes (16 MiB),
// is a plain std::runtime_error naming the path.
Value parseFile(const std::filesystem::path& path);

}  // namespace quelto::utils::json::decoder
