// Any bytes as a model file for the driver's skill: loading builds the tree
// or reports an error, nothing else.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <quelto/config/Context.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/utils/json/Decoder.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelto;
    try {
        const auto root = utils::json::decoder::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        config::Context context;
        host::ElementTree::build(root, context);
    } catch (const std::runtime_error&) {
        // a model error, reported with its place
    }
    return 0;
}
