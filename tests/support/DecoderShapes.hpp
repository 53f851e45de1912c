/*
 * Builds JSON texts of a wanted size from a table of named generators. Most generators repeat one
 * small item between brackets; the others number their members or entries so that names stay
 * distinct. A caller walks the table and calls each generator with a byte count.
 */
#pragma once

// Model-file texts of the shapes that cost a JSON decoder most per byte,
// each generated to about a given size, and one shaped like a real model.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelto::test {

// The generators capture nothing, so a plain function pointer can hold them.
struct DecoderShape {
    const char* name;
    std::string (*make)(std::size_t bytes);
};

// `open`, then `item` repeated with `separator` between to about `bytes`, then `close`.
inline std::string repeated(std::string_view open, std::string_view item, std::string_view separator,
                            std::string_view close, std::size_t bytes) {
    // One item is present even when `bytes` is too small for it. With "[", "1", ",", "]" and 10
    // bytes the result is "[1,1,1,1]", 9 bytes, as another pair would make 11.
    std::string text(open);
    text.reserve(bytes + item.size() + close.size());
    text += item;
    while (text.size() + separator.size() + item.size() + close.size() <= bytes) {
        text += separator;
        text += item;
    }
    text += close;
    return text;
}

inline std::string nestedItem(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

inline std::string modelItem(std::size_t i) {
    const std::string n = std::to_string(i);
    // Zeros pad the index to the 12 digits of a UUID's last group, so 42 gets ten zeros in front.
    // The index must not have more than 12 digits, or the subtraction wraps.
    return R"({"@Skill.CoE.Entry": {"UUID": "d27a4c91-5e03-4f6b-8c1d-)" + std::string(12 - n.size(), '0') + n +
           R"(", "name": "Entry)" + n +
           R"(", "index": "0x6000", "subIndex": 1, "dataType": "UNSIGNED16", "bufferAddress": "0x0002.0", )"
           R"("syncManager": 3}})";
}

inline const std::vector<DecoderShape>& decoderShapes() {
    static const std::vector<DecoderShape> shapes = {
        {"numbers [1,1,...]", [](std::size_t n) { return repeated("[", "1", ",", "]", n); }},
        {"objects [{},{},...]", [](std::size_t n) { return repeated("[", "{}", ",", "]", n); }},
        {"strings [\"a\",\"a\",...]", [](std::size_t n) { return repeated("[", "\"a\"", ",", "]", n); }},
        {"escapes [\"\\n\",...]", [](std::size_t n) { return repeated("[", "\"\\n\"", ",", "]", n); }},
        {"long name over many values",
         [](std::size_t n) { return repeated("{\"" + std::string(10000, 'a') + "\": [[", "1", ",", "]]}", n); }},
        {"one-member objects", [](std::size_t n) { return repeated("[", "{\"a\":1}", ",", "]", n); }},
        {"many members", [](std::size_t n) {
             // Numbered names keep the members distinct, as the decoder refuses duplicates. The
             // closing "end" member takes up the comma left by the loop.
             std::string text = "{";
             for (std::size_t i = 0; text.size() + 16 < n; ++i) text += "\"m" + std::to_string(i) + "\":1,";
             text += "\"end\":1}";
             return text;
         }},
        {"deep nesting", [](std::size_t n) { return repeated("[", nestedItem(199), ",", "]", n); }},
        {"real model", [](std::size_t n) {
             std::string text = R"({"name": "Station", "children": [{"@Skill.CoE.Bus": {"name": "Bus", )"
                                R"("interface": "eth0", "children": [)";
             // The 400 spare bytes leave room for one more entry and the closing brackets.
             for (std::size_t i = 0; text.size() + 400 < n; ++i) text += (i == 0 ? "" : ",\n") + modelItem(i);
             text += "]}}]}";
             return text;
         }},
    };
    return shapes;
}

}  // namespace quelto::test
