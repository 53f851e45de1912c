/*
 * Hands out write handles for an entry, or none when it lacks write access or a handler.
 */
#include "Entry.hpp"

#include <quelto/data/WriteHandle.hpp>

namespace quelto::plugins::ethercat {

std::optional<data::WriteHandle> Entry::makeWriteHandle(const model::Attribute& attribute)
{
    if (!skill::DataPoint::canWrite(accessFlags) || !handler) {
        return std::nullopt;
    }
    if (auto handle = handler->makeWriteHandle(attribute, sharedFromThis())) {
        return handle;
    }
    // A handler that yields no handle gives an error handle, not nullopt.
    return data::WriteHandle(data::WriteHandle::Error::kNotWritable);
}

} // namespace quelto::plugins::ethercat
