/*
 * Raises the error for an unknown member at the place its name carries, with that name quoted.
 */
#include "quelto/config/Context.hpp"

#include <fmt/format.h>

namespace quelto::config {

void throwUnknownParameterError(const utils::json::decoder::Name& name) {
    utils::json::decoder::throwAt(name.location(),
                                  std::runtime_error(fmt::format("unknown parameter \"{}\"", name.view())));
}

}  // namespace quelto::config
