#pragma once

// A chain of IDs separated by "." that names a model element by the names on
// its path, e.g. Bus.Device.[PDO.Entry]. A bracketed ID keeps its brackets and
// may hold "." between its characters.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PrimaryKey {
public:
    struct SharedData {
        std::vector<std::string> ids;
        std::string text;
    };

    // Parses the text; raises PrimaryKeyException "<reason>: <text>".
    explicit PrimaryKey(std::string_view text);

    PrimaryKey(const PrimaryKey&) = default;
    PrimaryKey& operator=(const PrimaryKey&) = default;
    PrimaryKey(PrimaryKey&&) noexcept = default;
    PrimaryKey& operator=(PrimaryKey&&) noexcept = default;
    ~PrimaryKey() = default;

    std::string_view text() const;
    const std::vector<std::string>& ids() const;

    // The key of this text, ".", and the ID(s); the composed text is parsed whole.
    PrimaryKey child(const std::string& id) const;
    PrimaryKey child(std::string_view first, std::string_view second) const;

private:
    const SharedData& shared() const;

    std::shared_ptr<const SharedData> data;
    std::size_t idCount = 0;
    std::size_t textLength = 0;
};

// The name as one bracketed ID: "a.b" gives "[a.b]", "[a]" stays.
std::string makeSingleId(std::string_view name);
