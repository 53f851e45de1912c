#pragma once

// The element tree a model file describes, built through the skills, and the
// lifecycle steps the host drives on it.
//
// Model-file shape: the root object and "@Group" bodies are the platform's
// own grouping ("name", "children"); every item of a "children" array is an
// object with one member, its element type: "@Group" or
// "@Skill.<skill>.<class>". Every element's body holds "UUID" (made up when
// missing, unique in the model), "name" and "children", which the host reads;
// a skill element's body also holds the element's own keys, which the element
// gets through loadConfig. Children of a skill element are skill elements,
// created through the parent's createChildElement.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quelto/config/Context.hpp"
#include "quelto/process/Task.hpp"
#include "quelto/skill/Element.hpp"
#include "quelto/skill/ElementFactory.hpp"
#include "quelto/skill/Skill.hpp"
#include "quelto/utils/core/Uuid.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace quelto::host {

struct ElementNode {
    std::string name;
    std::string path;  // names from the root down, joined by '.'
    std::string type;  // "@Group" or "@Skill.<skill>.<class>"
    utils::core::Uuid uuid;
    utils::json::decoder::Location location;  // of the element's body
    std::shared_ptr<skill::Element> element;  // empty for a group
    ElementNode* parent = nullptr;
    std::vector<ElementNode*> children;
};

struct TaskEntry {
    const ElementNode* node;
    process::Task::Role role;
    std::shared_ptr<process::Task> task;
    std::string name() const;  // "<element path>/<role name>"
};

class ElementTree {
public:
    // Creates every element and loads its configuration, each child (with
    // its own children) before its parent. Every error is thrown at its place
    // in the model (see utils::json::decoder::throwAt); an element's error
    // without a place is reported at the element's body.
    static std::unique_ptr<ElementTree> build(const utils::json::decoder::Value& root, config::Context& context);

    ElementTree(const ElementTree&) = delete;
    ElementTree& operator=(const ElementTree&) = delete;
    // Releases the elements, children before their parents, then the skills.
    ~ElementTree();

    // Every node in creation order (a parent before its children).
    const std::vector<std::unique_ptr<ElementNode>>& nodes() const noexcept { return nodes_; }
    // Paths may repeat (elements are known by UUID): the element with this
    // path when it is the only one, else null; every element with it, in
    // creation order; the element with this UUID.
    const ElementNode* find(std::string_view path) const noexcept;
    const std::vector<const ElementNode*>& withPath(std::string_view path) const noexcept;
    const ElementNode* find(const utils::core::Uuid& uuid) const noexcept;
    // The path, followed by "{<UUID>}" when other elements have that path too.
    std::string label(const ElementNode& node) const;

    // realize, then postRealize, on every element in creation order.
    void realize();
    // prepare, then postPrepare, in creation order. When one throws, the
    // elements already prepared are cleaned up before the error leaves.
    void prepare();
    // preCleanup, then cleanup, in reverse creation order, of the prepared
    // elements; errors are reported to `report` and do not stop the rest.
    void cleanup(const std::function<void(const std::string&)>& report);

    // Every task of every element, in creation order.
    std::vector<TaskEntry> tasks() const;

private:
    ElementTree() = default;
    class Builder;

    void forEachElement(std::size_t count, const char* step, void (skill::Element::*operation)());

    skill::ElementFactory factory_;
    std::map<const skill::Skill::Class*, std::unique_ptr<skill::Skill>> skills_;
    std::vector<std::unique_ptr<ElementNode>> nodes_;
    std::unordered_map<std::string_view, std::vector<const ElementNode*>> byPath_;  // views of the nodes' paths
    std::map<utils::core::Uuid::Bytes, const ElementNode*> byUuid_;
    std::size_t prepared_ = 0;  // nodes_ prefix whose prepare has run
};

}  // namespace quelto::host
