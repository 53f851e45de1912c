/*
 * Builds the tree of groups and skill elements from a decoded model, takes the elements through
 * their lifecycle and finds them by path or UUID. The Builder walks the model recursively and
 * appends a node to nodes_ before its children, so a parent stands ahead of its descendants.
 * Realizing and preparing run forward through that order, cleanup and destruction backward. The
 * expected calls are build, realize, prepare and then cleanup, with prepared_ recording how far
 * prepare came. nodes_ owns the nodes; the two lookup maps and the parent and child links hold
 * plain pointers into it.
 */
#include "quelto/host/ElementTree.hpp"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

namespace quelto::host {

namespace decoder = utils::json::decoder;

namespace {

constexpr std::string_view kGroup = "@Group";
constexpr std::string_view kSkillPrefix = "@Skill.";

[[noreturn]] void fail(const decoder::Location& at, const std::string& message) {
    decoder::throwAt(at, std::runtime_error(message));
}

// An error from an element's own operation, at the element's body unless it
// already names its place.
[[noreturn]] void rethrowAt(const ElementNode& node, const char* step, const std::exception& error) {
    // The bare throw passes on the exception being handled with its type and place intact. It
    // needs a current exception, so call this function only from within a catch block.
    if (dynamic_cast<const decoder::WrappedException*>(&error) != nullptr) throw;
    fail(node.location, fmt::format("{} of {} failed: {}", step, node.path, error.what()));
}

// The keys the host reads itself, of the root object and of every element.
bool isHostKey(const decoder::Name& name) {
    // Groups and the root refuse any other key as unknown; a skill element gets its other keys
    // through loadConfig.
    return name == "name" || name == "children" || name == "UUID";
}

}  // namespace

// For a node path "Line.Axis" and a role "Main" the name is "Line.Axis/Main".
std::string TaskEntry::name() const { return fmt::format("{}/{}", node->path, role.name); }

// Fills a tree by recursion: children calls group or element, and these call children again for
// their own lists. An error leaves by exception, and the half-built tree is then destroyed by
// build.
class ElementTree::Builder {
public:
    Builder(ElementTree& tree, config::Context& context) : tree_(tree), context_(context) {}

    // The items of a "children" array under a group (parent null) or a skill element.
    void children(const std::optional<decoder::Value>& list, ElementNode* parent, const std::string& parentPath) {
        if (!list) return;
        for (const decoder::Value& item : list->asArray()) {
            const decoder::Object& wrapper = item.asObject();
            if (wrapper.size() != 1)
                fail(wrapper.location(),
                     "an element is an object with exactly one member, named by its type (\"@Group\" or "
                     "\"@Skill.<skill>.<class>\")");
            const decoder::Member& member = *wrapper.begin();
            if (member.name() == kGroup) {
                // Groups therefore occur only at the top level or within other groups, and a node
                // whose parent has no element is a top-level one for its skill.
                if (parent != nullptr && parent->element)
                    fail(member.name().location(), "a group cannot stand inside a skill element");
                group(member, parent, parentPath);
            } else {
                element(member, parent, parentPath);
            }
        }
    }

private:
    // Checks name and UUID, then enters the node in the maps, its parent's list and nodes_. Its
    // element is still null at this point, so code that walks the nodes must allow for that; for
    // groups it stays null.
    ElementNode& addNode(const decoder::Member& member, ElementNode* parent, const std::string& parentPath) {
        const decoder::Object& body = member.value().asObject();
        auto node = std::make_unique<ElementNode>();
        node->type = member.name().str();
        node->location = body.location();
        node->parent = parent;
        if (const auto name = body.find("name")) {
            node->name = std::string(name->asStringInternal());
            if (node->name.empty()) fail(name->location(), "empty element name");
        } else {
            fail(body.location(), "missing element name");
        }
        // A child "Axis" of "Line" gets the path "Line.Axis". Paths need not be unique: siblings
        // may share a name, and a name may itself contain dots. That is why byPath_ keeps a list
        // for each path.
        node->path = parentPath.empty() ? node->name : parentPath + "." + node->name;
        if (const auto uuid = body.find("UUID")) {
            const auto parsed = utils::core::Uuid::fromString(uuid->asStringInternal());
            if (!parsed) fail(uuid->location(), "invalid UUID; expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
            node->uuid = *parsed;
            // On a duplicate, emplace leaves the earlier entry untouched, so the map holds no
            // pointer to the new node, which is freed when fail throws.
            if (!tree_.byUuid_.emplace(node->uuid.rawData(), node.get()).second)
                fail(uuid->location(), fmt::format("another element has the UUID {}", node->uuid.toString().view()));
        } else {
            // A new random UUID does not meet another one.
            node->uuid = utils::core::Uuid::create();
            tree_.byUuid_.emplace(node->uuid.rawData(), node.get());
        }
        tree_.byPath_[node->path].push_back(node.get());
        if (parent != nullptr) parent->children.push_back(node.get());
        // Moving the unique_ptr does not move the node, so the pointers stored above stay valid,
        // also when nodes_ grows during the recursion.
        tree_.nodes_.push_back(std::move(node));
        return *tree_.nodes_.back();
    }

    void group(const decoder::Member& member, ElementNode* parent, const std::string& parentPath) {
        ElementNode& node = addNode(member, parent, parentPath);
        for (const decoder::Member& m : member.value().asObject())
            if (!isHostKey(m.name())) config::throwUnknownParameterError(m.name());
        children(member.value().asObject().find("children"), &node, node.path);
    }

    // Resolves the type, registers the node, creates the element, builds its children and
    // configures it last. The type is resolved first, so an unknown one adds no node.
    void element(const decoder::Member& member, ElementNode* parent, const std::string& parentPath) {
        const decoder::Name& type = member.name();
        std::string_view text = type.view();
        // The last dot separates the class, so a skill name may contain dots:
        // "@Skill.Io.Digital.Input" means skill "Io.Digital" and class "Input". The prefix has 7
        // characters, so a dot below index 8 leaves no skill name, as in "@Skill.X", where the
        // last dot is at 6. A trailing dot leaves no class name and is refused too.
        std::size_t dot = text.rfind('.');
        if (!text.starts_with(kSkillPrefix) || dot < kSkillPrefix.size() + 1 || dot + 1 == text.size())
            fail(type.location(), fmt::format("unknown element type \"{}\"; expected \"@Group\" or "
                                              "\"@Skill.<skill>.<class>\"",
                                              text));
        std::string_view skillName = text.substr(kSkillPrefix.size(), dot - kSkillPrefix.size());
        std::string_view className = text.substr(dot + 1);
        const skill::Skill::Class* skillClass = skill::Skill::Class::find(skillName);
        if (skillClass == nullptr)
            fail(type.location(), fmt::format("unknown skill \"{}\" (is its plug-in loaded?)", skillName));
        const skill::Element::Class* elementClass = skillClass->findElementClass(className);
        if (elementClass == nullptr)
            fail(type.location(), fmt::format("skill \"{}\" has no element class \"{}\"", skillName, className));

        ElementNode& node = addNode(member, parent, parentPath);
        const decoder::Object& body = member.value().asObject();
        std::vector<decoder::Member> own;
        for (const decoder::Member& m : body)
            if (!isHostKey(m.name())) own.push_back(m);

        // At the top level or in a group the skill makes the element; inside another element the
        // parent does, and a null result means that it does not take this class.
        if (parent == nullptr || !parent->element) {
            node.element = skillOf(*skillClass).createElement(*elementClass, tree_.factory_);
            if (!node.element)
                fail(type.location(), fmt::format("skill \"{}\" does not create \"{}\" elements at the top level",
                                                  skillName, className));
        } else {
            node.element = parent->element->createChildElement(*elementClass, tree_.factory_);
            if (!node.element)
                fail(type.location(), fmt::format("a \"{}\" cannot hold a \"{}\" child", parent->type, text));
        }

        // Children are created and configured before this element's own loadConfig runs, so
        // configuration goes from the leaves up, while realize later starts with the parents.
        children(body.find("children"), &node, node.path);

        // Holds only the keys the host does not read itself, but keeps the body's location so that
        // errors still point into the model.
        decoder::Object config(body.location(), std::move(own));
        try {
            node.element->loadConfig(config, context_);
        } catch (const std::exception& error) {
            rethrowAt(node, "configuration", error);
        }
    }

    skill::Skill& skillOf(const skill::Skill::Class& skillClass) {
        // The first use of a skill class in this tree creates its skill; later elements of that
        // class share the same instance.
        auto& slot = tree_.skills_[&skillClass];
        if (!slot) slot = skillClass.createSkill();
        return *slot;
    }

    ElementTree& tree_;
    config::Context& context_;
};

std::unique_ptr<ElementTree> ElementTree::build(const decoder::Value& root, config::Context& context) {
    std::unique_ptr<ElementTree> tree(new ElementTree());
    const decoder::Object& top = root.asObject();
    for (const decoder::Member& m : top)
        if (!isHostKey(m.name())) config::throwUnknownParameterError(m.name());
    // The root's name is the model's, not part of element paths.
    if (const auto name = top.find("name")) name->asStringInternal();
    Builder(*tree, context).children(top.find("children"), nullptr, std::string());
    return tree;
}

// The order matters: first the maps, whose pointers would dangle, then the nodes from the back, so
// that children go before their parents, and finally the skills, which thus outlive the elements
// made from them.
ElementTree::~ElementTree() {
    byPath_.clear();
    byUuid_.clear();
    while (!nodes_.empty()) {
        nodes_.back()->element.reset();
        nodes_.pop_back();
    }
    skills_.clear();
}

// Null means either that no node has the path or that several do; withPath tells the two apart.
const ElementNode* ElementTree::find(std::string_view path) const noexcept {
    const auto& nodes = withPath(path);
    return nodes.size() == 1 ? nodes.front() : nullptr;
}

const std::vector<const ElementNode*>& ElementTree::withPath(std::string_view path) const noexcept {
    // A shared empty list, so that a reference can be returned for an unknown path as well.
    static const std::vector<const ElementNode*> none;
    const auto found = byPath_.find(path);
    return found == byPath_.end() ? none : found->second;
}

const ElementNode* ElementTree::find(const utils::core::Uuid& uuid) const noexcept {
    const auto found = byUuid_.find(uuid.rawData());
    return found == byUuid_.end() ? nullptr : found->second;
}

std::string ElementTree::label(const ElementNode& node) const {
    if (withPath(node.path).size() < 2) return node.path;
    // The doubled braces are the format's escape for literal ones, giving the path followed by the
    // UUID in braces.
    return fmt::format("{}{{{}}}", node.path, node.uuid.toString().view());
}

// Runs one lifecycle step on the elements of nodes [0, count), in order.
void ElementTree::forEachElement(std::size_t count, const char* step, void (skill::Element::*operation)()) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto& node = nodes_[i];
        if (!node->element) continue;
        try {
            ((*node->element).*operation)();
        } catch (const std::exception& error) {
            rethrowAt(*node, step, error);
        }
    }
}

// Two full passes: no postRealize runs until all elements are realized, so it may rely on the
// others. The first failure ends the step with an exception.
void ElementTree::realize() {
    forEachElement(nodes_.size(), "realize", &skill::Element::realize);
    forEachElement(nodes_.size(), "postRealize", &skill::Element::postRealize);
}

// Asks stop before each node and once more before postPrepare. A stop returns normally without
// cleaning up, leaving prepared_ for a later cleanup by the caller; a failure cleans up here and
// is then thrown on.
void ElementTree::prepare(const std::function<bool()>& stop) {
    const auto stopped = [&] { return stop && stop(); };
    try {
        for (std::size_t i = prepared_; i < nodes_.size(); ++i) {
            if (stopped()) return;
            const auto& node = nodes_[i];
            // Set before the call so that cleanup includes the failing element. If node 2 of 5
            // fails, prepared_ is 3 and cleanup visits nodes 2, 1 and 0.
            prepared_ = i + 1;  // a failed prepare is cleaned up too
            if (!node->element) continue;
            try {
                node->element->prepare();
            } catch (const std::exception& error) {
                rethrowAt(*node, "prepare", error);
            }
        }
        if (stopped()) return;
        forEachElement(nodes_.size(), "postPrepare", &skill::Element::postPrepare);
    } catch (...) {
        // Errors during this cleanup are dropped, so the caller gets the one that caused it.
        cleanup([](const std::string&) {});
        throw;
    }
}

// Goes backward over the prepared nodes twice, with preCleanup on all of them before the first
// cleanup. An element's exception is reported and the loop goes on, so one failure does not keep
// the others from being cleaned up.
void ElementTree::cleanup(const std::function<void(const std::string&)>& report) {
    for (const bool pre : {true, false}) {
        for (std::size_t i = prepared_; i-- > 0;) {
            const auto& node = nodes_[i];
            if (!node->element) continue;
            try {
                pre ? node->element->preCleanup() : node->element->cleanup();
            } catch (const std::exception& error) {
                report(fmt::format("{} of {} failed: {}", pre ? "preCleanup" : "cleanup", node->path, error.what()));
            }
        }
    }
    // A second cleanup now finds nothing to do, and prepare would start again from the first node.
    prepared_ = 0;
}

// Collects the tasks in node order. The entries point to nodes of this tree, so they must not be
// used for naming after it is gone.
std::vector<TaskEntry> ElementTree::tasks() const {
    std::vector<TaskEntry> out;
    for (const auto& node : nodes_) {
        if (!node->element) continue;
        node->element->forEachTask([&](const process::Task::Role& role, const std::shared_ptr<process::Task>& task) {
            if (task) out.push_back({node.get(), role, task});
            return false;
        });
    }
    return out;
}

}  // namespace quelto::host
