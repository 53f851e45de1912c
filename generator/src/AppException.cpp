/*
 * Turns a failure into one line of the form "message: detail" and throws it, with one function for
 * each exception type. It also splits delimited text, which the command line code uses for option
 * aliases.
 */
#include "generator/AppException.hpp"

#include <system_error>

void throwErrnoException(std::string_view message, int errorNumber) {
    std::ostringstream stream;
    stream << message << ": " << std::generic_category().message(errorNumber);
    throw ErrnoException(stream.str());
}

void throwPrimaryKeyException(std::string_view reason, std::string_view text) {
    std::ostringstream stream;
    stream << reason << ": " << text;
    throw PrimaryKeyException(stream.str());
}

void throwQueltoException(std::string_view message, std::string_view detail) {
    std::ostringstream stream;
    stream << message << ": " << detail;
    throw QueltoException(stream.str());
}

// Keeps empty pieces: "a,,b" split at "," gives "a", "" and "b", and "a," gives "a" and "". Empty
// text gives no pieces at all.
std::vector<std::string> splitString(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::size_t position = 0;
    for (;;) {
        const std::size_t d = text.find_first_of(delimiters, position);
        if (d == std::string_view::npos) {
            pieces.emplace_back(text.substr(position));
            return pieces;
        }
        pieces.emplace_back(text.substr(position, d - position));
        position = d + 1;
        if (position == text.size()) {
            pieces.emplace_back();
            return pieces;
        }
    }
}
