#pragma once

// What a person sees and does while the host runs: with watching on, every
// attribute of every element is printed when its value changes, as
// "<element path>.<attribute> = <value>" (a path that several elements have
// followed by "{<UUID>}"); lines on standard input write data-point values:
// "<element path> = <value>" or "<UUID> = <value>", the value in JSON form
// (42, -1.5, true, "text"), answered by "write <path>: ok" or the write's
// error in words. A path that several elements have is refused with their
// UUIDs.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quelto/host/ElementTree.hpp"

namespace quelto::data {
class ReadHandle;
}

namespace quelto::host {

// Prints every attribute of every element once, as
// "<element path>.<attribute> (<data type>, <read-only|read-write>) = <value>".
void printAttributes(const ElementTree& tree, std::ostream& out);

class Console {
public:
    Console(const ElementTree& tree, bool watch);
    ~Console();

    // Prints the watched attributes whose value changed since the last call
    // (all of them at the first call).
    void printChanges(std::ostream& out);

    // The longest input line carried out; a longer one is refused, with a
    // message, and its rest passed over up to its end.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // Reads what standard input (or `fd`) has and carries out its complete
    // lines. Returns false at the end of the input (no more writes).
    bool readInput(int fd, std::ostream& out);
    // Whether the input is in a refused line, passing it over.
    bool refusingLine() const noexcept { return refusing_; }

    // Carries out one input line.
    void execute(std::string_view line, std::ostream& out);

private:
    struct Watched;

    const ElementTree& tree_;
    std::vector<std::unique_ptr<Watched>> watched_;
    std::string pending_;  // input after the last complete line
    bool refusing_ = false;
};

}  // namespace quelto::host
