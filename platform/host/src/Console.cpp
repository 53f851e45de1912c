/*
 * Shows attribute values as text and turns typed lines into writes on the model's elements. With
 * watching on, the constructor collects read handles, and printChanges compares their text with
 * what it printed last. Input takes another path: readInput gathers bytes in pending_ until a
 * newline, execute splits the line at the equals sign, target picks the element, and writeValue
 * passes on the parsed value. A faulty line is answered on the output stream and does not end the
 * input.
 */
#include "quelto/host/Console.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "quelto/data/ReadHandle.hpp"
#include "quelto/data/WriteHandle.hpp"
#include "quelto/host/Values.hpp"
#include "quelto/model/Attribute.hpp"

namespace quelto::host {

namespace decoder = utils::json::decoder;

namespace {

// The element a write names: by UUID, else by a path that no other element
// has; null, with the answer written, when there is none.
const ElementNode* target(const ElementTree& tree, const std::string& name, std::ostream& out) {
    const auto uuid = utils::core::Uuid::fromString(name);
    if (uuid)
        if (const ElementNode* node = tree.find(*uuid)) return node;
    // Text that parses as a UUID but matches no element still gets here, because an element's name
    // may look like one.
    const auto& nodes = tree.withPath(name);
    if (nodes.size() == 1) return nodes.front();
    if (nodes.empty()) {
        out << fmt::format("write {}: no element has that {}\n", name, uuid ? "UUID" : "path");
        return nullptr;
    }
    std::string uuids;
    for (const ElementNode* node : nodes)
        uuids += fmt::format("{}{}", uuids.empty() ? "" : ", ", node->uuid.toString().view());
    out << fmt::format("write {}: {} elements have that path; write to one by its UUID: {}\n", name, nodes.size(),
                       uuids);
    return nullptr;
}

}  // namespace

// An entry is kept only if its handle exists, so printChanges may dereference the handle
// unchecked. An empty last means that nothing has been printed yet.
struct Console::Watched {
    std::string name;  // "<path>.<attribute>"
    std::shared_ptr<const model::Attribute> attribute;
    std::optional<data::ReadHandle> handle;
    std::optional<std::string> last;
};

void printAttributes(const ElementTree& tree, std::ostream& out) {
    for (const auto& node : tree.nodes()) {
        if (!node->element) continue;
        node->element->forEachAttribute([&](const std::shared_ptr<const model::Attribute>& attribute) {
            if (!attribute) return false;
            const auto handle = node->element->makeReadHandle(*attribute);
            out << fmt::format("{}.{} ({}, {}) = {}\n", node->path, attribute->name(), attribute->dataType().name(),
                               attribute->writable() ? "read-write" : "read-only",
                               handle ? readText(*handle) : "(no read handle)");
            return false;
        });
    }
    out.flush();
}

Console::Console(const ElementTree& tree, bool watch) : tree_(tree) {
    if (!watch) return;
    for (const auto& node : tree.nodes()) {
        if (!node->element) continue;
        node->element->forEachAttribute([&](const std::shared_ptr<const model::Attribute>& attribute) {
            if (!attribute) return false;
            auto w = std::make_unique<Watched>();
            // The label adds the UUID where several elements share a path, so their output lines
            // can be told apart.
            w->name = fmt::format("{}.{}", tree.label(*node), attribute->name());
            w->attribute = attribute;
            w->handle = node->element->makeReadHandle(*attribute);
            if (w->handle) watched_.push_back(std::move(w));
            return false;
        });
    }
}

// Defined here because Watched is complete only in this source file, and destroying the owned
// entries needs the complete type.
Console::~Console() = default;

// The first call prints all watched attributes, since last is still empty. Later calls compare the
// text, so a change that reads the same as text is not printed.
void Console::printChanges(std::ostream& out) {
    for (auto& w : watched_) {
        std::string text = readText(*w->handle);
        if (w->last && *w->last == text) continue;
        out << w->name << " = " << text << '\n';
        w->last = std::move(text);
    }
    out.flush();
}

// Returns false at the end of input or on a read error, and true while more may come. One read may
// hold part of a line or several lines: with "a = " pending, the bytes "1\nb = 2\nc" run "a = 1"
// and "b = 2" and leave "c" pending.
bool Console::readInput(int fd, std::ostream& out) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        // A last line without a newline is still carried out. The exchange empties pending_ first,
        // and the temporary string it returns lives until execute is done, so the view passed
        // stays valid.
        if (!pending_.empty() && !refusing_) execute(std::exchange(pending_, {}), out);
        pending_.clear();
        refusing_ = false;
        return false;
    }
    for (std::string_view data(buffer, static_cast<std::size_t>(n)); !data.empty();) {
        const std::size_t end = data.find('\n');
        if (!refusing_) pending_.append(data.substr(0, end));
        // Checked after each append, before looking at the newline, so pending_ cannot grow
        // without bound and an overlong line is refused even when its end has arrived. While
        // refusing_ is set the rest of that line is dropped, which gives one message per line; the
        // newline ends the refusal.
        if (!refusing_ && pending_.size() > kMaxLineBytes) {
            out << fmt::format("input line longer than {} KiB refused\n", kMaxLineBytes / 1024);
            out.flush();
            pending_.clear();
            refusing_ = true;
        }
        if (end == std::string_view::npos) break;
        if (!refusing_) execute(std::exchange(pending_, {}), out);
        refusing_ = false;
        data.remove_prefix(end + 1);
    }
    return true;
}

void Console::execute(std::string_view line, std::ostream& out) {
    auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) return std::string_view();
        return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
    };
    line = trim(line);
    if (line.empty()) return;
    // The first equals sign splits the line, so the value may contain more of them but the name
    // may not: in a.b = "x=y" the name is a.b and the value is "x=y" with its quotes.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        out << "expected \"<element path> = <value>\"\n";
        return;
    }
    const std::string path(trim(line.substr(0, equals)));
    const std::string_view text = trim(line.substr(equals + 1));
    const ElementNode* node = target(tree_, path, out);
    if (node == nullptr) return;
    std::shared_ptr<const model::Attribute> value;
    if (node->element)
        node->element->forEachAttribute([&](const std::shared_ptr<const model::Attribute>& attribute) {
            if (attribute && *attribute == model::Attribute::kValue) value = attribute;
            return value != nullptr;
        });
    if (!value) {
        out << fmt::format("write {}: the element has no value\n", path);
        return;
    }
    std::optional<data::WriteHandle> handle = node->element->makeWriteHandle(*value);
    if (!handle) {
        out << fmt::format("write {}: the value cannot be written\n", path);
        return;
    }
    decoder::Value parsed;
    try {
        // The value must be JSON, so a string needs its quotes: "on" is accepted for parsing, a
        // bare on is not.
        parsed = decoder::parse(text);
    } catch (const std::exception& error) {
        out << fmt::format("write {}: the value is not a JSON value: {}\n", path, error.what());
        return;
    }
    const std::error_code result = writeValue(*handle, parsed);
    if (result)
        out << fmt::format("write {}: {} (error {})\n", path, result.message(), result.value());
    else
        out << fmt::format("write {}: ok\n", path);
    out.flush();
}

}  // namespace quelto::host
