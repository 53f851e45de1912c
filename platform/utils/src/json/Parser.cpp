#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "quelto/utils/core/ReadFile.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace quelto::utils::json::decoder {

namespace {

bool isIdentifier(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The path step of a member: .name, or ["name"] when it is no identifier.
std::string memberStep(std::string_view name) {
    std::string path;
    if (isIdentifier(name)) {
        path += '.';
        path += name;
        return path;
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
    return path;
}

std::string describeByte(unsigned char c) {
    if (c >= 0x21 && c < 0x7F) return fmt::format("unexpected character '{}'", static_cast<char>(c));
    return fmt::format("unexpected byte 0x{:02X}", c);
}

class Parser {
public:
    Parser(std::string_view text, std::string source)
        : step_(std::make_shared<const Step>(
              Step{nullptr, "$", source.empty() ? nullptr : std::make_shared<const std::string>(std::move(source))})),
          text_(text) {}

    Value document() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipSpace();
        if (atEnd()) fail(here(), "empty document");
        Value root = value(0);
        skipSpace();
        if (!atEnd()) fail(here(), "unexpected text after the document's value");
        return root;
    }

private:
    using Step = Location::Step;

    struct Mark {
        std::size_t pos;
        std::uint32_t line, column;
    };

    bool atEnd() const { return pos_ >= text_.size(); }
    unsigned char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : 0;
    }
    Mark here() const { return {pos_, line_, column_}; }

    void advance() {
        unsigned char c = peek();
        ++pos_;
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((peek() & 0xC0) != 0x80 || atEnd()) {
            // Columns count characters: continuation bytes stay in their column.
            ++column_;
        }
    }

    Location locationOf(const Mark& mark) const { return Location(mark.line, mark.column, step_, index_); }

    // The step of the container that starts here: an array element gets one
    // of its own, anything else is its member's (or the root's) step.
    std::shared_ptr<const Step> containerStep() const {
        if (index_ == Location::kNoIndex) return step_;
        return std::make_shared<const Step>(Step{step_, fmt::format("[{}]", index_), nullptr});
    }

    [[noreturn]] void fail(const Mark& mark, const std::string& message) const {
        throw WrappedException(Exception(locationOf(mark), std::runtime_error(message)));
    }

    void skipSpace() {
        while (!atEnd()) {
            unsigned char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (!atEnd() && peek() != '\n') advance();
            } else if (c == '/' && peek(1) == '*') {
                Mark start = here();
                advance();
                advance();
                while (!(peek() == '*' && peek(1) == '/')) {
                    if (atEnd()) fail(start, "unterminated comment");
                    advance();
                }
                advance();
                advance();
            } else {
                return;
            }
        }
    }

    void expect(char c, const char* message) {
        skipSpace();
        if (peek() != static_cast<unsigned char>(c) || atEnd()) fail(here(), message);
        advance();
    }

    Value value(std::size_t depth) {
        skipSpace();
        Mark start = here();
        if (atEnd()) fail(start, "unexpected end of input, expected a value");
        unsigned char c = peek();
        switch (c) {
            case '{': return object(start, depth + 1);
            case '[': return array(start, depth + 1);
            case '"': return Value(locationOf(start), string());
            case 't': return literal(start, "true", Value(locationOf(start), true));
            case 'f': return literal(start, "false", Value(locationOf(start), false));
            case 'n': return literal(start, "null", Value(locationOf(start), nullptr));
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return Value(locationOf(start), Value::NumberText{number()});
                fail(start, describeByte(c) + ", expected a value");
        }
    }

    Value literal(const Mark& start, std::string_view word, Value result) {
        if (text_.substr(pos_, word.size()) != word) fail(start, "invalid literal, expected true, false or null");
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        unsigned char next = peek();
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9'))
            fail(start, "invalid literal, expected true, false or null");
        return result;
    }

    void enter(const Mark& start, std::size_t depth) const {
        if (depth > kMaxDepth) fail(start, fmt::format("nesting deeper than {} levels", kMaxDepth));
    }

    // After a member or element: true at the closing bracket, false after a comma.
    bool closes(char close, const char* expected) {
        skipSpace();
        if (atEnd()) fail(here(), fmt::format("unexpected end of input, expected ',' or '{}'", close));
        if (peek() == ',') {
            advance();
            return false;
        }
        if (peek() != static_cast<unsigned char>(close)) fail(here(), expected);
        advance();
        return true;
    }

    Value object(const Mark& start, std::size_t depth) {
        enter(start, depth);
        advance();
        std::shared_ptr<const Step> outer = step_, self = containerStep();
        std::uint32_t outerIndex = index_;
        Location location(start.line, start.column, self);
        step_ = self;
        index_ = Location::kNoIndex;
        std::vector<Member> members;
        std::unordered_set<std::string> seen;
        skipSpace();
        if (peek() == '}' && !atEnd()) {
            advance();
        } else {
            for (;;) {
                skipSpace();
                Mark nameMark = here();
                if (peek() != '"' || atEnd()) fail(nameMark, "expected a member name in double quotes");
                std::string name = string();
                step_ = std::make_shared<const Step>(Step{self, memberStep(name), nullptr});
                if (!seen.insert(name).second) fail(nameMark, fmt::format("duplicate member \"{}\"", name));
                Location nameLocation = locationOf(nameMark);
                expect(':', "expected ':' after the member name");
                Value v = value(depth);
                step_ = self;
                members.emplace_back(Name(std::move(name), std::move(nameLocation)), std::move(v));
                if (closes('}', "expected ',' or '}' after a member")) break;
            }
        }
        step_ = std::move(outer);
        index_ = outerIndex;
        return Value(location, Object(location, std::move(members)));
    }

    Value array(const Mark& start, std::size_t depth) {
        enter(start, depth);
        advance();
        Location location(start.line, start.column, step_, index_);
        std::shared_ptr<const Step> outer = step_;
        std::uint32_t outerIndex = index_;
        step_ = containerStep();
        index_ = Location::kNoIndex;
        Array elements;
        skipSpace();
        if (peek() == ']' && !atEnd()) {
            advance();
        } else {
            for (;;) {
                index_ = static_cast<std::uint32_t>(elements.size());
                elements.push_back(value(depth));
                index_ = Location::kNoIndex;
                if (closes(']', "expected ',' or ']' after an element")) break;
            }
        }
        step_ = std::move(outer);
        index_ = outerIndex;
        return Value(location, std::move(elements));
    }

    std::string number() {
        std::size_t begin = pos_;
        auto digits = [&](const char* message) {
            if (!(peek() >= '0' && peek() <= '9') || atEnd()) fail(here(), message);
            while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
        };
        if (peek() == '-') advance();
        if (peek() == '0' && !atEnd()) {
            advance();
            if (peek() >= '0' && peek() <= '9' && !atEnd()) fail(here(), "leading zeros are not allowed in a number");
        } else {
            digits("expected a digit in the number");
        }
        if (peek() == '.' && !atEnd()) {
            advance();
            digits("expected a digit after the decimal point");
        }
        if ((peek() == 'e' || peek() == 'E') && !atEnd()) {
            advance();
            if (peek() == '+' || peek() == '-') advance();
            digits("expected a digit in the exponent");
        }
        return std::string(text_.substr(begin, pos_ - begin));
    }

    unsigned hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else fail(here(), "expected four hexadecimal digits after \\u");
            value = value * 16 + digit;
            advance();
        }
        return value;
    }

    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    void escape(std::string& out) {
        Mark start = here();
        advance();  // the backslash
        if (atEnd()) fail(start, "unterminated escape in a string");
        unsigned char c = peek();
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                advance();
                unsigned cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail(start, "unpaired surrogate in a \\u escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (peek() != '\\' || peek(1) != 'u') fail(start, "unpaired surrogate in a \\u escape");
                    advance();
                    advance();
                    unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail(start, "unpaired surrogate in a \\u escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                return;
            }
            default:
                fail(start, c >= 0x21 && c < 0x7F ? fmt::format("invalid escape \\{} in a string", static_cast<char>(c))
                                                  : std::string("invalid escape in a string"));
        }
        advance();
    }

    // One UTF-8 sequence, validated: no overlong forms, surrogates or values
    // beyond U+10FFFF.
    void utf8(std::string& out) {
        Mark start = here();
        unsigned char lead = peek();
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        else fail(start, "invalid UTF-8 in a string");
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char c = peek(i);
            if (pos_ + i >= text_.size() || c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
                fail(start, "invalid UTF-8 in a string");
        }
        out.append(text_.substr(pos_, length));
        for (std::size_t i = 0; i < length; ++i) advance();
    }

    std::string string() {
        Mark start = here();
        advance();  // the opening quote
        std::string out;
        for (;;) {
            if (atEnd()) fail(start, "unterminated string");
            unsigned char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            if (c == '\\') {
                escape(out);
            } else if (c < 0x20) {
                fail(here(), fmt::format("control character U+{:04X} in a string must be escaped", c));
            } else if (c >= 0x80) {
                utf8(out);
            } else {
                out += static_cast<char>(c);
                advance();
            }
        }
    }

    // The place of the value being read: its container's step and, in an
    // array, its index.
    std::shared_ptr<const Step> step_;
    std::uint32_t index_ = Location::kNoIndex;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1, column_ = 1;
};

}  // namespace

Value parse(std::string_view text, std::string source) { return Parser(text, std::move(source)).document(); }

Value parseFile(const std::filesystem::path& path) {
    std::string text;
    try {
        text = core::readWholeFile(path);
    } catch (const core::FileTooLarge& error) {
        throw std::runtime_error(fmt::format("cannot read \"{}\": {}", path.string(), error.what()));
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        throw std::runtime_error(fmt::format("cannot {} \"{}\": {}", code == EISDIR ? "read" : "open", path.string(),
                                             std::strerror(code)));
    }
    return parse(text, path.string());
}

}  // namespace quelto::utils::json::decoder
