#pragma once

// The store behind the decoder's handles: the document's text and one record
// of 8 bytes per value and per member name, the items of each container
// stored together (an object's as name, value, name, value, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelto/utils/json/Decoder.hpp"

namespace quelto::utils::json::decoder {

// The line and column at a byte of the text, as the parser counts them.
struct TextPlace {
    std::uint32_t line = 1, column = 1;
};

// Moves past the byte at `pos`: a newline starts a line, and columns count
// characters (continuation bytes stay in their column).
inline void stepOver(std::string_view text, std::size_t& pos, TextPlace& place) noexcept {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    ++pos;
    if (c == '\n') {
        ++place.line;
        place.column = 1;
    } else if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
        ++place.column;
    }
}

// Appends a member's path step: .name, or ["name"] when it is no identifier.
void appendMemberStep(std::string& path, std::string_view name);

class Document {
public:
    struct Record {
        std::uint32_t offset;  // of the value's first byte (a name's quote) in the text
        // A container: its number in document order. A string: its length
        // when it has no escape, else kEscaped plus its number among those.
        std::uint32_t data;
    };
    struct Span {
        std::uint32_t begin, size;
    };
    static constexpr std::uint32_t kEscaped = 0x80000000;
    // Every kPlaceStride-th byte's place is kept; any other is counted from there.
    static constexpr std::size_t kPlaceStride = 256;
    // Texts from this size on are refused: offsets and counts are 31-bit.
    static constexpr std::size_t kMaxText = kEscaped - 1;

    std::string text;
    std::shared_ptr<const std::string> source;
    std::vector<Record> records;        // the root first
    // Per container, its first item's record (its count of items while the
    // first pass reads).
    std::vector<std::uint32_t> firsts;
    std::vector<std::uint32_t> containers;  // per container, its record
    std::vector<TextPlace> places;      // at every kPlaceStride-th byte
    std::string unescaped;              // the texts of strings with escapes
    std::vector<Span> escaped;          // their spans in `unescaped`

    // A value standing alone (text its content), or an object put together
    // from members: its type, place and members.
    std::optional<Value::Type> alone;
    Location aloneLocation;
    std::vector<Member> members;

    Value::Type type(std::uint32_t index) const noexcept;
    std::string_view string(std::uint32_t index) const noexcept;
    // The text of a string record (not of a standing value).
    std::string_view string(const Record& record) const noexcept;
    std::string_view number(std::uint32_t index) const noexcept;
    // A container's items: its first item's record and their number.
    std::uint32_t first(std::uint32_t index) const noexcept { return firsts[records[index].data]; }
    std::uint32_t items(std::uint32_t index) const noexcept {
        const std::size_t k = records[index].data;
        return (k + 1 < firsts.size() ? firsts[k + 1] : static_cast<std::uint32_t>(records.size())) - firsts[k];
    }
    Location location(std::uint32_t index) const;

private:
    TextPlace placeAt(std::size_t offset) const noexcept;
    // The container holding a record; the root has none.
    std::uint32_t container(std::uint32_t index) const noexcept;
    void appendStep(std::string& path, std::uint32_t index) const;
};

// Parses `text` into a document named `source` (may be empty).
std::shared_ptr<const Document> decode(std::string text, std::string source);

}  // namespace quelto::utils::json::decoder
