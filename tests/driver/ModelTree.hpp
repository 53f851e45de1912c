#pragma once

// Loads a model-file text through the host's element tree, with the skill
// registered by this test program. Every element needs a "name" for the host;
// element() gives each one a fresh name.

#include "Bus.hpp"

#include <quelto/host/ElementTree.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quelto::plugins::ethercat::test {

struct ModelTree {
    std::unique_ptr<host::ElementTree> tree;

    // The n-th element of type T in creation order.
    template <typename T>
    T& nth(std::size_t n) const
    {
        for (const auto& node : tree->nodes()) {
            if (auto* typed = dynamic_cast<T*>(node->element.get()); typed && n-- == 0) {
                return *typed;
            }
        }
        throw std::out_of_range("no such element in the model tree");
    }

    Bus& bus() const { return nth<Bus>(0); }
};

// {"@Skill.CoE.<className>": {"name": <fresh>, body}}
std::string element(std::string_view className, std::string_view body);

// Loads a model whose root "children" hold the elements given as text.
std::unique_ptr<ModelTree> loadModel(std::string_view elements);

// The message and the JSON path of the error raised while loading; message
// "(loaded)" when the model loads.
struct LoadError {
    std::string message;
    std::string path;
};
LoadError loadError(std::string_view elements);

// The JSON path of the first element at the root.
inline const std::string kRootElementPath = "$.children[0]";

} // namespace quelto::plugins::ethercat::test
