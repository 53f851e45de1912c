/*
 * Splits a dotted ID chain into its IDs and keeps text and IDs together in one block behind a
 * shared pointer. parseIds walks the text once as a state machine and reports malformed input as a
 * primary-key error. A child key is made by appending to the parent's text and parsing the result
 * from the start, so appended parts pass the same checks. The accessors go through shared(), which
 * throws on an object without data.
 */
#include "generator/PrimaryKey.hpp"

#include "generator/AppException.hpp"

namespace {

enum class State { Start, Id, Delimiter, Prefix, Suffix };

// Dots split the text outside brackets only: "a.[b.c]" gives "a" and "[b.c]", the brackets staying
// part of the ID.
std::vector<std::string> parseIds(std::string_view text) {
    std::vector<std::string> ids;
    State state = State::Start;
    bool inBrackets = false;
    std::size_t idStart = 0;
    const auto fail = [text](const char* reason) { throwPrimaryKeyException(reason, text); };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (state != State::Id && state != State::Suffix) fail("Unexpected delimiter");
            state = State::Delimiter;
        } else if (c == '[') {
            // Inside brackets a "[" after a delimiter would restart the ID and
            // make the IDs disagree with the text.
            if (state != State::Start && !(state == State::Delimiter && !inBrackets)) fail("Unexpected prefix");
            state = State::Prefix;
            inBrackets = true;
            idStart = i;
        } else if (c == ']') {
            if (!inBrackets || state != State::Id) fail("Unexpected suffix");
            state = State::Suffix;
            inBrackets = false;
        } else {
            if (state == State::Suffix) fail("Unexpected ID right after the suffix");
            // Inside brackets idStart stays at the "[", so the dots there do not start a new ID.
            if (!inBrackets && (state == State::Start || state == State::Delimiter)) idStart = i;
            state = State::Id;
        }

        // No delimiter follows the last ID, so it is added here, after ruling out an open bracket
        // or a trailing dot.
        if (i + 1 == text.size()) {
            if (inBrackets || state == State::Delimiter) fail("Unexpected ending");
            ids.emplace_back(text.substr(idStart));
        } else if (!inBrackets && state == State::Delimiter) {
            ids.emplace_back(text.substr(idStart, i - idStart));
        }
    }
    if (ids.empty()) fail("Empty ID chain");
    return ids;
}

}  // namespace

PrimaryKey::PrimaryKey(std::string_view text) {
    auto parsed = std::make_shared<SharedData>(SharedData{parseIds(text), std::string(text)});
    idCount = parsed->ids.size();
    textLength = parsed->text.size();
    data = std::move(parsed);
}

const PrimaryKey::SharedData& PrimaryKey::shared() const {
    if (!data) throw PrimaryKeyException("Trying to access an empty object (probably moved from)");
    return *data;
}

std::string_view PrimaryKey::text() const { return std::string_view(shared().text).substr(0, textLength); }

const std::vector<std::string>& PrimaryKey::ids() const { return shared().ids; }

PrimaryKey PrimaryKey::child(const std::string& id) const {
    std::string composed(text());
    composed.append(".").append(id);
    return PrimaryKey(composed);
}

PrimaryKey PrimaryKey::child(std::string_view first, std::string_view second) const {
    std::string composed(text());
    composed.append(".").append(first).append(".").append(second);
    return PrimaryKey(composed);
}

std::string makeSingleId(std::string_view name) {
    std::string result(name);
    static_cast<void>(PrimaryKey{name});
    // The first "]" has to be the last character. "[a].[b]" therefore does not count as bracketed;
    // it becomes "[[a].[b]]", which the second parse rejects at the inner "[". "a.b" becomes
    // "[a.b]" and passes.
    const bool bracketed = !name.empty() && name.find('[') == 0 && name.find(']') == name.size() - 1;
    if (!bracketed) result = "[" + result + "]";
    static_cast<void>(PrimaryKey{result});
    return result;
}
