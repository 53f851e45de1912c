#pragma once

#include <functional>
#include <memory>

#include "quelto/process/Task.hpp"

namespace quelto::model {

// Called with each task of an element, with the role it plays for the
// element; returning true stops the enumeration. The task pointer shares the
// element's ownership.
using ForEachTaskFunction = std::function<bool(const process::Task::Role&, const std::shared_ptr<process::Task>&)>;

}  // namespace quelto::model
