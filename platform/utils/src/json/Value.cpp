/*
 * Answers what the handles are asked: a Value, Name, Array or Object shares ownership of a
 * Document and refers to it by record index. Types, texts and locations are worked out from the
 * records and the text on each call, not stored. Values made by hand use a Document of their own
 * with `alone` set, which is why the accessors test it before touching the parsed tables. Failed
 * conversions go through throwAt, which adds the location when there is one.
 */
#include <fmt/format.h>

#include <algorithm>

#include "Document.hpp"

namespace quelto::utils::json::decoder {

namespace {

// Accepts ASCII letters, digits and underscores, with no digit first. Other names, the empty one
// included, are written in brackets and quotes.
bool isIdentifier(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool isNumberByte(char c) noexcept {
    // Loose on purpose of finding an end: it does not check the order of these characters, which
    // the parser has done for parsed numbers.
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

std::shared_ptr<const Document> standing(Value::Type type, std::string text, Location location) {
    auto document = std::make_shared<Document>();
    document->text = std::move(text);
    // One record at offset 0, so code that reads the text through a record, such as Value::asBool,
    // works here too.
    document->records.push_back({0, 0});
    // The type has to be stored, because a standing string's text has no quotes to tell it by.
    document->alone = type;
    document->aloneLocation = std::move(location);
    return document;
}

}  // namespace

void appendMemberStep(std::string& path, std::string_view name) {
    if (isIdentifier(name)) {
        path += '.';
        path += name;
        return;
    }
    path += "[\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            path += '\\';
            path += static_cast<char>(c);
        } else if (c < 0x20) {
            path += fmt::format("\\u{:04x}", c);
        } else {
            path += static_cast<char>(c);
        }
    }
    path += "\"]";
}

Value::Type Document::type(std::uint32_t index) const noexcept {
    if (alone && index == 0) return *alone;
    // The first byte is enough, since the parser let each kind of value start in its own way; what
    // remains is '-' or a digit.
    switch (text[records[index].offset]) {
        case '{': return Value::Type::Object;
        case '[': return Value::Type::Array;
        case '"': return Value::Type::String;
        case 't':
        case 'f': return Value::Type::Boolean;
        case 'n': return Value::Type::Null;
        default: return Value::Type::Number;
    }
}

std::string_view Document::string(std::uint32_t index) const noexcept {
    // A standing string is its whole text, with no quotes to step over.
    return alone ? std::string_view(text) : string(records[index]);
}

std::string_view Document::string(const Record& record) const noexcept {
    // The offset is that of the opening quote, hence the 1; the data is the length in bytes.
    if ((record.data & kEscaped) == 0) return std::string_view(text).substr(record.offset + 1, record.data);
    const Span& span = escaped[record.data & ~kEscaped];
    return std::string_view(unescaped).substr(span.begin, span.size);
}

std::string_view Document::number(std::uint32_t index) const noexcept {
    if (alone) return text;
    // Records keep no length for numbers, so the end is searched for. In parsed text a number is
    // followed by a space, comment, comma, bracket or the end, so the scan stops exactly there.
    const std::size_t begin = records[index].offset;
    std::size_t end = begin;
    while (end < text.size() && isNumberByte(text[end])) ++end;
    return std::string_view(text).substr(begin, end - begin);
}

TextPlace Document::placeAt(std::size_t offset) const noexcept {
    // Starts at the nearest kept place before the offset and walks at most 255 bytes: offset 600
    // starts from byte 512 and takes 88 steps.
    const std::size_t k = offset / kPlaceStride;
    std::size_t pos = k * kPlaceStride;
    TextPlace place = places[k];
    if (pos == 0 && offset >= 3 && text.starts_with("\xEF\xBB\xBF")) pos = 3;  // the mark takes no column
    while (pos < offset) stepOver(text, pos, place);
    return place;
}

std::uint32_t Document::container(std::uint32_t index) const noexcept {
    // Finds the last container whose first item is at or before `index`. Empty containers share
    // their first with the next one, and taking the last of equals passes over them. Must not be
    // called for record 0, which lies before every first.
    const auto after = std::upper_bound(firsts.begin(), firsts.end(), index);
    return containers[static_cast<std::size_t>(after - firsts.begin()) - 1];
}

void Document::appendStep(std::string& path, std::uint32_t index) const {
    const std::uint32_t parent = container(index);
    const std::uint32_t position = index - first(parent);
    if (type(parent) == Value::Type::Array) {
        path += fmt::format("[{}]", position);
    } else {
        // Even positions are names and odd ones values, so a member's name and its value both get
        // the path step of that name.
        appendMemberStep(path, string(position % 2 == 0 ? index : index - 1));
    }
}

Location Document::location(std::uint32_t index) const {
    if (alone) return aloneLocation;
    std::vector<std::uint32_t> chain;
    // Climbs from the record to the root; it ends because a container's record always comes before
    // its items. The steps are then written in reverse, outermost first.
    for (std::uint32_t at = index; at != 0; at = container(at)) chain.push_back(at);
    std::string path = "$";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) appendStep(path, *it);
    const TextPlace place = placeAt(records[index].offset);
    return Location(place.line, place.column, std::move(path), source);
}

Location::Location(std::uint32_t line, std::uint32_t column, std::string path,
                   std::shared_ptr<const std::string> source)
    : line_(line), column_(column), path_(std::move(path)), source_(std::move(source)) {}

std::string Location::toString() const {
    // A known place reads like "conf.json:3:5 ($.port)", with the source left out when it is
    // empty.
    if (!*this) return "unknown location";
    std::string text;
    if (!source().empty()) text = fmt::format("{}:", source());
    text += fmt::format("{}:{}", line_, column_);
    if (!path_.empty()) text += fmt::format(" ({})", path_);
    return text;
}

Exception::Exception(Location location, const std::exception& error)
    : location_(std::move(location)), message_(error.what()) {
    // Built from the members, because the `location` parameter has been moved from by now.
    what_ = location_.toString() + ": " + message_;
}

void throwAt(const Location& location, const std::runtime_error& error) {
    // Without a location the error is thrown as a plain runtime_error, so callers can meet either
    // type.
    if (location) throw WrappedException(Exception(location, error));
    throw error;
}

std::string_view Name::view() const noexcept {
    // The view points into the document and is valid as long as that lives.
    return document_ ? document_->string(index_) : std::string_view();
}

Location Name::location() const { return document_ ? document_->location(index_) : Location(); }

Array::Array(std::shared_ptr<const Document> document, std::uint32_t index) : Items(std::move(document), index) {
    // The record must be a container's, which Value::asArray checks: for other types the data is
    // no container number. `document_` is used because the parameter has been moved from.
    first_ = document_->first(index_);
    size_ = document_->items(index_);
}

Object::Object(std::shared_ptr<const Document> document, std::uint32_t index) : Items(std::move(document), index) {
    // An object made by hand has its members in a list and no entry in firsts, so first_ is left
    // unset here.
    if (document_->alone) {
        size_ = static_cast<std::uint32_t>(document_->members.size());
    } else {
        first_ = document_->first(index_);
        size_ = document_->items(index_) / 2;
    }
}

Object::Object(Location location, std::vector<Member> members) {
    auto document = std::make_shared<Document>();
    document->records.push_back({0, 0});
    document->alone = Value::Type::Object;
    document->aloneLocation = std::move(location);
    document->members = std::move(members);
    // Read before the document is moved into the handle on the next line.
    size_ = static_cast<std::uint32_t>(document->members.size());
    document_ = std::move(document);
}

Member Object::at(std::size_t i) const {
    if (document_->alone) return document_->members[i];
    // Members lie as pairs: with first_ 5, member 2 has its name in record 9 and its value in
    // record 10. `i` is not checked and must be below the size.
    const auto name = first_ + 2 * static_cast<std::uint32_t>(i);
    return Member(Name(document_, name), Value(document_, name + 1));
}

std::optional<Value> Object::find(std::string_view name) const {
    // A linear search that returns the first match. Parsed objects have no duplicate names, but a
    // list passed to the constructor is not checked for them.
    for (std::size_t i = 0; i < size_; ++i) {
        Member member = at(i);
        if (member.name() == name) return member.value();
    }
    return std::nullopt;
}

Location Object::location() const { return document_ ? document_->location(index_) : Location(); }

Value::Value(Location location, std::nullptr_t) : Node(standing(Type::Null, "null", std::move(location)), 0) {}
Value::Value(Location location, bool value)
    : Node(standing(Type::Boolean, value ? "true" : "false", std::move(location)), 0) {}
Value::Value(Location location, NumberText number)
    : Node(standing(Type::Number, std::move(number.text), std::move(location)), 0) {}
Value::Value(Location location, std::string text)
    : Node(standing(Type::String, std::move(text), std::move(location)), 0) {}

// A handle without a document counts as null, with an unknown location.
Value::Type Value::type() const noexcept { return document_ ? document_->type(index_) : Type::Null; }

Location Value::location() const { return document_ ? document_->location(index_) : Location(); }

std::string_view Value::typeName(Type type) noexcept {
    switch (type) {
        case Type::Null: return "null";
        case Type::Boolean: return "a boolean";
        case Type::Number: return "a number";
        case Type::String: return "a string";
        case Type::Array: return "an array";
        case Type::Object: return "an object";
    }
    return "a value";
}

void Value::throwTypeError(Type expected) const {
    throwAt(location(), std::runtime_error(
                            fmt::format("expected {}, found {}", typeName(expected), typeName(type()))));
}

Object Value::asObject() const {
    if (!isObject()) throwTypeError(Type::Object);
    // The new handle shares the document, so it may outlive this Value.
    return Object(document_, index_);
}

Array Value::asArray() const {
    if (!isArray()) throwTypeError(Type::Array);
    return Array(document_, index_);
}

bool Value::asBool() const {
    if (!isBool()) throwTypeError(Type::Boolean);
    // Relies on the text at the record being "true" or "false", as both the parser and the
    // constructor from bool ensure.
    return document_->text[document_->records[index_].offset] == 't';
}

std::string_view Value::asStringInternal() const {
    if (!isString()) throwTypeError(Type::String);
    return document_->string(index_);
}

std::string_view Value::parseNumberString() const {
    // Returns the digits as written, and the caller does the conversion.
    if (!isNumber()) throwTypeError(Type::Number);
    return document_->number(index_);
}

void Value::throwRangeError() const {
    // A number is quoted as it stands in the text, so the message shows what was written and not a
    // rounded value.
    if (isNumber())
        throwAt(location(), std::runtime_error(fmt::format("number {} is out of range", document_->number(index_))));
    throwAt(location(), std::runtime_error("value is out of range"));
}

}  // namespace quelto::utils::json::decoder
