#include "quelto/host/Console.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <ostream>

#include "quelto/data/ReadHandle.hpp"
#include "quelto/data/WriteHandle.hpp"
#include "quelto/host/Values.hpp"
#include "quelto/model/Attribute.hpp"

namespace quelto::host {

namespace decoder = utils::json::decoder;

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
            w->name = fmt::format("{}.{}", node->path, attribute->name());
            w->attribute = attribute;
            w->handle = node->element->makeReadHandle(*attribute);
            if (w->handle) watched_.push_back(std::move(w));
            return false;
        });
    }
}

Console::~Console() = default;

void Console::printChanges(std::ostream& out) {
    for (auto& w : watched_) {
        std::string text = readText(*w->handle);
        if (w->last && *w->last == text) continue;
        out << w->name << " = " << text << '\n';
        w->last = std::move(text);
    }
    out.flush();
}

bool Console::readInput(int fd, std::ostream& out) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        if (!pending_.empty()) execute(std::exchange(pending_, {}), out);
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        execute(line, out);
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
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        out << "expected \"<element path> = <value>\"\n";
        return;
    }
    const std::string path(trim(line.substr(0, equals)));
    const std::string_view text = trim(line.substr(equals + 1));
    const ElementNode* node = tree_.find(path);
    if (node == nullptr || !node->element) {
        out << fmt::format("write {}: no element has that path\n", path);
        return;
    }
    std::shared_ptr<const model::Attribute> value;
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
