#pragma once

// The exception family of a generator run and the small text helpers that
// build their messages.

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class AppException : public std::runtime_error {
public:
    explicit AppException(const std::string& message) : std::runtime_error(message) {}
    explicit AppException(const char* message) : std::runtime_error(message) {}
};

#define QUELTO_GENERATOR_EXCEPTION(Name)                                    \
    class Name : public AppException {                                      \
    public:                                                                 \
        explicit Name(const std::string& message) : AppException(message) {} \
        explicit Name(const char* message) : AppException(message) {}        \
    }

QUELTO_GENERATOR_EXCEPTION(ShowHelpException);
QUELTO_GENERATOR_EXCEPTION(ConfigException);
QUELTO_GENERATOR_EXCEPTION(ErrnoException);
QUELTO_GENERATOR_EXCEPTION(PrimaryKeyException);
QUELTO_GENERATOR_EXCEPTION(QueltoException);
QUELTO_GENERATOR_EXCEPTION(XmlException);
QUELTO_GENERATOR_EXCEPTION(JsonGeneratorException);

#undef QUELTO_GENERATOR_EXCEPTION

// Raises ErrnoException "<message>: <text of the error number>".
[[noreturn]] void throwErrnoException(std::string_view message, int errorNumber);
// Raises PrimaryKeyException "<reason>: <text>".
[[noreturn]] void throwPrimaryKeyException(std::string_view reason, std::string_view text);
// Raises QueltoException "<message>: <detail>".
[[noreturn]] void throwQueltoException(std::string_view message, std::string_view detail);

// printf-style formatting of C-string arguments.
template <typename... Args>
std::string formatPrintf(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n < 0) throwErrnoException("Function std::snprintf() failed", errno);
    std::string result(static_cast<std::size_t>(n) + 1, '\0');
    const int m = std::snprintf(result.data(), result.size(), format, args...);
    if (m < 0) throwErrnoException("Function std::snprintf() failed", errno);
    result.resize(static_cast<std::size_t>(m));
    return result;
}

// The values streamed one after another with default formatting.
template <typename... Values>
std::string concatToString(const Values&... values) {
    std::ostringstream stream;
    (stream << ... << values);
    return stream.str();
}

// The text cut at every character of the delimiter set: k delimiters give
// k + 1 pieces; an empty text gives none.
std::vector<std::string> splitString(std::string_view text, std::string_view delimiters);
