/*
 * Gives an Entry a new BasicDataHandler for the value type and bit count its type text names, or
 * clears the handler for unknown text.
 */
#include "DataHandler.hpp"

#include "Entry.hpp"

namespace quelto::plugins::ethercat {

void dataTypeTable(Entry& entry, std::string_view name)
{
    const auto kind = findValueKind(name);
    if (!kind) {
        entry.handler.reset();
        return;
    }
    entry.handler = visitValueKind(*kind, []<typename T, unsigned N>(ValueKind<T, N>) -> std::unique_ptr<AbstractDataHandler> {
        return std::make_unique<BasicDataHandler<T, N>>();
    });
}

} // namespace quelto::plugins::ethercat
