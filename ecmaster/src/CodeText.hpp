#pragma once

#include <cstddef>

// A table of texts by code, and its lookup.
template <typename Code>
struct CodeText {
    Code code;
    const char* text;
};

template <typename Code, std::size_t N>
constexpr const char* findCodeText(const CodeText<Code> (&table)[N], Code code, const char* unknown)
{
    for (const CodeText<Code>& entry : table) {
        if (entry.code == code) return entry.text;
    }
    return unknown;
}
