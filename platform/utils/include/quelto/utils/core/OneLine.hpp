#pragma once

// A message as one line: a library's message of several lines (a parser's
// "* Line 1, Column 15\n  Syntax error: ...") is printed on one.

#include <string>
#include <string_view>

namespace quelto::utils::core {

// The text with every run of white space that holds a line break replaced by
// one space, and without white space at either end.
inline std::string oneLine(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!space(text[i])) {
            line += text[i++];
            continue;
        }
        std::size_t end = i;
        bool breaks = false;
        for (; end < text.size() && space(text[end]); ++end) breaks = breaks || text[end] == '\n' || text[end] == '\r';
        if (!line.empty() && end < text.size()) line.append(breaks ? std::string_view(" ") : text.substr(i, end - i));
        i = end;
    }
    return line;
}

}  // namespace quelto::utils::core
