#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "quelto/utils/core/ReadFile.hpp"
#include "Document.hpp"

namespace quelto::utils::json::decoder {

namespace {

// Shows a printable character as itself; spaces, control bytes and bytes beyond ASCII appear in
// hexadecimal.
std::string describeByte(unsigned char c) {
    if (c >= 0x21 && c < 0x7F) return fmt::format("unexpected character '{}'", static_cast<char>(c));
    return fmt::format("unexpected byte 0x{:02X}", c);
}

// Reads a document in two passes over its text. The first checks it whole
// (each error at its place), counts every container's items and keeps the
// places and the texts of escaped strings; the second, knowing where each
// container's items go, writes their records.
class Parser {
public:
    using Record = Document::Record;

    Parser(Document& document, bool building)
        : document_(document), text_(document.text), building_(building) {
        // Byte 0 has its place recorded here; advance adds the later ones, so places[k] belongs to
        // byte k * kPlaceStride.
        if (!building_) document_.places.push_back(place_);
    }

    void run() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipSpace();
        if (atEnd()) fail(here(), "empty document");
        // The root is record 0 at depth 0, which makes an outermost container depth 1.
        value(0, 0);
        skipSpace();
        if (!atEnd()) fail(here(), "unexpected text after the document's value");
    }

private:
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
    // No real name can have this offset, since kMaxText keeps offsets below 2^31.
    static constexpr Record kNoName{0xFFFFFFFF, 0};

    struct Mark {
        std::size_t pos;
        TextPlace place;
    };

    // An open container, for the path of an error: the element or the
    // member being read, if any.
    struct Level {
        bool array;
        std::uint32_t index = kNoIndex;
        Record name = kNoName;
    };

    bool atEnd() const { return pos_ >= text_.size(); }
    // Gives 0 past the end, the same as for a NUL byte in the text, so atEnd has to tell the two
    // apart.
    unsigned char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : 0;
    }
    Mark here() const { return {pos_, place_}; }

    void advance() {
        // The second pass needs no lines or columns: the places are already kept, and recording
        // them again would double the list.
        if (building_) {
            ++pos_;
            return;
        }
        stepOver(text_, pos_, place_);
        if (pos_ % Document::kPlaceStride == 0) document_.places.push_back(place_);
    }

    // Follows levels_, which the first pass alone fills. A level between two items adds no step,
    // so an error at a missing comma names the container itself.
    std::string path() const {
        std::string path = "$";
        for (const Level& level : levels_) {
            if (level.array && level.index != kNoIndex) {
                path += fmt::format("[{}]", level.index);
            } else if (!level.array && level.name.offset != kNoName.offset) {
                appendMemberStep(path, document_.string(level.name));
            }
        }
        return path;
    }

    // The mark may lie behind the current position, as for an unterminated string, but the path
    // comes from the containers open now.
    [[noreturn]] void fail(const Mark& mark, const std::string& message) const {
        throw WrappedException(Exception(Location(mark.place.line, mark.place.column, path(), document_.source),
                                         std::runtime_error(message)));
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
                    // At the end of the text peek gives 0, which keeps the loop going until this
                    // check stops it. The error points at the comment's start.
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

    // Does nothing in the first pass, when records has no room yet and the record numbers handed
    // down mean nothing.
    void write(std::uint32_t record, std::size_t offset, std::uint32_t data) {
        if (building_) document_.records[record] = {static_cast<std::uint32_t>(offset), data};
    }

    // The value here, as record `record` when building.
    void value(std::size_t depth, std::uint32_t record) {
        // Dispatches on the first byte, the same byte by which Document::type later tells the
        // type. This recurses through object and array, one round per nesting level.
        skipSpace();
        Mark start = here();
        if (atEnd()) fail(start, "unexpected end of input, expected a value");
        unsigned char c = peek();
        switch (c) {
            case '{': return object(start, depth + 1, record);
            case '[': return array(start, depth + 1, record);
            // `start` is a copy made before string() moves the position, so the order in which the
            // arguments are evaluated does not matter.
            case '"': return write(record, start.pos, string());
            case 't': return literal(start, "true", record);
            case 'f': return literal(start, "false", record);
            case 'n': return literal(start, "null", record);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    number();
                    // Numbers and literals need no data; their text is read again from the offset
                    // when asked for.
                    return write(record, start.pos, 0);
                }
                fail(start, describeByte(c) + ", expected a value");
        }
    }

    void literal(const Mark& start, std::string_view word, std::uint32_t record) {
        if (text_.substr(pos_, word.size()) != word) fail(start, "invalid literal, expected true, false or null");
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        unsigned char next = peek();
        // Refuses a word that runs on, such as "nullable" or "true1". Other bytes, as in "true_",
        // are left to whoever reads next.
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9'))
            fail(start, "invalid literal, expected true, false or null");
        write(record, start.pos, 0);
    }

    void enter(const Mark& start, std::size_t depth) const {
        // Reading recurses once per level, so this limit also bounds the stack used by deeply
        // nested input.
        if (depth > kMaxDepth) fail(start, fmt::format("nesting deeper than {} levels", kMaxDepth));
    }

    // After a member or element: true at the closing bracket, false after a comma.
    bool closes(char close, const char* expected) {
        skipSpace();
        if (atEnd()) fail(here(), fmt::format("unexpected end of input, expected ',' or '{}'", close));
        if (peek() == ',') {
            // After a comma the callers demand another item, so "[1,]" and a comma before '}' are
            // errors.
            advance();
            return false;
        }
        if (peek() != static_cast<unsigned char>(close)) fail(here(), expected);
        advance();
        return true;
    }

    // A container being read: its number in document order and, when
    // building, its first item's record.
    struct Open {
        std::uint32_t number, first;
    };

    Open open(const Mark& start, std::uint32_t record, bool array) {
        if (!building_) {
            // Numbers are given on entry, before any nested container gets one. The second pass
            // repeats this order with next_.
            const auto number = static_cast<std::uint32_t>(document_.firsts.size());
            // Holds the slot until close knows the count. Nested containers append theirs behind
            // it, so close must go by number and not take the last slot.
            document_.firsts.push_back(0);
            levels_.push_back({array});
            return {number, 0};
        }
        const std::uint32_t number = next_++;
        write(record, start.pos, number);
        document_.containers[number] = record;
        // By now firsts holds positions, not counts, because placeItems has run.
        return {number, document_.firsts[number]};
    }

    void close(const Open& open, std::uint32_t items) {
        // The second pass must leave firsts alone: it holds the positions that open is still
        // handing out.
        if (building_) return;
        document_.firsts[open.number] = items;
        levels_.pop_back();
    }

    void object(const Mark& start, std::size_t depth, std::uint32_t record) {
        enter(start, depth);
        advance();
        // Must come before Names is made, which takes its depth from the levels open at that
        // moment.
        const Open opened = open(start, record, false);
        const std::uint32_t first = opened.first;
        Names names(*this);
        // Counts names and values apart: {"a":1,"b":2} has 4 items, and Object halves the number
        // again.
        std::uint32_t items = 0;
        skipSpace();
        if (peek() == '}' && !atEnd()) {
            advance();
        } else {
            for (;;) {
                skipSpace();
                Mark nameMark = here();
                if (peek() != '"' || atEnd()) fail(nameMark, "expected a member name in double quotes");
                const Record name{static_cast<std::uint32_t>(nameMark.pos), string()};
                // A name and its value take neighbouring records, name first. Lookups and paths
                // rely on even positions being names.
                write(first + items, name.offset, name.data);
                if (!building_) {
                    // Set before the duplicate check, so that error's path already ends in the
                    // name.
                    levels_.back().name = name;
                    if (!names.insert(name))
                        fail(nameMark, fmt::format("duplicate member \"{}\"", document_.string(name)));
                }
                expect(':', "expected ':' after the member name");
                value(depth, first + items + 1);
                items += 2;
                // Cleared so that an error before the next name is not blamed on this member.
                if (!building_) levels_.back().name = kNoName;
                if (closes('}', "expected ',' or '}' after a member")) break;
            }
        }
        close(opened, items);
    }

    void array(const Mark& start, std::size_t depth, std::uint32_t record) {
        enter(start, depth);
        advance();
        const Open opened = open(start, record, true);
        const std::uint32_t first = opened.first;
        std::uint32_t items = 0;
        skipSpace();
        if (peek() == ']' && !atEnd()) {
            advance();
        } else {
            for (;;) {
                if (!building_) levels_.back().index = items;
                // Elements get consecutive records even when they are containers, since the items
                // of a nested one lie in a range of its own.
                value(depth, first + items);
                ++items;
                if (!building_) levels_.back().index = kNoIndex;
                if (closes(']', "expected ',' or ']' after an element")) break;
            }
        }
        close(opened, items);
    }

    // The names of one object read so far, for duplicates: an open-addressing
    // set of their records, in a table kept for the next object at that depth
    // unless it grew large.
    class Names {
    public:
        // The depth is kept because close pops the level before the destructor runs.
        explicit Names(Parser& parser) : parser_(parser), depth_(parser.levels_.size()) {
            if (parser_.building_) return;
            if (parser_.tables_.size() <= depth_) parser_.tables_.resize(depth_ + 1);
            // Also wipes the names left by an earlier object at this depth.
            table().assign(kSmall, kNoName);
        }
        ~Names() {
            if (!parser_.building_ && table().size() > kSmall) std::vector<Record>().swap(table());
        }
        Names(const Names&) = delete;
        Names& operator=(const Names&) = delete;

        // False when the name is there already.
        bool insert(const Record& name) {
            // Keeps the table at most half full, so a probe meets an empty slot and ends. With 16
            // slots, the ninth name makes it grow to 32.
            if (2 * (count_ + 1) > table().size()) grow();
            const std::string_view text = parser_.document_.string(name);
            for (std::size_t i = slot(text);; i = (i + 1) & (table().size() - 1)) {
                Record& at = table()[i];
                if (at.offset == kNoName.offset) {
                    at = name;
                    ++count_;
                    return true;
                }
                if (parser_.document_.string(at) == text) return false;
            }
        }

    private:
        static constexpr std::size_t kSmall = 16;

        // Deeper objects' tables may move this one's handle, not its slots.
        std::vector<Record>& table() const { return parser_.tables_[depth_]; }

        std::size_t slot(std::string_view text) const {
            // The mask works as a remainder because the table size is a power of two: kSmall is 16
            // and grow doubles it.
            return std::hash<std::string_view>()(text) & (table().size() - 1);
        }

        void grow() {
            std::vector<Record> old(table().size() * 2, kNoName);
            // After the swap `old` holds the filled slots and the table is empty at twice the
            // size.
            old.swap(table());
            for (const Record& name : old) {
                if (name.offset == kNoName.offset) continue;
                // Slots depend on the table size, so each name is placed anew. They are known to
                // differ, so no texts are compared.
                std::size_t i = slot(parser_.document_.string(name));
                while (table()[i].offset != kNoName.offset) i = (i + 1) & (table().size() - 1);
                table()[i] = name;
            }
        }

        Parser& parser_;
        const std::size_t depth_;
        std::size_t count_ = 0;
    };

    // Checks the grammar without working out a value, so a number too large for every type still
    // parses; range is judged when the value is converted.
    void number() {
        auto digits = [&](const char* message) {
            if (!(peek() >= '0' && peek() <= '9') || atEnd()) fail(here(), message);
            while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
        };
        if (peek() == '-') advance();
        if (peek() == '0' && !atEnd()) {
            advance();
            // After a first 0 no digit may follow: "0.5" and "-0" pass, "01" does not.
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
    }

    unsigned hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            // At the end of the text this is 0, which is no hexadecimal digit, so a cut-off escape
            // fails here.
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

    // Expects a code point that is no surrogate and at most 0x10FFFF, which escape ensures. For
    // example, 0x20AC takes the third branch and becomes the bytes E2 82 AC.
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
        // Errors in an escape point at its backslash, except for a bad hexadecimal digit, which
        // hex4 reports at that digit.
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
                // A low surrogate may only follow a high one, which reads it below, so one met
                // here has no partner.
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
                // hex4 has already passed the digits; the advance at the end is for escapes of a
                // single letter.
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
    void utf8(std::string* out) {
        Mark start = here();
        unsigned char lead = peek();
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 could only begin overlong forms, and F5 upward would exceed U+10FFFF, so
        // neither is a lead byte here.
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        else fail(start, "invalid UTF-8 in a string");
        // Only the second byte has narrower limits after certain leads. ED A0 80, for example,
        // would be the surrogate U+D800, and A0 is above the 9F allowed after ED.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char c = peek(i);
            if (pos_ + i >= text_.size() || c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
                fail(start, "invalid UTF-8 in a string");
        }
        if (out != nullptr) out->append(text_.substr(pos_, length));
        // Goes byte by byte so that places are kept at their stride, while the column moves once
        // for the whole character.
        for (std::size_t i = 0; i < length; ++i) advance();
    }

    // Reads a string: its record's data (see Document::Record). The first
    // pass keeps the text of one with escapes, resolved.
    std::uint32_t string() {
        Mark start = here();
        advance();  // the opening quote
        const std::size_t begin = pos_;
        std::string& out = document_.unescaped;
        // All escaped strings share one buffer, so this one's text is the part added from here on.
        const std::size_t from = out.size();
        bool escapes = false;
        for (;;) {
            if (atEnd()) fail(start, "unterminated string");
            unsigned char c = peek();
            if (c == '"') {
                const std::size_t end = pos_;
                advance();
                if (!escapes) return static_cast<std::uint32_t>(end - begin);
                // The second pass adds no text; it counts escaped strings in the order in which
                // the first pass stored them.
                if (building_) return Document::kEscaped | escapes_++;
                document_.escaped.push_back(
                    {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(out.size() - from)});
                return Document::kEscaped | static_cast<std::uint32_t>(document_.escaped.size() - 1);
            }
            if (c == '\\' && !escapes) {
                escapes = true;
                // At the first escape the plain text before it is copied over; from then on each
                // character is appended. A string without escapes is never copied.
                if (!building_) out.append(text_.substr(begin, pos_ - begin));
            }
            if (building_) {
                if (c == '\\') advance();
                advance();
            } else if (c == '\\') {
                escape(out);
            } else if (c < 0x20) {
                // This includes a raw newline or tab inside the quotes.
                fail(here(), fmt::format("control character U+{:04X} in a string must be escaped", c));
            } else if (c >= 0x80) {
                utf8(escapes ? &out : nullptr);
            } else {
                if (escapes) out += static_cast<char>(c);
                advance();
            }
        }
    }

    Document& document_;
    // A view into the document's own text, which must not change while the parser runs.
    std::string_view text_;
    const bool building_;
    std::size_t pos_ = 0;
    TextPlace place_;
    // The first pass's open containers and its tables of names by depth.
    std::vector<Level> levels_;
    // Indexed by depth, so an object and the objects inside it never share a table.
    std::vector<std::vector<Record>> tables_;
    // The second pass's next container and next string with escapes.
    std::uint32_t next_ = 0;
    std::uint32_t escapes_ = 0;
};

// Turns each container's count of items into its first item's record, and
// makes room for the records.
void placeItems(Document& document) {
    // Record 0 is the root, so items start at 1. For [[1,2],3] the counts 2 and 2 become firsts 1
    // and 3, with 5 records in all.
    std::uint32_t next = 1;
    for (std::uint32_t& k : document.firsts) {
        const std::uint32_t items = k;
        // The results never decrease, and an empty container gets the same first as the container
        // after it. Document::items and Document::container depend on this.
        k = next;
        next += items;
    }
    document.firsts.shrink_to_fit();
    document.escaped.shrink_to_fit();
    document.unescaped.shrink_to_fit();
    document.places.shrink_to_fit();
    // Sized in full here because the second pass writes records by index, and not in order.
    document.records.resize(next);
    document.containers.resize(document.firsts.size());
}

}  // namespace

std::shared_ptr<const Document> decode(std::string text, std::string source) {
    // Keeps every offset and length below 2^31, which leaves the top bit of a record's data free
    // for kEscaped.
    if (text.size() > Document::kMaxText)
        throw std::runtime_error(fmt::format("a JSON document is limited to {} bytes", Document::kMaxText));
    auto document = std::make_shared<Document>();
    // The text must be in its final place before a Parser is made, since the parser and the
    // records refer into it. The source is set first too, because errors carry it.
    document->text = std::move(text);
    if (!source.empty()) document->source = std::make_shared<const std::string>(std::move(source));
    Parser(*document, false).run();
    placeItems(*document);
    Parser(*document, true).run();
    return document;
}

Value parse(std::string_view text, std::string source) {
    // The document keeps its own copy of the text, so the caller's may go away afterwards.
    return Value(decode(std::string(text), std::move(source)), 0);
}

Value parseFile(const std::filesystem::path& path) {
    std::string text;
    try {
        // Only reading is inside the try: errors in the JSON itself come from decode below and
        // keep their line, column and path.
        text = core::readWholeFile(path);
    } catch (const core::FileTooLarge& error) {
        throw std::runtime_error(fmt::format("cannot read \"{}\": {}", path.string(), error.what()));
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // On POSIX systems a directory can be opened for reading and fails only at the read, hence
        // the other verb for EISDIR.
        throw std::runtime_error(fmt::format("cannot {} \"{}\": {}", code == EISDIR ? "read" : "open", path.string(),
                                             std::strerror(code)));
    }
    return Value(decode(std::move(text), path.string()), 0);
}

}  // namespace quelto::utils::json::decoder
