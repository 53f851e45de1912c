#include <fmt/format.h>

#include "quelto/utils/json/Decoder.hpp"

namespace quelto::utils::json::decoder {

Location::Location(std::uint32_t line, std::uint32_t column, std::string path,
                   std::shared_ptr<const std::string> source)
    : line_(line), column_(column),
      step_(std::make_shared<const Step>(Step{nullptr, std::move(path), std::move(source)})) {}

std::string Location::path() const {
    std::vector<const Step*> steps;
    std::size_t size = 0;
    for (const Step* step = step_.get(); step != nullptr; step = step->parent.get()) {
        steps.push_back(step);
        size += step->text.size();
    }
    std::string text;
    text.reserve(size + (index_ == kNoIndex ? 0 : 12));
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) text += (*it)->text;
    if (index_ != kNoIndex) text += fmt::format("[{}]", index_);
    return text;
}

std::string_view Location::source() const noexcept {
    const Step* step = step_.get();
    while (step != nullptr && step->parent) step = step->parent.get();
    return step != nullptr && step->source ? std::string_view(*step->source) : std::string_view();
}

std::string Location::toString() const {
    if (!*this) return "unknown location";
    std::string text;
    if (!source().empty()) text = fmt::format("{}:", source());
    text += fmt::format("{}:{}", line_, column_);
    std::string where = path();
    if (!where.empty()) text += fmt::format(" ({})", where);
    return text;
}

Exception::Exception(Location location, const std::exception& error)
    : location_(std::move(location)), message_(error.what()) {
    what_ = location_.toString() + ": " + message_;
}

void throwAt(const Location& location, const std::runtime_error& error) {
    if (location) throw WrappedException(Exception(location, error));
    throw error;
}

Object::Object(Location location, std::vector<Member> members)
    : location_(std::move(location)), members_(std::move(members)) {}

const Value* Object::find(std::string_view name) const noexcept {
    for (const auto& member : members_)
        if (member.name() == name) return &member.value();
    return nullptr;
}

Value::Value(Location location, std::nullptr_t) : location_(std::move(location)) {}
Value::Value(Location location, bool value) : location_(std::move(location)), data_(value) {}
Value::Value(Location location, NumberText number)
    : location_(std::move(location)), data_(std::move(number)) {}
Value::Value(Location location, std::string text)
    : location_(std::move(location)), data_(std::in_place_type<std::string>, std::move(text)) {}
Value::Value(Location location, Array elements)
    : location_(std::move(location)), data_(std::move(elements)) {}
Value::Value(Location location, Object object)
    : location_(std::move(location)), data_(std::move(object)) {}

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
    throwAt(location_, std::runtime_error(
                           fmt::format("expected {}, found {}", typeName(expected), typeName(type()))));
}

const Object& Value::asObject() const {
    if (!isObject()) throwTypeError(Type::Object);
    return std::get<Object>(data_);
}

const Array& Value::asArray() const {
    if (!isArray()) throwTypeError(Type::Array);
    return std::get<Array>(data_);
}

bool Value::asBool() const {
    if (!isBool()) throwTypeError(Type::Boolean);
    return std::get<bool>(data_);
}

std::string_view Value::asStringInternal() const {
    if (!isString()) throwTypeError(Type::String);
    return std::get<std::string>(data_);
}

std::string_view Value::parseNumberString() const {
    if (!isNumber()) throwTypeError(Type::Number);
    return std::get<NumberText>(data_).text;
}

void Value::throwRangeError() const {
    if (isNumber())
        throwAt(location_, std::runtime_error(fmt::format("number {} is out of range",
                                                          std::get<NumberText>(data_).text)));
    throwAt(location_, std::runtime_error("value is out of range"));
}

}  // namespace quelto::utils::json::decoder
