#pragma once

// Configuration services for elements loading their model-file objects.

#include <string>
#include <string_view>

#include "quelto/utils/json/Decoder.hpp"

namespace quelto::config {

// What the platform passes along with an element's configuration: the name of
// the model file being loaded (empty when the model did not come from a file).
class Context {
public:
    Context() = default;
    explicit Context(std::string modelFile) : modelFile_(std::move(modelFile)) {}

    const std::string& modelFile() const noexcept { return modelFile_; }

private:
    std::string modelFile_;
};

// Rejects a member that the element does not know: throws
// `unknown parameter "<name>"` at the member's place. The place comes from the
// name itself (every decoder Name carries the location of its key), so pass
// the member's name as the decoder gave it: member.name().
[[noreturn]] void throwUnknownParameterError(const utils::json::decoder::Name& name);

}  // namespace quelto::config
