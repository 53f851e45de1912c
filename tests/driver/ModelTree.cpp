/*
 * Turns short element descriptions into JSON model text and loads it through the host's element
 * tree. The text from element() can be nested as the body of another element or handed to
 * loadModel(), and loadError() wraps loadModel() to report an exception as a message and a path.
 */
#include "ModelTree.hpp"

#include <quelto/config/Context.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <fmt/format.h>

namespace quelto::plugins::ethercat::test {

namespace decoder = utils::json::decoder;

std::string element(std::string_view className, std::string_view body)
{
    // One counter serves all class names, so names differ across classes too: Bus1, then Device2.
    static unsigned count = 0;
    // Doubled braces are fmt's escape for a single brace in the output.
    return fmt::format(R"({{"@Skill.CoE.{}": {{"name": "{}{}"{}{}}}}})", className, className, ++count,
        body.empty() ? "" : ", ", body);
}

std::unique_ptr<ModelTree> loadModel(std::string_view elements)
{
    const decoder::Value root = decoder::parse(fmt::format(R"({{"name": "test", "children": [{}]}})", elements));
    config::Context context;
    auto model = std::make_unique<ModelTree>();
    model->tree = host::ElementTree::build(root, context);
    return model;
}

LoadError loadError(std::string_view elements)
{
    try {
        loadModel(elements);
    } catch (const decoder::WrappedException& error) {
        // A wrapped exception of another type carries no JSON location, so its own text is
        // reported.
        const auto* located = error.inner<decoder::Exception>();
        return {located ? located->message() : error.what(), located ? located->location().path() : "(no location)"};
    } catch (const std::runtime_error& error) {
        return {error.what(), "(no location)"};
    }
    return {"(loaded)", ""};
}

} // namespace quelto::plugins::ethercat::test
